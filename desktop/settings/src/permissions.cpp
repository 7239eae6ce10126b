// Permission requests, the repair answer and the permission monitor.
#include "orvane/desktop_settings/permissions.hpp"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

namespace orvane::desktop_settings::permission_requests {
namespace {

using Outcome = std::expected<void, PermissionError>;

// A one-shot channel with several senders: the first outcome sent wins; the receiver
// also wakes when every sender is gone.
class Decision {
 public:
  void send(Outcome outcome) {
    {
      const std::lock_guard lock(mutex_);
      if (!outcome_) outcome_ = std::move(outcome);
    }
    changed_.notify_all();
  }
  void add_sender() {
    const std::lock_guard lock(mutex_);
    ++senders_;
  }
  void drop_sender() {
    {
      const std::lock_guard lock(mutex_);
      --senders_;
    }
    changed_.notify_all();
  }
  // The outcome, or nothing after `wait` or once no sender is left.
  std::optional<Outcome> await(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, wait, [&] { return outcome_.has_value() || senders_ == 0; });
    return outcome_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Outcome> outcome_;
  int senders_ = 0;
};

class Sender {
 public:
  explicit Sender(std::shared_ptr<Decision> decision) : decision_(std::move(decision)) { decision_->add_sender(); }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() { decision_->drop_sender(); }
  void send(Outcome outcome) const { decision_->send(std::move(outcome)); }

 private:
  std::shared_ptr<Decision> decision_;
};

// The completion handed to the platform: called, it clears the mark and sends
// success; destroyed uncalled, it clears the mark and drops its sender.
class Completion {
 public:
  Completion(std::shared_ptr<Decision> decision, std::atomic<bool>* pending)
      : sender_(std::move(decision)), pending_(pending) {}
  Completion(const Completion&) = delete;
  Completion& operator=(const Completion&) = delete;
  ~Completion() {
    if (!called_) pending_->store(false);
  }
  void operator()() {
    if (called_) return;
    called_ = true;
    pending_->store(false);
    sender_.send({});
  }

 private:
  Sender sender_;
  std::atomic<bool>* pending_;
  bool called_ = false;
};

bool requestable(std::string_view kind) { return kind == "microphone" || kind == "screenRecording"; }

}  // namespace

std::atomic<bool>& pending_request_mark() {
  static std::atomic<bool> mark{false};
  return mark;
}

std::expected<std::string, PermissionError> cmd_pellum_request_permission(std::string_view kind,
                                                                          const RequestServices& services) {
  if (!requestable(kind)) return std::unexpected(PermissionError::NotRequestable{});
  bool clear = false;
  if (!services.pending->compare_exchange_strong(clear, true))
    return std::unexpected(PermissionError::AlreadyPending{});

  auto decision = std::make_shared<Decision>();
  auto task_sender = std::make_shared<Sender>(decision);
  // The job may run after this call has given up waiting: it holds what it uses.
  auto on_main = [decision, task_sender, kind = std::string(kind), platform = services.platform_request,
                  pending = services.pending]() mutable {
    auto completion = std::make_shared<Completion>(decision, pending);
    auto asked = commands::request_recording_permission(kind, [completion] { (*completion)(); }, platform, *pending);
    completion.reset();
    if (!asked) task_sender->send(std::unexpected(std::move(asked.error())));
    task_sender.reset();
  };
  const bool handed = services.to_main && services.to_main(std::move(on_main));
  if (!handed) {
    services.pending->store(false);
    return std::unexpected(PermissionError::NotHandedOff{});
  }
  task_sender.reset();

  auto outcome = decision->await(services.decision_wait);
  if (!outcome) return std::unexpected(PermissionError::Undecided{});
  if (!*outcome) return std::unexpected(std::move(outcome->error()));
  try {
    return services.rows().dump();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(PermissionError::Rows{e.what()});
  }
}

}  // namespace orvane::desktop_settings::permission_requests

namespace orvane::desktop_settings::commands {

std::expected<void, permission_requests::PermissionError> request_recording_permission(
    std::string_view kind, std::function<void()> completion, const permission_requests::PlatformRequest& platform,
    std::atomic<bool>& pending) {
  using permission_requests::PermissionError;
  if (!permission_requests::requestable(kind)) {
    pending.store(false);
    return std::unexpected(PermissionError::NotRecordingKind{});
  }
  if (!platform) return std::unexpected(PermissionError::NoPlatform{});
  return platform(kind, std::move(completion));
}

}  // namespace orvane::desktop_settings::commands

