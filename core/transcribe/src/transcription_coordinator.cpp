#include "orvane/transcribe/transcription_coordinator.hpp"

#include "orvane/transcribe/asr_text_guard.hpp"
#include "orvane/whisper_guard/segments.hpp"

namespace orvane::transcription_coordinator {

GuardedTranscript guard_meeting_transcript(std::vector<std::string> lines) {
  namespace seg = whisper_guard::segments;
  GuardedTranscript out;
  const std::size_t entering = lines.size();
  auto guarded = asr_text_guard::guard_lines(std::move(lines), std::nullopt);
  asr_text_guard::log_report("meeting_transcript", guarded.report);
  out.stages.push_back({entering, guarded.lines.size(), 0});
  out.lines = std::move(guarded.lines);
  using Guard = seg::Lines (*)(const seg::Lines&);
  const Guard guards[] = {&seg::dedup_segments, &seg::dedup_interleaved, &seg::strip_foreign_script,
                          &seg::collapse_noise_markers, &seg::trim_trailing_noise};
  std::uint8_t stage = 1;
  for (Guard guard : guards) {
    const std::size_t before = out.lines.size();
    out.lines = guard(out.lines);
    out.stages.push_back({before, out.lines.size(), stage++});
  }
  return out;
}

}  // namespace orvane::transcription_coordinator
