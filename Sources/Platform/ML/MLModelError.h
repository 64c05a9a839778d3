// The model runtime's one error type.
#pragma once

#include <stdexcept>
#include <string>

namespace platform::ml {

class MLModelError : public std::runtime_error {
 public:
  enum class Case {
    modelNotFound,   // the model folder or one of its files is missing or unreadable
    invalidModel,    // model.json is malformed, or declares features its network kind does not have
    invalidWeights,  // a safetensors file is truncated or malformed, or lacks a tensor
    unknownNetwork,  // model.json names a network kind that is not in the table
    invalidInput,    // a prediction input is missing or of the wrong shape, or a bad array request
    predictionFailed  // the network failed while predicting
  };

  // `message` is the whole text of what().
  MLModelError(Case errorCase, const std::string& message)
      : std::runtime_error(message), case_(errorCase) {}

  Case errorCase() const { return case_; }

 private:
  Case case_;
};

}  // namespace platform::ml
