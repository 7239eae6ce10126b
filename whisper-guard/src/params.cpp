#include "orvane/whisper_guard/params.hpp"

#include <sched.h>

#include <atomic>
#include <cerrno>
#include <cfloat>
#include <utility>

#include "orvane/whisper_guard/diag.hpp"

namespace orvane::whisper_guard::params {

WhisperParams::WhisperParams(whisper_full_params full, std::optional<std::string> vad_model_path)
    : full_(full), vad_model_path_(std::move(vad_model_path)) {
  repoint();
}

WhisperParams::WhisperParams(WhisperParams&& other) noexcept
    : full_(other.full_), vad_model_path_(std::move(other.vad_model_path_)) {
  repoint();
}

WhisperParams& WhisperParams::operator=(WhisperParams&& other) noexcept {
  full_ = other.full_;
  vad_model_path_ = std::move(other.vad_model_path_);
  repoint();
  return *this;
}

void WhisperParams::repoint() { full_.vad_model_path = vad_model_path_ ? vad_model_path_->c_str() : nullptr; }

std::expected<WhisperParams, GuardError> default_whisper_params(std::optional<std::string_view> vad_model_path) {
  if (vad_model_path && vad_model_path->find('\0') != std::string_view::npos)
    return std::unexpected(GuardError::VadPathHasNul{});
  whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  p.greedy.best_of = 5;
  p.print_special = p.print_progress = p.print_realtime = p.print_timestamps = false;
  p.suppress_blank = true;
  p.temperature = 0.0f;
  p.temperature_inc = 0.2f;
  p.entropy_thold = 2.4f;
  p.logprob_thold = -1.0f;
  p.no_speech_thold = 0.6f;
  if (!vad_model_path) return WhisperParams(p, std::nullopt);
  p.vad = true;
  p.vad_params.threshold = 0.5f;
  p.vad_params.min_speech_duration_ms = 250;
  p.vad_params.min_silence_duration_ms = 100;
  p.vad_params.max_speech_duration_s = FLT_MAX;
  p.vad_params.speech_pad_ms = 30;
  p.vad_params.samples_overlap = 0.1f;
  diag::emit(diag::Level::Info, "whisper_guard::params", "Silero VAD enabled for transcription");
  return WhisperParams(p, std::string(*vad_model_path));
}

int num_cpus_from(long online) {
  if (online <= 0) return 4;
  return online > 8 ? 8 : static_cast<int>(online);
}

namespace {

std::atomic<int> thread_override{0};

// The processors this thread may run on (its affinity, as taskset or a cgroup's cpuset
// leave it); 0 when the mask cannot be read. The set grows for machines past 1024 CPUs.
long allowed_cpus() {
  for (int cpus = 1024; cpus <= 1 << 16; cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) return 0;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    const int rc = sched_getaffinity(0, size, set);
    const long count = rc == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (rc == 0) return count;
    if (errno != EINVAL) return 0;
  }
  return 0;
}

}  // namespace

int num_cpus() {
  if (const int forced = thread_override.load(); forced > 0) return forced;
  return num_cpus_from(allowed_cpus());
}

ScopedThreadCount::ScopedThreadCount(int threads) : previous_(thread_override.exchange(threads)) {}
ScopedThreadCount::~ScopedThreadCount() { thread_override.store(previous_); }

}  // namespace orvane::whisper_guard::params
