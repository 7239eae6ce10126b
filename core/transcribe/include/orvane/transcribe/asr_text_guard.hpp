// Strips decoder garbage from recogniser text before it is shown, inserted or stored:
// replacement and control characters, repetition loops, and short bursts of a script
// that has nothing to do with the spoken language. A pure filter; it never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::transcribe::asr_text_guard {

struct TextGuardReport {
  std::uint64_t replacement_chars = 0;
  std::uint64_t control_chars = 0;
  std::uint64_t repetition_chars = 0;
  std::uint64_t foreign_script_chars = 0;

  std::uint64_t total() const { return replacement_chars + control_chars + repetition_chars + foreign_script_chars; }
  TextGuardReport& operator+=(const TextGuardReport& other);
  bool operator==(const TextGuardReport&) const = default;
};

struct GuardedText {
  std::string text;
  TextGuardReport report;
};

struct GuardedLines {
  std::vector<std::string> lines;
  TextGuardReport report;
};

// `language`: a code such as "en" or "pt-BR", or "auto"; none decides from the text.
GuardedText guard_text(std::string_view text, std::optional<std::string_view> language);
// A leading "[...] " prefix of each line is kept verbatim; the allowed scripts are
// decided once over the whole transcript.
GuardedLines guard_lines(std::vector<std::string> lines, std::optional<std::string_view> language);
// An info event and a step-log record naming the rules that fired; nothing for a
// zero report.
void log_report(std::string_view surface, const TextGuardReport& report);

}  // namespace orvane::transcribe::asr_text_guard
