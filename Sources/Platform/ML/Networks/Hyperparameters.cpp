/*
 * Checks on model.json values: positive reads one bounded whole number, and both it and require
 * throw invalidModel with a message naming the network kind.
 */
#include "Platform/ML/Networks/Hyperparameters.h"

#include "Platform/ML/MLModelError.h"

namespace platform::ml::networks {

int positive(const nlohmann::json& hyperparameters, const char* name, const char* kind, int limit) {
  const auto it = hyperparameters.find(name);
  const bool whole = it != hyperparameters.end() && it->is_number_integer();
  // Missing or non-integer values are read as 0, so the one check rejects them too; "heads": 8.0
  // fails, and its dump, 8.0, goes into the message.
  const auto value = whole ? it->get<std::int64_t>() : 0;
  require(whole && value >= 1 && value <= limit, kind,
          std::string("\"") + name + "\" must be a whole number from 1 to " +
              std::to_string(limit) + ", not " +
              (it == hyperparameters.end() ? std::string("missing") : it->dump()));
  return static_cast<int>(value);
}

void require(bool holds, const char* kind, const std::string& what) {
  if (!holds)
    throw MLModelError(MLModelError::Case::invalidModel,
                       std::string(kind) + " hyperparameters: " + what);
}

}  // namespace platform::ml::networks
