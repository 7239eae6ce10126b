// The recorder helper's two output streams during a call capture: its event lines
// (readiness, microphone choice, interruptions and recoveries, a microphone missing and
// back, health, stems, where each stem's audio began and ended, notices) and its
// diagnostics, copied to the log without flooding it; and the small
// translations of capture and permission failures for the user.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/base/error.hpp"
#include "orvane/capture/missing_source.hpp"
#include "orvane/capture/stop_handoff.hpp"
#include "orvane/desktop_calls/call_error.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/note/recording_health.hpp"

namespace orvane::desktop_calls::call_capture {

using Clock = std::chrono::steady_clock;

// Where a failure met the recording.
enum class ErrorContext : std::uint8_t { Start = 0, Processing = 1, Stop = 2 };

// The catalogue code of a recording failure, found from phrases of its text.
std::string_view recording_error_code(std::string_view failure, ErrorContext context);

// An interruption of the capture as the helper reported it.
struct Interruption {
  std::string reason;
  std::optional<std::string> error_domain;
  std::optional<std::int64_t> error_code;
  std::optional<std::string> observed_at;
  bool will_retry = false;
  std::optional<std::uint64_t> attempt;
  bool operator==(const Interruption&) const = default;
};

// A "capture_interrupted" event for a stream error or an unexpected finish; else none.
std::optional<Interruption> parse_interruption(const nlohmann::json& event);
std::string interruption_notice(const Interruption& interruption);
nlohmann::json interruption_json(const Interruption& interruption);

// What the output reader, the stem watcher, the watchdog and the stop know of the
// helper's progress and recoveries. Instants are on the monotonic clock; the capture's
// start sets them all (`start_tracking`).
struct RecoveryTracker {
  std::optional<Interruption> interruption;  // pending until a matching resumption
  bool interruption_reported = false;        // the watchdog showed the pending one
  std::optional<std::string> last_message;   // the reconnection notice, shown once
  std::optional<Clock::time_point> last_health;    // the last health line
  std::optional<Clock::time_point> last_progress;  // a write counter last grew
  bool stalled = false;                            // warned since the counters last grew
  std::optional<std::uint64_t> mic_frames_written;
  std::optional<std::uint64_t> system_frames_written;
  std::optional<Clock::time_point> stems_grew_at;
  std::optional<Clock::time_point> stems_observed_at;  // both stems last seen
  std::uint64_t voice_stem_size = 0;
  std::uint64_t system_stem_size = 0;
};

// Records a newer interruption (none recorded, or a higher attempt); false when it adds
// nothing.
bool note_interruption(RecoveryTracker& tracker, Interruption interruption);
std::optional<std::string> apply_resumption(RecoveryTracker& tracker, std::uint64_t attempt, Clock::time_point now,
                                            std::uint64_t gap_ms);
void record_write_counters(RecoveryTracker& tracker, Clock::time_point now, const nlohmann::json& health);
std::string unsupported_format_notice(const nlohmann::json& event);

// A one-value hand-over between a reader and the code that waits for it. A send after
// the first, or after the waiter gave up, is dropped.
template <class T>
class Mailbox {
 public:
  void send(T value) {
    {
      const std::lock_guard lock(mutex_);
      if (closed_ || value_) return;
      value_ = std::move(value);
    }
    ready_.notify_all();
  }
  void close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
  }
  std::optional<T> wait_for(Clock::duration limit) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, limit, [&] { return value_.has_value(); });
    return value_;
  }
  std::optional<T> peek() const {
    const std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<T> value_;
  bool closed_ = false;
};

struct MicrophoneStatus {
  bool fallback = false;  // else the requested microphone was selected
  std::string name;
  bool operator==(const MicrophoneStatus&) const = default;
};

// While the helper records no microphone: the one that went (recording-sources.json,
// and so `pellum status`, name it until one is back or the capture ends), and whether
// the call began with none.
struct MicrophoneAbsence {
  std::optional<capture::MissingSource> missing;
  bool from_the_start = false;
};

// Where a stem's audio began and ended against the stop, as the helper measured it.
struct StemCoverage {
  std::uint64_t leading_ms = 0;
  std::uint64_t trailing_ms = 0;
  bool operator==(const StemCoverage&) const = default;
};

// What the call's note says of a stem that began or ended short of the call, as every
// road that records two stems names one; none when it covered the call.
std::vector<note::markdown::CaptureWarning> coverage_warnings(note::markdown::CaptureSource stem,
                                                              const StemCoverage& coverage);

struct StemPaths {
  std::filesystem::path voice;
  std::filesystem::path system;
  bool operator==(const StemPaths&) const = default;
};

// The records of one running capture that its readers fill.
struct HelperShares {
  // The first line with text, or why none came.
  std::shared_ptr<Mailbox<std::expected<std::string, CallError>>> readiness =
      std::make_shared<Mailbox<std::expected<std::string, CallError>>>();
  std::shared_ptr<Mailbox<MicrophoneStatus>> microphone = std::make_shared<Mailbox<MicrophoneStatus>>();
  std::shared_ptr<capture::stop_handoff::HelperStopProgress> stop_progress =
      std::make_shared<capture::stop_handoff::HelperStopProgress>();
  std::shared_ptr<desktop_state::Guarded<RecoveryTracker>> tracker =
      std::make_shared<desktop_state::Guarded<RecoveryTracker>>();
  std::shared_ptr<desktop_state::Guarded<std::vector<std::string>>> notices =
      std::make_shared<desktop_state::Guarded<std::vector<std::string>>>();
  std::shared_ptr<desktop_state::Guarded<desktop_state::NativeCaptureHealth>> health =
      std::make_shared<desktop_state::Guarded<desktop_state::NativeCaptureHealth>>();
  std::shared_ptr<desktop_state::Guarded<std::optional<StemPaths>>> stems =
      std::make_shared<desktop_state::Guarded<std::optional<StemPaths>>>();
  std::shared_ptr<desktop_state::Guarded<MicrophoneAbsence>> absence =
      std::make_shared<desktop_state::Guarded<MicrophoneAbsence>>();
  // The note's warnings of stems that began or ended short (a microphone's absence
  // says itself why its stem is silence).
  std::shared_ptr<desktop_state::Guarded<std::vector<note::markdown::CaptureWarning>>> coverage =
      std::make_shared<desktop_state::Guarded<std::vector<note::markdown::CaptureWarning>>>();
};

// The capture is over: a microphone still missing is no longer named.
void end_absence(const HelperShares& shares);

// Reads the helper's standard output until it ends or fails, then closes `fd`.
void read_helper_output(int fd, const HelperShares& shares, const std::function<Clock::time_point()>& now = Clock::now);

// Copies the helper's standard error to the log: five lines, then one per ten seconds
// with the number dropped since; closes `fd` at the end.
void read_helper_diagnostics(int fd, const std::function<Clock::time_point()>& now = Clock::now);

}  // namespace orvane::desktop_calls::call_capture

namespace orvane::desktop_calls::commands {

// A permission check or opening failure as the user error the pages show (logged).
UserError permissions_user_error(std::string_view failure);

// The capture warning that carries its own text: a call's recovered stems, for one.
void add_native_capture_warning(std::vector<note::markdown::CaptureWarning>& warnings, std::string message);

}  // namespace orvane::desktop_calls::commands