namespace orvane::desktop_settings::permission_repair {

std::expected<ToolRun, permission_requests::PermissionError> run_tccutil(const std::vector<std::string>&) {
  return std::unexpected(permission_requests::PermissionError::NoResetTool{});
}

std::expected<std::string, UserError> cmd_reset_permission_entry(std::string_view kind) {
  if (kind != "accessibility" && kind != "inputMonitoring")
    return std::unexpected(UserError::make("permissions.check_failed", std::nullopt,
                                           "Only Accessibility and Input Monitoring can be reset here."));
  const std::string_view service = kind == "inputMonitoring" ? "ListenEvent" : "Accessibility";
  const std::string_view label = kind == "inputMonitoring" ? "Input Monitoring" : "Accessibility";
  // The tool cannot start here; its start error becomes the check failure.
  auto ran = run_tccutil({"reset", std::string(service), "com.pellum.desktop"});
  const std::string detail =
      ran ? std::string("The permission entry could not be reset.")
          : fmt::format("Resetting Pellum\u2019s {} entry is not available on this platform.", label);
  return std::unexpected(UserError::make("permissions.check_failed", std::nullopt, detail));
}

}  // namespace orvane::desktop_settings::permission_repair

namespace orvane::desktop_settings::commands {
namespace {

bool usable(const nlohmann::ordered_json& row) {
  const auto status = row.value("status", std::string());
  return (status == "granted" || status == "not_needed") && row.value("runtimeUsable", false);
}

// Whether some kind usable in `before` is present in `now` and not usable there.
bool lost(const PermissionSnapshot& before, const PermissionSnapshot& now) {
  return std::any_of(before.usable.begin(), before.usable.end(), [&](const auto& was) {
    if (!was.second) return false;
    const auto at = std::find_if(now.usable.begin(), now.usable.end(), [&](const auto& is) { return is.first == was.first; });
    return at != now.usable.end() && !at->second;
  });
}

}  // namespace

PermissionSnapshot permission_snapshot(const nlohmann::ordered_json& rows) {
  PermissionSnapshot snapshot;
  try {
    snapshot.rows_json = rows.dump();
  } catch (const nlohmann::json::exception&) {
    snapshot.rows_json.clear();
  }
  if (!rows.is_array()) return snapshot;
  for (const auto& row : rows)
    if (row.is_object()) snapshot.usable.emplace_back(row.value("kind", std::string()), usable(row));
  return snapshot;
}

std::optional<std::string_view> permission_change_notice(PermissionMonitorState& state, PermissionSnapshot snapshot,
                                                         std::uint64_t now) {
  if (state.last_tick && now - std::min(now, *state.last_tick) > monitor_gap_ms) {
    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - now;
    state.grace_until = now + std::min(room, monitor_grace_ms);
  }
  state.last_tick = now;
  if (!state.baseline) {
    state.baseline = std::move(snapshot);
    return std::nullopt;
  }
  if (snapshot.rows_json == state.baseline->rows_json) {
    state.pending_loss.reset();
    return std::nullopt;
  }
  if (!lost(*state.baseline, snapshot)) {
    state.baseline = std::move(snapshot);
    state.pending_loss.reset();
    return "permission_restored";
  }
  const std::uint64_t confirm = now + std::min(std::numeric_limits<std::uint64_t>::max() - now, loss_confirmation_ms);
  const std::uint64_t report_at = std::max(confirm, state.grace_until);
  if (state.pending_loss && state.pending_loss->rows_json == snapshot.rows_json) {
    if (now < state.pending_report_at) return std::nullopt;
    state.baseline = std::move(snapshot);
    state.pending_loss.reset();
    return "permission_loss";
  }
  state.pending_loss = std::move(snapshot);
  state.pending_report_at = report_at;
  return std::nullopt;
}

namespace {

// The boot clock goes on while the machine is suspended, which the steady clock does not.
std::int64_t boot_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

}  // namespace

std::function<std::uint64_t()> monotonic_ms_since_now() {
  const std::int64_t start = boot_ms();
  return [start] {
    const std::int64_t ms = boot_ms() - start;
    return ms < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(ms);
  };
}

void sleep_for(std::chrono::milliseconds interval) { std::this_thread::sleep_for(interval); }

std::string permissions_changed_payload(std::string_view reason, const std::string& rows_json) {
  return fmt::format(R"({{"reason":"{}","rows":{}}})", reason, rows_json.empty() ? "[]" : rows_json);
}

void start_permission_monitor(const desktop_main::setup::Spawn& spawn, PermissionMonitorServices services) {
  if (!spawn) return;
  (void)spawn("permission-monitor", [services = std::move(services)] {
    // Named for diagnosis (the kernel keeps 15 bytes of a thread's name).
    ::pthread_setname_np(::pthread_self(), "permission-mon");
    main::permission_monitor(services);
  });
}

}  // namespace orvane::desktop_settings::commands

namespace orvane::desktop_settings::main {

void permission_monitor(const commands::PermissionMonitorServices& services) {
  commands::PermissionMonitorState state;
  while (services.keep_running()) {
    auto snapshot = commands::permission_snapshot(services.rows());
    std::string rows_json = snapshot.rows_json;
    if (auto reason = commands::permission_change_notice(state, std::move(snapshot), services.now_ms());
        reason && services.emit)
      services.emit(commands::permissions_changed_payload(*reason, rows_json));
    services.sleep(services.interval);
  }
}

}  // namespace orvane::desktop_settings::main
