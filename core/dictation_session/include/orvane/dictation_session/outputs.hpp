// A dictation's text finished and delivered by the core: the spoken commands applied,
// the polish within its 8-second budget, then the outputs the settings name: the
// clipboard, a dictation note in the notes folder and an entry in today's daily note.
// Typing into the focused application is the caller's. Output failures are logged and
// never fail the dictation: the caller always gets its text.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/timefmt.hpp"
#include "orvane/config/config.hpp"
#include "orvane/dictation_session/result.hpp"

namespace orvane::dictation_session {

// The clipboard tool may take this long, its server started.
inline constexpr std::chrono::seconds clipboard_budget{2};

// accumulate off: one utterance. Nothing when `cancel` (may be null) is set before the
// commands or after the polish; else the result with its outputs written.
std::optional<DictationResult> write_result_outputs_unless_cancelled(DictationResult result,
                                                                     const config::Config& config,
                                                                     const std::atomic<bool>* cancel);

// accumulate on, at the end: the session's results (in utterance order) joined into one
// dictation, polished unless `caller_polishes`, and written out. Nothing when cancelled
// or when no result has text.
std::optional<DictationResult> finish_session_unless_cancelled(const std::vector<DictationResult>& results,
                                                               const config::Config& config,
                                                               const std::atomic<bool>* cancel,
                                                               bool caller_polishes);

// The model polish, skipped after a spoken command, for a "literal" writing style and
// wherever the polish gates say no; never fails (the text stays as it was).
void polish_result(DictationResult& result, const config::Config& config);

// The text onto the clipboard: `wl-copy` under Wayland, else `xclip -selection clipboard
// -in`, the text on its stdin, within 2 seconds. The tool leaves a process behind that
// serves the clipboard; it runs in a session of its own. An error (no display, the tool
// missing, a write failure, a non-zero exit) is a sentence for the log.
struct ClipboardError {
  std::string message;
  const std::string& text() const { return message; }
  bool operator==(const ClipboardError&) const = default;
};
std::expected<void, ClipboardError> copy_to_clipboard(std::string_view text);

// A new note in the notes folder's "dictations" folder; nothing (logged) on failure.
std::optional<std::filesystem::path> write_dictation_note(
    std::string_view text, const config::Config& config, double duration_secs,
    base::timefmt::Clock::time_point now = base::timefmt::Clock::now());

// An entry in today's daily note, created with its heading when missing; whether it
// was written. Another writer appending to the same note meanwhile loses nothing.
bool append_to_daily_note(std::string_view text, const config::Config& config,
                          base::timefmt::Clock::time_point now = base::timefmt::Clock::now());

// "59s", "1m 1s": whole seconds, truncated.
std::string dictation_duration_text(double duration_secs);
// The first 8 words, "..." after them when there are more.
std::string dictation_note_title(std::string_view text);
// "\n### ~09:05 - Dictation\n- <text>\n"; further lines of the text are indented so the
// entry stays one list item.
std::string daily_note_entry(const base::timefmt::DateTime& at, std::string_view text);

}  // namespace orvane::dictation_session
