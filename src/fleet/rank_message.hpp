#pragma once

// A rank's results as one message to rank 0, and back: text, so that ranks of
// different processors read each other alike, with the doubles in full.

#include <optional>
#include <string>

#include "fleet/rank_result.hpp"

namespace scenebench {

std::string encode_rank_result(const RankResult& result);

// The result encoded, with its rank taken from the sender; nullopt where the
// text is not such a message.
std::optional<RankResult> decode_rank_result(const std::string& message, int rank);

}  // namespace scenebench
