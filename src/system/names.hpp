#pragma once

// Names as the system gives them (a host name, an environment variable, a
// path) are bytes: any but NUL, UTF-8 or not, newlines and all. These make
// them text that cannot forge a line or break a JSON reader.

#include <string>
#include <string_view>

namespace scenebench {

// Whether bytes are valid UTF-8 (no overlong form, surrogate or code point
// above U+10FFFF).
bool is_utf8(std::string_view bytes);

// bytes as valid UTF-8: each byte that is not part of a valid sequence
// becomes U+FFFD, the replacement character.
std::string as_utf8(std::string_view bytes);

// bytes as text for a line of output: a control character (below 0x20,
// 0x7F, U+0080 to U+009F) and each byte outside valid UTF-8 as \xNN, so that the text is one
// line, which no name can end early, and says which bytes it stood for.
std::string printable(std::string_view bytes);

// bytes in lower-case hexadecimal, two digits a byte.
std::string hex_of(std::string_view bytes);

}  // namespace scenebench
