// The verdict of one decode-hint evaluation case and the report's totals: pure
// computation over the normalized reference and the two normalized transcripts.
#pragma once

#include <string_view>
#include <vector>

#include "orvane/research/decode_hint_records.hpp"

namespace orvane::research::autoresearch {

// A case result with everything but `engine` and `hintDebug` filled: both metrics, the
// delta, the reasons split by the case's allowed substrings, `passed` and `status`.
// The three texts must already be normalized (normalize_eval_text).
DecodeHintEvalCaseResult score_case(const DecodeHintEvalCase& c, std::string_view reference, std::string_view baseline,
                                    std::string_view candidate);

// "<id> <reason>" for each reason that is not allowed, in order.
std::vector<std::string> failure_messages_of(const DecodeHintEvalCaseResult& result);

DecodeHintEvalTotals totals_of(const std::vector<DecodeHintEvalCaseResult>& cases);

}  // namespace orvane::research::autoresearch
