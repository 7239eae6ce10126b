// The short notice the pages and the dictation overlay show when a dictation or a
// selected-text voice command fails: a machine-readable reason, a title, a sentence of
// advice and whether the tone is calm (nothing was heard, or the text is safe). Every
// "dictation:error" event carries one.
#pragma once

#include <string>
#include <string_view>

#include "orvane/base/errors.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/desktop_state/app_state.hpp"

namespace orvane::desktop_dictation::commands {

// The overlay state's `commandFailure` is the same record.
using DictationErrorPayload = desktop_state::DictationCommandFailure;

// {"reason", "label", "detail", "calm"}, in that order.
json::Json dictation_error_json(const DictationErrorPayload& payload);

// The notice for the error a dictation ended with.
DictationErrorPayload dictation_failure_message(const OrvaneError& error);

}  // namespace orvane::desktop_dictation::commands
