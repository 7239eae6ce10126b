// The note's words for a stem that does not cover its recording.
#include "orvane/capture/stem_coverage.hpp"

#include <fmt/format.h>

#include <cctype>

#include "orvane/base/fmt_extern.hpp"

namespace orvane::capture {

namespace md = note::markdown;

namespace {

md::CaptureWarning warning(std::string code, md::CaptureSource stem, std::string message) {
  return {md::FailureKind::other(std::move(code)), stem, std::move(message), md::DiagnosticConfidence::High};
}

}  // namespace

std::vector<md::CaptureWarning> stem_coverage_warnings(md::CaptureSource stem, double begins_late, double ends_early) {
  const auto name = md::written_form(stem);
  std::vector<md::CaptureWarning> warnings;
  if (begins_late >= stem_coverage_threshold_seconds)
    warnings.push_back(warning("stem-begins-late", stem,
                               fmt::format("The {} stem begins {:.1f} s after the recording began: the sound server "
                                           "delivered none of its audio before then, so that silence is not a quiet "
                                           "room.",
                                           name, begins_late)));
  if (ends_early >= stem_coverage_threshold_seconds)
    warnings.push_back(warning("stem-ends-early", stem,
                               fmt::format("The {} stem ends {:.1f} s before the recording stopped: its last audio "
                                           "never arrived, so that silence is not a quiet room.",
                                           name, ends_early)));
  return warnings;
}

std::vector<md::CaptureWarning> lost_audio_warnings(md::CaptureSource source, std::string_view what, double seconds) {
  if (seconds < stem_coverage_threshold_seconds) return {};
  std::string text = fmt::format("{} lost {:.1f} s of audio on its way (a recorder or sound server held up longer "
                                 "than it could keep audio for, a source away): silence lies in its place, at its "
                                 "time, and is not a quiet room.",
                                 what, seconds);
  text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return {warning("audio-lost", source, std::move(text))};
}

}  // namespace orvane::capture
