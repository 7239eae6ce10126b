// The process audio trace: one JSON line per stage of processing one audio input,
// each repeating what is known about the input, so any line reads on its own. The
// trace is per thread; only a thread that started a context writes lines.
#pragma once

#include "orvane/base/json/nlohmann.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::config {
struct Config;
}

namespace orvane::storage::process_trace {

struct ProcessTraceContext {
  std::string input_path;
  std::string content_type;  // "meeting", "memo", "dictation" or "note"
  std::optional<std::string> language;
  std::optional<std::string> model_path;
  std::optional<bool> vad_enabled;
  std::optional<std::uint64_t> audio_samples;
  std::optional<double> audio_duration_secs;
};

// Clears the calling thread's context when it goes out of scope.
class ProcessTraceGuard {
 public:
  explicit ProcessTraceGuard(bool active) : active_(active) {}
  ~ProcessTraceGuard();
  ProcessTraceGuard(const ProcessTraceGuard&) = delete;
  ProcessTraceGuard& operator=(const ProcessTraceGuard&) = delete;
  // Whether tracing was on when the context started.
  bool active() const { return active_; }

 private:
  bool active_;
};

// On unless ORVANE_TRACE is exactly "0", "off", "OFF", "false" or "FALSE".
bool trace_enabled();

// ORVANE_HOME/logs/process-audio-trace.jsonl, else ~/.orvane/logs/...; none without a home.
std::optional<std::filesystem::path> trace_path();

// Starts the calling thread's context (replacing any) and writes "process.start".
[[nodiscard]] ProcessTraceGuard start_process_trace(std::string_view input_path, std::string_view content_type,
                                                    const config::Config& config);

// Appends one line with the context's fields, then `extra`'s, when tracing is on and
// the thread has a context. Never fails its caller.
void stage_with_extra(std::string_view stage, nlohmann::ordered_json extra = nlohmann::ordered_json::object());
inline void stage(std::string_view name) { stage_with_extra(name); }

void update_model_path(std::string_view model_path);
void update_vad_enabled(bool enabled);
void update_audio(std::uint64_t samples);

// The calling thread's context, for inspection.
std::optional<ProcessTraceContext> current_context();

}  // namespace orvane::storage::process_trace
