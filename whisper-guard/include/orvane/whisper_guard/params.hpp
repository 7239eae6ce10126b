// The decoder parameters every batch Whisper pass starts from, and the thread count
// every Whisper decoder of the system uses.
#pragma once

#include <whisper.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/whisper_guard/errors.hpp"

namespace orvane::whisper_guard::params {

// whisper.cpp's record holds a pointer to the voice-activity model path; the owned
// copy lives beside it. Moving keeps the pointer right; copies are not needed.
class WhisperParams {
 public:
  WhisperParams(whisper_full_params full, std::optional<std::string> vad_model_path);
  WhisperParams(WhisperParams&& other) noexcept;
  WhisperParams& operator=(WhisperParams&& other) noexcept;
  WhisperParams(const WhisperParams&) = delete;
  WhisperParams& operator=(const WhisperParams&) = delete;

  whisper_full_params& get() { return full_; }
  const whisper_full_params& get() const { return full_; }
  const std::optional<std::string>& vad_model_path() const { return vad_model_path_; }

 private:
  void repoint();
  whisper_full_params full_;
  std::optional<std::string> vad_model_path_;
};

// Greedy, best of 5, temperature 0 (+0.2 on fallback), the library's thresholds,
// blank suppression, no printing; with a path, Silero VAD on with our settings.
// "VAD model path contains null byte" when the path cannot reach the library.
std::expected<WhisperParams, GuardError> default_whisper_params(std::optional<std::string_view> vad_model_path);

// The processors this process may run on (its CPU affinity), at most 8; 4 when unknown.
// More threads than that would only queue behind each other on a busy machine.
int num_cpus();

// Tests on a shared machine run many decoders at once: for the scope, num_cpus()
// answers `threads` instead, process-wide.
class ScopedThreadCount {
 public:
  explicit ScopedThreadCount(int threads);
  ~ScopedThreadCount();
  ScopedThreadCount(const ScopedThreadCount&) = delete;
  ScopedThreadCount& operator=(const ScopedThreadCount&) = delete;

 private:
  int previous_;
};
// The rule, for tests: the count the system gave (0 when unknown).
int num_cpus_from(long online);

}  // namespace orvane::whisper_guard::params
