// Whether a model's reply may replace the transcript: only replies that kept the
// speaker's words, numbers, negations and names, and differ by the edits the prompt asks
// for. Any doubt keeps the transcript.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/dictation/polish_plan.hpp"

namespace orvane::dictation::dictation_polish {

// The reply as accepted (think blocks and transcript tags removed, trimmed), or none.
std::optional<std::string> accept_reply_with_context(std::string_view transcript, std::string_view reply,
                                                     const PolishPlan& plan);

// The reply with its item numbers 1., 2., ... removed, when the transcript dictated a
// list and the numbers run in order; else none.
std::optional<std::string> strip_list_numbering(std::string_view transcript, std::string_view reply);

// Whether the reply's words are mostly the transcript's, and keep enough of them.
bool words_overlap(const std::vector<std::string>& transcript_words, const std::vector<std::string>& reply_words);

}  // namespace orvane::dictation::dictation_polish
