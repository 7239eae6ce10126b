#include "orvane/transcribe/batch.hpp"

#include <fmt/format.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::transcribe {

std::uint64_t count_words(std::string_view text) {
  return base::text::count_words(base::text::to_valid_utf8(text));
}

std::string FilterStats::diagnosis() const {
  std::vector<std::string> parts{fmt::format("audio: {:.1f}s", audio_secs)};
  if (live_reused) return fmt::format("audio: {:.1f}s, live transcript reused, final: {} words", audio_secs, final_words);
  if (samples_after_strip == 0) {
    parts.emplace_back("silence strip removed ALL audio");
    return fmt::format("{}", fmt::join(parts, ", "));
  }
  parts.push_back(fmt::format("whisper produced {} segments", raw_segments));
  if (raw_segments == 0) return fmt::format("{}", fmt::join(parts, ", "));
  if (rescued != 0)
    parts.push_back(fmt::format("no_speech rescue: {} segments saved (would have been blank)", rescued));
  else if (skipped_no_speech != 0)
    parts.push_back(fmt::format("no_speech filter: -{} → {}", skipped_no_speech, after_no_speech));
  std::uint64_t previous = after_no_speech;
  const std::pair<const char*, std::uint64_t> stages[] = {{"dedup", after_dedup},
                                                          {"interleaved", after_interleaved},
                                                          {"script filter", after_script_filter},
                                                          {"noise markers", after_noise_markers},
                                                          {"trailing trim", after_trailing_trim}};
  for (const auto& [name, count] : stages) {
    if (count < previous) parts.push_back(fmt::format("{}: -{} → {}", name, previous - count, count));
    previous = count;
  }
  parts.push_back(fmt::format("final: {} words", final_words));
  return fmt::format("{}", fmt::join(parts, ", "));
}

}  // namespace orvane::transcribe
