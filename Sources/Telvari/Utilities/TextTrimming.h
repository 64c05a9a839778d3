// White space inside a line: the spaces of Unicode category Zs and the tab, never line breaks.
#pragma once

#include <string>
#include <string_view>

namespace telvari {

bool isBlank(char32_t scalar);
// Whether the text's first character is a blank.
bool beginsWithBlank(std::string_view text);
// The text without blanks at either end; line breaks stay.
std::string trimmingBlanks(std::string_view text);

}  // namespace telvari
