// How a stem that does not cover its whole recording is named in its note, on every
// road that records two stems: one that begins after the recording began (a stream
// whose first audio came later, an output's monitor that had rendered ahead), one that
// ends before it stopped, and audio a recording lost and holds as silence. The silence
// there is then never taken for a quiet room.
#pragma once

#include <string_view>
#include <vector>

#include "orvane/note/recording_health.hpp"

namespace orvane::capture {

// Shorter than this is the granularity of a stem, not a fault.
inline constexpr double stem_coverage_threshold_seconds = 0.5;

// The warnings for `stem`, which begins `begins_late` seconds after its recording began
// and ends `ends_early` seconds before it stopped; none under the threshold.
std::vector<note::markdown::CaptureWarning> stem_coverage_warnings(note::markdown::CaptureSource stem,
                                                                   double begins_late, double ends_early);

// The warning for `seconds` of audio that `what` ("the recording", "the voice stem") of
// `source` lost on its way and holds as silence at its time; none under the threshold.
std::vector<note::markdown::CaptureWarning> lost_audio_warnings(note::markdown::CaptureSource source,
                                                                std::string_view what, double seconds);

}  // namespace orvane::capture
