#include "orvane/desktop_dictation/dictation_target.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/desktop_dictation/accessibility_access.hpp"

namespace orvane::desktop_dictation::commands {

using desktop_state::text_insertion::TargetContext;

namespace {

using Json = nlohmann::ordered_json;

std::uint64_t ms_since(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

template <class J = Json>
J optional_json(const auto& value) {
  if (!value) return nullptr;
  return *value;
}

Json target_json(const std::optional<TargetContext>& target) {
  if (!target) return nullptr;
  Json out = Json::object();
  out["appName"] = optional_json(target->app_name);
  out["bundleId"] = optional_json(target->bundle_id);
  out["processId"] = optional_json(target->process_id);
  out["platform"] = target->platform;
  return out;
}

bool frontmost_wanted() {
  if (const char* env = std::getenv("ORVANE_DICTATION_FOCUS_FRONTMOST")) {
    const std::string_view v = env;
    if (v == "true" || v == "TRUE" || v == "yes" || v == "YES" || v == "1") return true;
  }
  return base::util::exists_no_follow(base::data_dir() / focus_frontmost_marker);
}

// Appends `line` to the focus log: never through a link, never into a file that is not
// our own regular file, and never readable by anyone else.
void append_focus_line(const std::string& line) {
  if (!base::ensure_data_dir()) return;
  const std::filesystem::path path = base::data_dir() / focus_log_file;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  struct stat st {};
  const bool ours = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
  if (ours && (st.st_mode & 077) != 0) (void)::fchmod(fd, 0600);
  if (ours) (void)base::util::write_all(fd, line);
  ::close(fd);
}

}  // namespace

void capture_pending_dictation_target(platform::desktop_context::WindowProbe& probe, PendingTargetSlot& slot) {
  const auto t0 = std::chrono::steady_clock::now();
  auto target = text_insertion::target_identity(probe);
  const std::uint64_t capture_ms = ms_since(t0);
  log_dictation_focus(probe, "pending_target_captured", target, std::nullopt, fmt::format("capture_ms={}", capture_ms));
  slot.set(desktop_state::PendingDictationTarget{std::move(target), std::chrono::steady_clock::now()});
}

void log_dictation_focus(platform::desktop_context::WindowProbe& probe, std::string_view step,
                         const std::optional<TargetContext>& target,
                         std::optional<bool> main_window_hidden, std::optional<std::string_view> note) {
  Json line = Json::object();
  line["ts"] = base::timefmt::format_rfc3339_z(base::timefmt::to_utc(base::timefmt::Clock::now()));
  line["event"] = std::string(step);
  line["target"] = target_json(target);
  line["currentFrontmost"] = frontmost_wanted() ? target_json(text_insertion::target_identity(probe)) : Json(nullptr);
  line["mainWindowHidden"] = optional_json(main_window_hidden);
  line["note"] = note ? Json(std::string(*note)) : Json(nullptr);
  append_focus_line(line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");
}

FocusCapture capture_target_focus(const dictation_field::FieldRunner& runner,
                                  const std::optional<TargetContext>& target) {
  const auto t0 = std::chrono::steady_clock::now();
  FocusCapture capture = std::unexpected(text_insertion::FocusFailure{"target_missing"});
  if (target) {
    const std::optional<std::int32_t> pid = target->process_id;
    auto answer = runner.run("focus_capture", pid.value_or(0), [pid](const dictation_field::FieldAccess& access) {
      return dictation_field::capture_focus(access, pid);
    });
    if (!answer) {
      capture = std::unexpected(text_insertion::FocusFailure{"native_guard_failed"});
    } else if (!*answer) {
      const auto& d = answer->error();
      capture = std::unexpected(
          text_insertion::FocusFailure{d.reason, d.ax_error, d.initial_ax_error, d.manual_accessibility_error});
    } else {
      capture = std::move(**answer);
    }
  }
  const text_insertion::FocusFailure none{"captured"};
  const auto& failure = capture ? none : capture.error();
  nlohmann::json extra = nlohmann::json::object();
  extra["reason"] = failure.reason;
  extra["ax_error"] = optional_json<nlohmann::json>(failure.ax_error);
  extra["initial_ax_error"] = optional_json<nlohmann::json>(failure.initial_ax_error);
  extra["manual_accessibility_error"] = optional_json<nlohmann::json>(failure.manual_accessibility_error);
  base::logging::log_step("dictation_focus_capture", "dictation", ms_since(t0), std::move(extra));
  return capture;
}

bool caret_at_field_end(const dictation_field::FieldRunner& runner, const dictation_field::FocusedTarget& focus) {
  const auto answer = runner.run("focus_end_check", focus.pid, [&focus](const dictation_field::FieldAccess& access) {
    return dictation_field::check_focus_end(access, focus);
  });
  return answer && *answer;
}

void remember_own_focus(const desktop_state::Shell& shell, const RestoreServices& services) {
  std::string window = "main";
  for (const auto& label : shell.window_labels())
    if (shell.is_focused(label).value_or(false)) {
      window = label;
      break;
    }
  if (services.own_window) services.own_window->set(window);
  if (services.run_in_window) services.run_in_window(window, remember_focus_script);
}

void restore_target_focus(const RestoreServices& services,
                          const std::optional<TargetContext>& target) {
  auto& probe = *services.probe;
  if (!target) {
    log_dictation_focus(probe, "restore_target_focus_skipped", std::nullopt, std::nullopt, "no captured target");
    return;
  }
  const auto current = text_insertion::target_identity(probe);
  if (text_insertion::destination_changed(target, current, services.own_bundle_id)) {
    log_dictation_focus(probe, "restore_target_focus_skipped", target, std::nullopt, "active destination changed");
    return;
  }
  std::expected<void, text_insertion::InsertionError> restored;
  if (!target->process_id || *target->process_id < 1)
    restored = std::unexpected(
        text_insertion::InsertionError::Message{"No target process was captured before dictation."});
  else
    restored = text_insertion::focus_target_app(probe, *target, services.activation_wait);
  if (!restored) {
    spdlog::warn("could not restore focus to dictation target: {}", restored.error().text());
    log_dictation_focus(probe, "restore_target_focus_failed", target, std::nullopt, restored.error().text());
    return;
  }
  const bool own = (target->process_id && *target->process_id == ::getpid()) || target->bundle_id == services.own_bundle_id;
  if (own && services.run_in_window)
    services.run_in_window(services.own_window ? services.own_window->get() : "main", refocus_script);
  services.sleep(restore_settle);
  log_dictation_focus(probe, "restore_target_focus_ok", target, std::nullopt, std::nullopt);
}

}  // namespace orvane::desktop_dictation::commands
