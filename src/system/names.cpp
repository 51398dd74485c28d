/*
 * Walks a byte string one UTF-8 sequence at a time. sequence_at gives the length of the sequence
 * at an index, or 0, and is_utf8, as_utf8 and printable differ in what they do on a 0: the first
 * gives up, the other two replace that one byte and go on from the next, so a valid sequence after
 * a bad byte is still found. Nothing is kept between calls.
 */
#include "system/names.hpp"

namespace scenebench {

namespace {

// The length of the valid UTF-8 sequence at bytes[at], or 0 where none begins.
std::size_t sequence_at(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  // 0xC0 and 0xC1 are left out: they could begin only overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong form
    if (lead == 0xED) high = 0x9F;  // no surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong form
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // Must come before the bytes after the lead are read: a sequence cut off by the end gives 0, not
  // a read past the view.
  if (at + length > bytes.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = at + 2; i < at + length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

std::string hex_byte(unsigned char byte) {
  constexpr char DIGITS[] = "0123456789abcdef";
  return {DIGITS[byte >> 4], DIGITS[byte & 15]};
}

}  // namespace

bool is_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = sequence_at(bytes, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string as_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = sequence_at(bytes, at);
    if (length == 0) {
      // Three bytes for one, so text may outgrow what was reserved. E2 82 at the end gives two of
      // these, one for each byte.
      text += "\xEF\xBF\xBD";
      ++at;
    } else {
      text.append(bytes.substr(at, length));
      at += length;
    }
  }
  return text;
}

std::string printable(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = sequence_at(bytes, at);
    const auto byte = static_cast<unsigned char>(bytes[at]);
    // A length of 2 also proves that bytes[at + 1] exists. C2 85 is escaped as \xc2\x85, while C2
    // A0 passes unchanged.
    const bool c1_control =
        length == 2 && byte == 0xC2 && static_cast<unsigned char>(bytes[at + 1]) < 0xA0;
    if (length == 0 || byte < 0x20 || byte == 0x7F) {
      text += "\\x" + hex_byte(byte);
      ++at;
    } else if (c1_control) {  // U+0080 to U+009F, which some terminals obey
      text += "\\xc2\\x" + hex_byte(static_cast<unsigned char>(bytes[at + 1]));
      at += 2;
    } else {
      text.append(bytes.substr(at, length));
      at += length;
    }
  }
  return text;
}

std::string hex_of(std::string_view bytes) {
  std::string hex;
  hex.reserve(2 * bytes.size());
  for (const char c : bytes) hex += hex_byte(static_cast<unsigned char>(c));
  return hex;
}

}  // namespace scenebench
