// Diarization entry points. Every engine run happens on a detached worker thread that
// holds the process-wide worker lease; the caller waits at most the deadline, then
// cancels and walks away, and until that worker ends every new run is refused at once
// instead of queueing behind it. No failure here fails the caller: it gets an outcome.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvane/config/transcription_sections.hpp"
#include "orvane/speakers/diarize_deadline.hpp"
#include "orvane/speakers/diarize_error.hpp"
#include "orvane/speakers/diarize_records.hpp"
#include "orvane/storage/sealed_audio/private_audio.hpp"

namespace orvane::speakers::diarize {

struct DiarizationContext {
  std::optional<std::vector<std::pair<float, float>>> transcript_windows;
  bool standalone = false;
};

// Runs one named engine on one recording under the deadline (input preparation, then
// the ONNX or Python engine).
using EngineRunner = std::function<DiarizeResult<DiarizationResult>(
    const std::filesystem::path& audio, const config::DiarizationConfig& config, const std::string& engine,
    const DiarizationDeadline& deadline)>;

std::optional<DiarizationResult> diarize(const std::filesystem::path& audio, const config::DiarizationConfig& config);
DiarizationOutcome diarize_with_sources(const std::filesystem::path& audio, const config::DiarizationConfig& config,
                                        const DiarizationContext& context, bool stems_only);
// Private audio held by the pipeline's registry; never the source-aware stage.
DiarizationOutcome diarize_proof_bound_audio(const storage::PrivateAudio& audio, const config::DiarizationConfig& config);
std::expected<DiarizationResult, DiarizationUnavailable> run_on_worker(const std::filesystem::path& audio,
                                                                       const config::DiarizationConfig& config,
                                                                       const std::string& engine);

// A degraded capture's last chance: ML diarization of the voice stem of a recording
// over two minutes long, kept only when it finds at least two speakers.
std::optional<DiarizationResult> recover_with_voice_stem(const std::filesystem::path& audio,
                                                         const std::filesystem::path& voice_stem,
                                                         const config::DiarizationConfig& config,
                                                         const std::optional<std::string>& engine,
                                                         const StemCaptureFailure& failure);

// Seconds of a WAV file, from its header; refuses private audio and other formats.
DiarizeResult<double> audio_duration_secs(const std::filesystem::path& audio);

DiarizeResult<double> audio_duration_secs_authorized(const storage::PrivateAudio& audio);

// Why the bounded source-aware worker gave no outcome.
enum class WorkerFailure : std::uint8_t { Busy, Panicked, TimedOut };
std::string_view debug_form(WorkerFailure failure);

// Whether a worker holds the lease right now.
bool worker_lease_held();

namespace testing {

// For the calling thread: the engine the next workers run and how long they may take.
struct WorkerSeam {
  EngineRunner engine;
  std::chrono::steady_clock::duration deadline = diarization_deadline_secs;
};
WorkerSeam& worker_seam();

}  // namespace testing

}  // namespace orvane::speakers::diarize
