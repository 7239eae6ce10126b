// The helper stop hand-off: the event record the stdout reader feeds, and the bounded
// waits over it.
#include "orvane/capture/stop_handoff.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <cstring>
#include <future>
#include <thread>

#include "orvane/base/data_files.hpp"
#include "orvane/base/expand_home.hpp"
#include "orvane/base/util/late_threads.hpp"
#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/paths.hpp"

namespace orvane::capture::stop_handoff {
namespace {

using namespace std::chrono_literals;

std::optional<std::string> nonempty_string(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::uint64_t> count(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  const auto v = it->get<std::int64_t>();
  if (v < 0) return std::nullopt;
  return static_cast<std::uint64_t>(v);
}

std::string mov_reason(const nlohmann::json& object) {
  auto it = object.find("reason");
  if (it == object.end() || !it->is_string()) return "unknown";
  const auto& reason = it->get_ref<const std::string&>();
  if (reason.size() > 48) return "unknown";
  for (char c : reason) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return "unknown";
  }
  return reason;
}

std::uint64_t ms(Clock::duration d) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}
std::uint64_t whole_secs(Clock::duration d) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

std::string status_text(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status: {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("signal: {} ({})", WTERMSIG(status), strsignal(WTERMSIG(status)));
  return fmt::format("wait status: {}", status);
}

std::optional<std::uint64_t> length_of(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

void HelperStopProgress::touch() {
  std::lock_guard lock(mutex_);
  last_line_ = Clock::now();
}

bool HelperStopProgress::observe(const nlohmann::json& value) {
  if (!value.is_object()) return false;
  auto event = value.find("event");
  if (event == value.end() || !event->is_string()) return false;
  const auto& kind = event->get_ref<const std::string&>();
  std::lock_guard lock(mutex_);
  if (kind == "stems_closed") {
    if (!stems_) {
      stems_ = StemsClosed{nonempty_string(value, "voice_stem"), nonempty_string(value, "system_stem"),
                           count(value, "voice_frames"),         count(value, "system_frames"),
                           count(value, "voice_duration_ms"),    count(value, "system_duration_ms")};
    }
  } else if (kind == "mov_finalized") {
    if (!mov_) mov_ = MovFinalized{nonempty_string(value, "path")};
  } else if (kind == "mov_failed") {
    if (!mov_) mov_ = MovFailed{mov_reason(value)};
  } else {
    return false;
  }
  ++generation_;
  changed_.notify_all();
  return true;
}

std::optional<StemsClosed> HelperStopProgress::stems_closed() const {
  std::lock_guard lock(mutex_);
  return stems_;
}

std::optional<MovOutcome> HelperStopProgress::mov() const {
  std::lock_guard lock(mutex_);
  return mov_;
}

Clock::duration HelperStopProgress::since_last_line() const {
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  return now < last_line_ ? Clock::duration::zero() : now - last_line_;
}

void HelperStopProgress::wait_for_change(Clock::duration timeout) const {
  std::unique_lock lock(mutex_);
  const auto seen = generation_;
  changed_.wait_for(lock, timeout, [&] { return generation_ != seen; });
}

namespace {

// Where the helper's stems wait to be recovered: in the data directory in use (the
// desktop's home is ~/.pellum).
std::string stems_folder() {
  return base::home_shortened(base::data_dir() / base::data_files::native_captures) + "/";
}

}  // namespace

std::string HelperError::text() const {
  struct Visitor {
    std::string operator()(const Wait& v) const { return v.os_text; }
    std::string operator()(const Ceiling& v) const {
      return fmt::format("native call helper did not finalize within {}s (absolute ceiling); killed. Per-source "
                         "stems may still be recoverable in {}.",
                         v.secs, stems_folder());
    }
    std::string operator()(const Silent& v) const {
      return fmt::format("native call helper went silent for {}s during finalize; killed. Per-source stems may "
                         "still be recoverable in {}.",
                         v.secs, stems_folder());
    }
    std::string operator()(const Mov& v) const { return v.reason; }
    std::string operator()(const HelperExit& v) const { return "helper_exit_" + status_text(v.status); }
    std::string operator()(const NoThread& v) const { return v.message; }
  };
  return std::visit(Visitor{}, value);
}

HelperProcess::~HelperProcess() { close_pipes(); }

std::expected<std::optional<int>, HelperError> HelperProcess::try_wait() {
  if (status_) return status_;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r < 0) return std::unexpected(HelperError::Wait{std::strerror(errno)});
  if (r == 0) return std::optional<int>();
  status_ = status;
  return status_;
}

void HelperProcess::kill_and_reap() {
  if (status_) return;
  ::kill(pid_, SIGKILL);
  close_pipes();
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  status_ = status;
}

void HelperProcess::close_pipes() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
}

std::expected<int, HelperError> wait_for_exit(HelperProcess& helper, const HelperStopProgress& progress,
                                              const FinalizeLimits& limits, Clock::time_point start) {
  if (auto status = helper.exit_status()) return *status;
  std::optional<HelperError> failure;
  while (!failure) {
    auto waited = helper.try_wait();
    if (!waited) return std::unexpected(waited.error());
    if (*waited) return **waited;
    if (Clock::now() - start >= limits.ceiling)
      failure = HelperError::Ceiling{whole_secs(limits.ceiling)};
    else if (progress.since_last_line() >= limits.silence)
      failure = HelperError::Silent{whole_secs(limits.silence)};
    else
      progress.wait_for_change(200ms);
  }
  // One last look: a helper that exited in the meantime is reported by its status.
  if (auto waited = helper.try_wait(); waited && *waited) return **waited;
  helper.kill_and_reap();
  return std::unexpected(std::move(*failure));
}

HandoffOutcome wait_for_handoff(HelperProcess& helper, const HelperStopProgress& progress, Clock::duration stems_wait,
                                const FinalizeLimits& limits) {
  const auto start = Clock::now();
  while (true) {
    const auto elapsed = Clock::now() - start;
    if (elapsed >= stems_wait) {
      spdlog::warn("capture helper did not report closed stems; waiting for it to finish deadline_ms={}", ms(stems_wait));
      auto exited = wait_for_exit(helper, progress, limits, start);
      if (exited) return Exited{*exited};
      return HandoffFailed{std::move(exited.error())};
    }
    if (auto status = helper.exit_status()) return Exited{*status};
    auto waited = helper.try_wait();
    if (!waited) return HandoffFailed{std::move(waited.error())};
    if (*waited) return Exited{**waited};
    if (auto stems = progress.stems_closed()) return *stems;
    progress.wait_for_change(std::min<Clock::duration>(stems_wait - elapsed, 20ms));
  }
}

std::expected<void, HelperError> follow_finalization(HelperProcess& helper, const HelperStopProgress& progress,
                                                     const FinalizeLimits& limits) {
  auto exited = wait_for_exit(helper, progress, limits, Clock::now());
  helper.close_pipes();
  const auto mov = progress.mov();
  if (mov && std::holds_alternative<MovFinalized>(*mov)) return {};
  if (mov) return std::unexpected(HelperError::Mov{std::get<MovFailed>(*mov).reason});
  if (!exited) return std::unexpected(exited.error());
  if (*exited != 0) return std::unexpected(HelperError::HelperExit{*exited});
  return {};
}

Clock::duration wait_for_stems_closed_or_settled(const HelperStopProgress& progress,
                                                 const std::vector<std::filesystem::path>& stems,
                                                 Clock::duration settle, Clock::duration max_wait) {
  const auto start = Clock::now();
  auto lengths = [&] {
    std::vector<std::optional<std::uint64_t>> out;
    for (const auto& stem : stems) out.push_back(length_of(stem));
    return out;
  };
  auto recorded = lengths();
  auto last_change = Clock::now();
  while (true) {
    const auto elapsed = Clock::now() - start;
    if (elapsed >= max_wait || progress.stems_closed()) return elapsed;
    progress.wait_for_change(std::min<Clock::duration>(max_wait - elapsed, 50ms));
    auto now_lengths = lengths();
    if (now_lengths != recorded) {
      recorded = std::move(now_lengths);
      last_change = Clock::now();
      continue;
    }
    if (Clock::now() - last_change >= settle) return Clock::now() - start;
  }
}

nlohmann::ordered_json StopTimings::to_json() const {
  nlohmann::ordered_json j;
  j["stop_ms"] = stop_ms;
  j["drain_ms"] = drain_ms ? nlohmann::ordered_json(*drain_ms) : nlohmann::ordered_json(nullptr);
  j["total_ms"] = total_ms;
  j["drain"] = drain;
  return j;
}

StopResult<bool> stop_while_draining(std::function<bool()> drain, Clock::duration drain_budget,
                                     const std::function<bool()>& stop) {
  const auto start = Clock::now();
  StopTimings timings;
  std::optional<std::future<bool>> report;
  if (drain) {
    try {
      std::packaged_task<bool()> task(std::move(drain));
      report = task.get_future();
      // Waited for within the budget; past it the program's end waits for it.
      base::util::late_threads::start(std::move(task));
    } catch (const std::system_error& e) {
      spdlog::warn("could not start the live transcript drain error={}", e.what());
    }
  }
  const auto stop_start = Clock::now();
  const bool value = stop();
  timings.stop_ms = ms(Clock::now() - stop_start);
  if (report) {
    const auto left = drain_budget - (Clock::now() - start);
    if (left > Clock::duration::zero() && report->wait_for(left) == std::future_status::ready) {
      bool ok = false;
      try {
        ok = report->get();
      } catch (...) {
      }
      if (ok) {
        timings.drain = "finished";
        timings.drain_ms = ms(Clock::now() - start);
      } else {
        timings.drain = "failed";
        spdlog::warn("live transcript drain failed; handing off without it");
      }
    } else {
      timings.drain = "timed_out";
      spdlog::warn("live transcript drain overran its budget; handing off without it");
    }
  }
  timings.total_ms = ms(Clock::now() - start);
  return {value, timings};
}

}  // namespace orvane::capture::stop_handoff
