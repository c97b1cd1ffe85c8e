#pragma once
// Well-formed UTF-8: what JSON (the truth file, the report's figures), TOML
// and the formats' headers hold.
#include <string_view>

namespace tarvex {

// The line of the first byte that is not part of well-formed UTF-8 (no overlong
// forms, no surrogates, nothing above U+10FFFF), or 0 if the text is well formed.
int MalformedUtf8Line(std::string_view text);

}  // namespace tarvex
