// The shell around one dictation session: the claim of `dictation.pid` with its
// refusals while something else uses the microphone, and the end of a session that
// gathered its utterances into one dictation. The session itself is the dictation
// engine's and is passed in.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/config/dictation_sections.hpp"

namespace orvane::dictation {

struct Session {
  // Whether the configured dictation model is present; when it is not, the check has
  // told the session's event callback, and the session ends without an error.
  std::function<bool()> preflight_model;
  // The session, run while `dictation.pid` names this process.
  std::function<std::expected<void, OrvaneError>()> body;
  // The title of the sensitive meeting running now, if one is: nothing captures beside
  // it. Handed in by the caller, which owns the meetings.
  std::function<std::optional<std::string>()> sensitive_meeting;
};

// Refuses while a recording, a live transcript, a voice session, a sensitive meeting or
// another dictation runs; otherwise claims `dictation.pid`, runs the session and
// removes the file again.
std::expected<void, OrvaneError> run(const Session& session);

template <class Item, class Result>
struct FlushSteps {
  // Joins the utterances into one result; nothing when the session was cancelled.
  std::function<std::optional<Result>(const std::vector<Item>& accumulated)> finish;
  std::function<void(const Result&)> finishing_event;
  std::function<void(Result)> deliver;
};

// The end of an accumulating session: drops everything when cancelled; otherwise, with
// `accumulate` on, finishes the utterances as one result, announces it and delivers it.
template <class Item, class Result>
void flush_accumulated(std::vector<Item>& accumulated, const config::DictationConfig& settings,
                       const std::atomic<bool>* cancel, const FlushSteps<Item, Result>& steps) {
  if (cancel != nullptr && cancel->load()) {
    accumulated.clear();
    return;
  }
  if (!settings.accumulate || accumulated.empty()) return;
  if (auto result = steps.finish(accumulated)) {
    steps.finishing_event(*result);
    // With "stdout" each utterance was printed as it came; the joined text is not sent again.
    if (settings.destination != "stdout") steps.deliver(std::move(*result));
  }
  accumulated.clear();
}

}  // namespace orvane::dictation
