// Text from outside the program (a server's answer, an address from the environment) made fit to
// show in the panel, the overlay and the log.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::translation {

struct ShownTextOptions {
  std::size_t maxCharacters;     // longer texts are cut there and end with "…"
  bool keepsLineBreaks = false;  // otherwise each line break becomes a space
};

// `text` with ill-formed UTF-8 replaced by U+FFFD and control characters (C0, DEL, C1) removed:
// tabs become spaces, CR LF and lone CR become LF.
std::string shownText(std::string_view text, const ShownTextOptions& options);

// `address` without the user name and password of its authority (all before its last "@"), so
// that an address can be shown and logged as it was written but for them; any text is taken,
// a URL or not.
std::string withoutUserInfo(std::string_view address);

}  // namespace platform::translation
