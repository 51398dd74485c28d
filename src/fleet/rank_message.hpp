#pragma once

// A rank's results as one message to rank 0, and back: text, so that ranks of
// different processors read each other alike, with the doubles in full. Each
// name is sent as its length and its bytes, so that any byte in a host name
// (a newline, a NUL, one that is not UTF-8) arrives whole.

#include <optional>
#include <string>
#include <string_view>

#include "fleet/rank_result.hpp"

namespace scenebench {

// text as a field of a message: "LENGTH:BYTES\n".
std::string message_field(std::string_view text);

// The field at the start of message, which is then moved past it; nullopt
// where message does not start with one.
std::optional<std::string> take_message_field(std::string_view& message);

std::string encode_rank_result(const RankResult& result);

// The result encoded, with its rank taken from the sender; nullopt where the
// text is not such a message.
std::optional<RankResult> decode_rank_result(const std::string& message, int rank);

}  // namespace scenebench
