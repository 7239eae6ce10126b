#include "python_engine.hpp"

#include <algorithm>
#include <cstdlib>
#include <set>

#include <fmt/format.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/storage/bounded_child.hpp"
#include "orvane/storage/sealed_audio/private_audio.hpp"

namespace orvane::speakers::diarize {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view script = R"py(import json
import sys
try:
    from pyannote.audio import Pipeline
except ImportError:
    print("ERROR: pyannote.audio not installed. Run: pip install pyannote.audio", file=sys.stderr)
    sys.exit(1)
try:
    pipeline = Pipeline.from_pretrained("pyannote/speaker-diarization-3.1")
    diarization = pipeline(sys.argv[1])
    turns = []
    for turn, _, speaker in diarization.itertracks(yield_label=True):
        turns.append({"speaker": speaker, "start": turn.start, "end": turn.end})
    print(json.dumps(turns))
except Exception as error:
    print("ERROR: " + str(error), file=sys.stderr)
    sys.exit(1)
)py";

const std::string deadline_text = "diarization deadline exceeded";
const std::string no_python = "Python not found. Install Python 3 for speaker diarization.";

storage::bounded_child::BoundedCommand python_command(const std::string& interpreter) {
  storage::bounded_child::BoundedCommand command(interpreter);
  command.env_clear();
  command.env("PATH", "/usr/bin:/bin");
  for (const std::string_view name : python_environment) {
    if (const char* value = std::getenv(std::string(name).c_str())) command.env(std::string(name), value);
  }
  return command;
}

std::expected<std::string, std::string> find_interpreter(const DiarizationDeadline& deadline) {
  for (const std::string& candidate : testing::python_candidates()) {
    if (deadline.passed()) return std::unexpected(deadline_text);
    const auto budget = std::min<std::chrono::nanoseconds>(deadline.time_left(), 3s);
    if (budget <= 0ns) return std::unexpected(no_python);
    auto command = python_command(candidate);
    command.arg("--version");
    auto run = std::move(command).run(nullptr, storage::bounded_child::StdoutPolicy::Capture{4096}, {4096, budget}, false);
    if (run && !run->timed_out && run->exit_code() == 0) return candidate;
  }
  return std::unexpected(no_python);
}

}  // namespace

namespace testing {
std::vector<std::string>& python_candidates() {
  thread_local std::vector<std::string> candidates = {"python3", "python"};
  return candidates;
}
}  // namespace testing

std::expected<DiarizationResult, std::string> run_python_engine(const std::filesystem::path& audio,
                                                                const DiarizationDeadline& deadline) {
  if (deadline.passed()) return std::unexpected(deadline_text);
  if (storage::is_capability_path(audio)) {
    return std::unexpected(std::string("legacy Python diarization is unavailable for authorized anonymous audio"));
  }
  auto interpreter = find_interpreter(deadline);
  if (!interpreter) return std::unexpected(interpreter.error());
  auto command = python_command(*interpreter);
  const std::string path = audio.string();
  const std::array<std::string, 3> args = {"-c", std::string(script), base::text::valid_utf8(path) ? path : ""};
  command.args(args);
  if (deadline.time_left() <= DiarizationDeadline::Clock::duration::zero()) return std::unexpected(deadline_text);
  auto run = std::move(command).run(nullptr, storage::bounded_child::StdoutPolicy::Capture{16'777'216},
                                    {262'144, deadline.time_left()}, false);
  if (!run) return std::unexpected(run.error().text());
  if (run->timed_out) return std::unexpected(std::string("diarization deadline exceeded during Python inference"));
  if (deadline.passed()) return std::unexpected(deadline_text);
  if (run->exit_code() != 0) {
    std::string error = base::text::to_valid_utf8(run->stderr_bytes);
    while (!error.empty() && (error.back() == '\n' || error.back() == '\r')) error.pop_back();
    return std::unexpected(fmt::format("pyannote failed: {}", error));
  }
  auto segments = voice::parse_speaker_segments(base::text::to_valid_utf8(run->stdout_bytes));
  if (!segments) return std::unexpected(segments.error().message);
  DiarizationResult result;
  result.segments = std::move(*segments);
  std::set<std::string> labels;
  for (const SpeakerSegment& s : result.segments) labels.insert(s.speaker);
  result.num_speakers = labels.size();
  return result;
}

}  // namespace orvane::speakers::diarize
