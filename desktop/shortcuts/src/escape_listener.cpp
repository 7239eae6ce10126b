// Escape cancels a running dictation whatever window has the focus. It is grabbed only
// for the time of a dictation: through the native dictation key's monitor when that
// one runs (it reports Escape itself), else as a key grab through the shell, else
// through a key monitor that only listens for Escape.
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/desktop_shortcuts/shortcut_manager.hpp"

namespace orvane::desktop_shortcuts::shortcut_manager {
namespace {

using Lock = std::lock_guard<std::mutex>;

enum class EscapeMode : std::uint32_t { session = 0, carbon = 1, off = 2 };

struct EscapeListener {
  EscapeMode mode = EscapeMode::off;
  std::uint32_t hotkey_id = 0;
  std::optional<desktop_state::shortcut_manager::HotkeyMonitor> session;
  bool registered = false;
};

struct EscapeRecord {
  std::mutex mutex;
  EscapeListener listener;
};
EscapeRecord& escape_record() {
  static EscapeRecord record;
  return record;
}

// Escape itself (the settings' key code 53): the monitor for it only listens, so Escape
// still reaches the focused window.
constexpr std::int64_t escape_keycode = 53;

void log(std::string_view step, nlohmann::json extra) { base::logging::log_step(std::string(step), "", 0, std::move(extra)); }
void arm_failed(std::string_view backend, std::string_view error) {
  log("dictation_escape_arm_failed", {{"backend", std::string(backend)}, {"error", std::string(error)}});
}

bool armed() {
  auto& record = escape_record();
  const Lock held(record.mutex);
  return record.listener.mode != EscapeMode::off;
}

// The watch-only monitor, once it reported itself active within the wait.
std::optional<EscapeListener> arm_session(const ShortcutApp& app) {
  struct First {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<HotkeyMonitorReport> report;
  };
  auto first = std::make_shared<First>();
  NativeEventCallback on_event = [app](NativeKeyEvent event) {
    if (event == NativeKeyEvent::Escape) request_dictation_cancel(app, "standard-session");
  };
  NativeStatusCallback on_status = [first](const HotkeyMonitorReport& report) {
    if (report.kind == HotkeyMonitorReport::Kind::Starting) return;
    const Lock held(first->mutex);
    if (!first->report) first->report = report;
    first->changed.notify_all();
  };
  auto started = app->start_monitor ? app->start_monitor(escape_keycode, std::move(on_event), std::move(on_status))
                                    : start_hotkey_monitor(escape_keycode, std::move(on_event), std::move(on_status));
  if (!started) {
    arm_failed("standard-session", started.error().text());
    return std::nullopt;
  }
  desktop_state::shortcut_manager::HotkeyMonitor monitor = std::move(*started);
  std::optional<HotkeyMonitorReport> report;
  {
    std::unique_lock lock(first->mutex);
    first->changed.wait_until(lock, std::chrono::steady_clock::now() + app->escape_ready_wait,
                              [&] { return first->report.has_value(); });
    report = first->report;
  }
  if (report && report->kind == HotkeyMonitorReport::Kind::Active) {
    log("dictation_escape_armed", {{"backend", "standard-session"}});
    return EscapeListener{EscapeMode::session, 0, std::move(monitor), false};
  }
  monitor.stop();
  arm_failed("standard-session",
             report && report->kind == HotkeyMonitorReport::Kind::Failed ? report->message : std::string("not ready"));
  return std::nullopt;
}

// Whether the latest dictation wants Escape. Arming and release run on threads of their
// own, so a release from the previous dictation can come after the next one's arming:
// each thread settles, one at a time, on what is wanted now.
std::atomic<bool>& escape_wanted() {
  static std::atomic<bool> wanted{false};
  return wanted;
}

void settle_escape(const ShortcutApp& app) {
  static std::mutex order;
  const std::lock_guard held(order);
  if (escape_wanted().load())
    arm_escape_on_main_thread(app);
  else
    release_dictation_escape(app);
}

}  // namespace

bool native_slot_observes_escape(const ShortcutApp& app) {
  return app->manager->with([](desktop_state::shortcut_manager::ShortcutManager& manager) {
    const auto* r = manager.find(desktop_state::shortcut_manager::ShortcutSlot::Dictation);
    return r != nullptr && r->native && r->native_state == desktop_state::shortcut_manager::NativeMonitorState::Active;
  });
}

bool is_escape_hotkey(std::uint32_t id) {
  auto& record = escape_record();
  const Lock held(record.mutex);
  return record.listener.mode == EscapeMode::carbon && record.listener.hotkey_id == id;
}

bool escape_armed() { return armed(); }

void arm_dictation_escape(const ShortcutApp& app) {
  if (native_slot_observes_escape(app)) {
    log("dictation_escape_arm_skipped", {{"reason", "native_slot_observes_escape"}});
    return;
  }
  if (armed()) {
    log("dictation_escape_arm_skipped", {{"reason", "already_armed"}});
    return;
  }
  log("dictation_escape_arm_scheduled", {{"backend", "standard-carbon"}});
  escape_wanted().store(true);
  // The arming runs on a short thread of its own: the shell's grab moves itself to the
  // main thread, and the main thread never waits on the manager or for a monitor.
  if (!spawn(*app, "pellum-escape-arm", [app] { settle_escape(app); }))
    arm_failed("standard-carbon", "spawn_arm: no thread could be started");
}

void arm_escape_on_main_thread(const ShortcutApp& app) {
  if (native_slot_observes_escape(app) || armed()) return;
  std::optional<EscapeListener> result;
  auto hotkey = desktop_main::shortcut_manager::parse_hotkey("Escape");
  if (!hotkey) {
    arm_failed("standard-carbon", fmt::format("parse: {}", hotkey.error().text()));
  } else if (!app->register_hotkey) {
    arm_failed("standard-carbon", "the key grab service is not set");
  } else if (auto registered = app->register_hotkey(*hotkey); !registered) {
    arm_failed("standard-carbon", registered.error().text());
  } else {
    log("dictation_escape_armed", {{"backend", "standard-carbon"}});
    result = EscapeListener{EscapeMode::carbon, *registered, std::nullopt, true};
  }
  if (!result) result = arm_session(app);
  if (!result) return;
  auto& record = escape_record();
  std::unique_lock held(record.mutex);
  if (record.listener.mode == EscapeMode::off) {
    record.listener = std::move(*result);
    return;
  }
  held.unlock();
  // Armed by another step meanwhile: this one undoes itself.
  if (result->registered && app->unregister_hotkey) (void)app->unregister_hotkey(result->hotkey_id);
}

void release_dictation_escape(const ShortcutApp& app) {
  EscapeListener taken;
  {
    auto& record = escape_record();
    const Lock held(record.mutex);
    taken = std::exchange(record.listener, EscapeListener{});
  }
  if (taken.mode == EscapeMode::off) return;
  if (taken.registered && app->unregister_hotkey) (void)app->unregister_hotkey(taken.hotkey_id);
  // The session monitor's handle stops it as it goes.
}

void disarm_dictation_escape(const ShortcutApp& app) {
  escape_wanted().store(false);
  (void)spawn(*app, "pellum-escape-disarm", [app] { settle_escape(app); });
}

void request_dictation_cancel(const ShortcutApp& app, std::string_view backend) {
  if (!app->state || !app->state->dictation_active->load()) return;
  log("dictation_cancel_request", {{"source", "escape"}, {"backend", std::string(backend)}});
  app->state->dictation_cancelled->store(true);
  app->state->dictation_stopping->store(true);
}

}  // namespace orvane::desktop_shortcuts::shortcut_manager
