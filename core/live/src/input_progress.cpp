// Counters and stage timings of a live input loop, and the reporter that logs them.
#include "orvane/live/input_progress.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "orvane/base/logging.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/base/util/files.hpp"

namespace orvane::live::live_input_progress {

namespace {

using Steady = std::chrono::steady_clock;

constexpr std::array<std::string_view, counter_count> counter_keys = {
    "voice_samples_read", "system_samples_read",  "samples_sent",         "samples_received",
    "samples_processed",  "samples_gated",        "speaking_windows",     "silence_windows",
    "poll_errors",        "empty_polls",          "voice_pending_samples", "system_pending_samples",
    "chunk_remaining_samples", "sends_completed"};

constexpr std::array<std::string_view, stage_count> stage_names = {
    "idle", "header_wait", "voice_poll", "system_poll", "mix",       "send",     "poll_sleep", "receive",
    "draft_gate", "vad",   "segment",    "heartbeat",   "publish_draft", "worker_join", "finalize", "vad_init"};

std::atomic<std::uint64_t> next_progress_id{1};

// Whole microseconds from `from` to `to`: 0 when the clock went backwards, saturated
// when the count does not fit.
std::uint64_t micros_between(Steady::time_point from, Steady::time_point to) {
  if (to <= from) return 0;
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
  return us < 0 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(us);
}

void atomic_max(std::atomic<std::uint64_t>& slot, std::uint64_t value) {
  auto seen = slot.load(std::memory_order_relaxed);
  while (seen < value && !slot.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

// Appends one line to the system log, opened as its own writer opens it (owner-only, no
// link followed); every failure loses the line and nothing else.
void append_json_line(const std::filesystem::path& path, const nlohmann::json& line) {
  if (path.has_parent_path()) (void)base::util::make_dirs(path.parent_path(), 0700);
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  const auto text = line.dump() + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    const auto n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace

struct StageTiming {
  std::atomic<std::uint64_t> count{0};
  std::atomic<std::uint64_t> total_us{0};
  std::atomic<std::uint64_t> max_us{0};
};

struct ProgressRecord {
  std::array<StageTiming, stage_count> timings;
  std::array<std::atomic<std::uint64_t>, counter_count> counters{};
  std::uint64_t progress_id = 0;
  std::atomic<std::uint8_t> stage{0};
  std::atomic<std::uint64_t> stage_since_us{0};
  std::atomic<std::uint64_t> last_progress_us{0};
  Steady::time_point started = Steady::now();

  std::uint64_t micros_now() const { return micros_between(started, Steady::now()); }
};

// The stop signal: the handle sets `stopped` once; the reporter waits on it.
struct InputProgress::Reporter {
  std::mutex mutex;
  std::condition_variable wake;
  bool stopped = false;
};

std::string_view counter_key(InputCounter counter) { return counter_keys[static_cast<std::size_t>(counter)]; }
std::string_view stage_name(InputStage stage) { return stage_names[static_cast<std::size_t>(stage)]; }

StageGuard::StageGuard(ProgressRecord* record, InputStage stage)
    : record_(record), stage_(stage), entered_(Steady::now()) {}

StageGuard::~StageGuard() {
  const auto d = micros_between(entered_, Steady::now());
  auto& timing = record_->timings[static_cast<std::size_t>(stage_)];
  timing.count.fetch_add(1, std::memory_order_relaxed);
  timing.total_us.fetch_add(d, std::memory_order_relaxed);
  atomic_max(timing.max_us, d);
  record_->stage_since_us.store(record_->micros_now(), std::memory_order_relaxed);
  record_->stage.store(0, std::memory_order_release);
}

namespace {

nlohmann::json take_snapshot(const ProgressRecord& record) {
  nlohmann::json out = nlohmann::json::object();
  const auto elapsed = record.micros_now();
  const auto stage = record.stage.load(std::memory_order_acquire);
  const auto since = record.stage_since_us.load(std::memory_order_relaxed);
  const auto progress = record.last_progress_us.load(std::memory_order_relaxed);
  out["progress_id"] = record.progress_id;
  out["elapsed_us"] = elapsed;
  out["stage"] = std::string(stage_names[stage < stage_count ? stage : 0]);
  out["stage_age_us"] = elapsed > since ? elapsed - since : 0;
  out["last_progress_age_us"] = elapsed > progress ? elapsed - progress : 0;
  auto& counters = out["counters"] = nlohmann::json::object();
  for (std::size_t i = 0; i < counter_count; ++i) {
    counters[std::string(counter_keys[i])] = record.counters[i].load(std::memory_order_relaxed);
  }
  auto& timing = out["wall_timing"] = nlohmann::json::object();
  for (std::size_t i = 0; i < stage_count; ++i) {
    const auto& t = record.timings[i];
    timing[std::string(stage_names[i])] = {{"count", t.count.load(std::memory_order_relaxed)},
                                           {"total_us", t.total_us.load(std::memory_order_relaxed)},
                                           {"max_us", t.max_us.load(std::memory_order_relaxed)}};
  }
  return out;
}

void report_loop(std::shared_ptr<InputProgress::Reporter> reporter, std::shared_ptr<ProgressRecord> record,
                 std::filesystem::path log, std::string component, std::chrono::milliseconds interval) {
  while (true) {
    bool ended = false;
    {
      std::unique_lock lock(reporter->mutex);
      ended = reporter->wake.wait_for(lock, interval, [&] { return reporter->stopped; });
    }
    nlohmann::json line;
    line["ts"] = base::timefmt::rfc3339_now();
    line["level"] = "info";
    line["step"] = "live_input_progress";
    line["file"] = "";
    line["message"] = "optional live input progress; wall time includes scheduling pauses";
    line["extra"] = {{"component", component},
                     {"pid", static_cast<std::int64_t>(::getpid())},
                     {"ended", ended},
                     {"progress", take_snapshot(*record)}};
    append_json_line(log, line);
    if (ended) return;
  }
}

}  // namespace

InputProgress::InputProgress(std::shared_ptr<ProgressRecord> record, std::shared_ptr<Reporter> reporter,
                             std::thread thread)
    : record_(std::move(record)), reporter_(std::move(reporter)), thread_(std::move(thread)) {}

InputProgress InputProgress::start(std::string_view component) {
  return start(component, std::chrono::seconds(10));
}

InputProgress InputProgress::start(std::string_view component, std::chrono::milliseconds interval) {
  auto log = base::logging::log_path();
  auto record = std::make_shared<ProgressRecord>();
  record->progress_id = next_progress_id.fetch_add(1, std::memory_order_relaxed);
  auto reporter = std::make_shared<Reporter>();
  std::thread thread;
  try {
    thread = std::thread(
        [reporter, record, log = std::move(log), component = std::string(component), interval]() mutable {
          // Linux keeps 15 characters of a thread name.
          pthread_setname_np(pthread_self(), "live-input-prog");
          report_loop(std::move(reporter), std::move(record), std::move(log), std::move(component), interval);
        });
  } catch (const std::system_error&) {
    reporter.reset();
  }
  return InputProgress(std::move(record), std::move(reporter), std::move(thread));
}

InputProgress::InputProgress(InputProgress&& other) noexcept = default;

InputProgress& InputProgress::operator=(InputProgress&& other) noexcept {
  if (this != &other) {
    stop();
    record_ = std::move(other.record_);
    reporter_ = std::move(other.reporter_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

InputProgress::~InputProgress() { stop(); }

void InputProgress::stop() {
  auto reporter = std::move(reporter_);
  if (!reporter) return;
  {
    std::lock_guard lock(reporter->mutex);
    reporter->stopped = true;
  }
  reporter->wake.notify_all();
  // Its last line is one write: the owner waits for it, so it is there when the loop
  // that counted has ended, and nothing outlives the program.
  if (thread_.joinable()) thread_.join();
}

void InputProgress::add(InputCounter counter, std::uint64_t amount) {
  record_->counters[static_cast<std::size_t>(counter)].fetch_add(amount, std::memory_order_relaxed);
}

void InputProgress::set(InputCounter counter, std::uint64_t value) {
  record_->counters[static_cast<std::size_t>(counter)].store(value, std::memory_order_relaxed);
}

void InputProgress::note_progress() {
  record_->last_progress_us.store(record_->micros_now(), std::memory_order_relaxed);
}

StageGuard InputProgress::enter_stage(InputStage stage) {
  record_->stage_since_us.store(record_->micros_now(), std::memory_order_relaxed);
  record_->stage.store(static_cast<std::uint8_t>(stage), std::memory_order_release);
  return StageGuard(record_.get(), stage);
}

nlohmann::json InputProgress::snapshot() const { return take_snapshot(*record_); }

std::uint64_t InputProgress::id() const { return record_->progress_id; }

}  // namespace orvane::live::live_input_progress
