// The converter's one error type: what() names the file and the field, what was expected and
// what was found, and the system's reason where there is one.
#pragma once

#include <stdexcept>
#include <string>

namespace platform::ml {

class ConversionError : public std::runtime_error {
 public:
  enum class Case {
    checkpointNotFound,        // the checkpoint folder or one of its required files is missing
    invalidCheckpoint,         // a configuration or tensor the converter cannot represent
    targetExists,              // the model folder exists and replacing it was not asked for
    targetOverlapsCheckpoint,  // the model folder is, holds or lies inside the checkpoint folder
    cannotWrite,               // the model folder cannot be written (the system's reason follows)
    outOfMemory                // a tensor does not fit in memory
  };

  ConversionError(Case errorCase, const std::string& message)
      : std::runtime_error(message), case_(errorCase) {}

  Case errorCase() const { return case_; }

 private:
  Case case_;
};

}  // namespace platform::ml
