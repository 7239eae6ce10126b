// The "pyannote" diarization engine: the user's own Python with pyannote.audio runs a
// short script of ours under the diarization deadline and prints the speaker turns as
// JSON. It is third-party code, so it gets a cleared environment: only what finds the
// user's installation and its cached pipeline, never our keys.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "orvane/speakers/diarize_deadline.hpp"
#include "orvane/speakers/diarize_records.hpp"

namespace orvane::speakers::diarize {

std::expected<DiarizationResult, std::string> run_python_engine(const std::filesystem::path& audio,
                                                                const DiarizationDeadline& deadline);

// The variables passed on to the interpreter when we have them.
inline constexpr std::array<std::string_view, 8> python_environment = {
    "HOME", "USER", "LANG", "LC_ALL", "LC_CTYPE", "TMPDIR", "XDG_CACHE_HOME", "HF_HOME"};

namespace testing {
// The interpreters tried, in order, on the calling thread ("python3", "python").
std::vector<std::string>& python_candidates();
}  // namespace testing

}  // namespace orvane::speakers::diarize
