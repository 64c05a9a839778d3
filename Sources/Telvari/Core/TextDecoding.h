// The engine's text-decoder interface. Its default class is TextDecoder.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "Telvari/Core/Text/LogitsFiltering.h"

namespace telvari {

class TextDecoding {
 public:
  using LogitsFilters = std::optional<std::vector<std::shared_ptr<LogitsFiltering>>>;

  virtual ~TextDecoding() = default;
  // Filters applied before each decoding's own; the engine facade replaces them with the
  // configuration's list when it has one.
  virtual const LogitsFilters& logitsFilters() const = 0;
  virtual void setLogitsFilters(LogitsFilters logitsFilters) = 0;
};

}  // namespace telvari
