// The settings, shell and window commands over the login item, the opener's checks,
// the settings file, the application state and capture's permission rows.
#include "orvane/desktop_settings/settings_rows.hpp"

#include <fmt/format.h>

#include <array>

#include "orvane/base/logging.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_calls/call_capture.hpp"
#include "orvane/desktop_main/main_window.hpp"
#include "orvane/desktop_main/setting_values.hpp"
#include "orvane/desktop_recording/recording_pill.hpp"
#include "orvane/desktop_setup/vault_setup.hpp"
#include "orvane/desktop_state/links.hpp"
#include "orvane/jobs/queue.hpp"
#include "orvane/platform/opener.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::desktop_settings::commands {

namespace {

namespace dd = desktop_dispatch;
namespace fs = std::filesystem;

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : " ") + p;
  return out;
}

// A command's outcome as the page reads it: the error's sentence.
template <class T>
std::expected<T, std::string> as_text(std::expected<T, SettingsError> result) {
  if (!result) return std::unexpected(result.error().text());
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*result);
}

}  // namespace

std::expected<void, SettingsError> set_autostart(desktop_main::setup::LoginItem* login_item, bool enabled) {
  if (login_item == nullptr) return std::unexpected(SettingsError::NoLoginItem{});
  auto done = enabled ? login_item->enable() : login_item->disable();
  if (!done) return std::unexpected(std::move(done.error()));
  return {};
}

std::expected<void, SettingsError> open_file(platform::Opener* opener, const fs::path& path,
                                             const std::vector<fs::path>& roots) {
  auto allowed = desktop_state::openable_path(path, roots);
  if (!allowed) return std::unexpected(SettingsError::NotOpenable{path, allowed.error().text()});
  if (opener == nullptr) return std::unexpected(SettingsError::NoOpener{});
  if (auto opened = opener->open(allowed->string()); !opened)
    return std::unexpected(SettingsError::Open{std::move(opened.error())});
  return {};
}

std::expected<void, SettingsError> set_recording_pill_settings(desktop_state::Shell* shell,
                                                               const desktop_state::Settings& file,
                                                               const desktop_main::commands::PillSettings& settings) {
  // Strictly: a lenient load of a malformed file would save the defaults over it.
  auto config = file.load_strict();
  if (!config) return std::unexpected(SettingsError::Load{std::move(config.error())});
  config->ui.recording_pill = settings.pill;
  config->live_transcript.recording_sidecar = settings.live;
  if (auto saved = config->save_to(file.path()); !saved) return std::unexpected(std::move(saved.error()));
  if (!settings.pill && shell != nullptr)
    desktop_recording::commands::close_recording_pill(*shell, desktop_recording::commands::recording_pill_state());
  return {};
}

std::expected<std::string, SettingsError> vault_unlink(const desktop_state::Settings& settings) {
  // Strictly: a lenient load of a malformed file would save the defaults over it.
  auto config = settings.load_strict();
  if (!config) return std::unexpected(SettingsError::Load{std::move(config.error())});
  if (!config->vault.enabled) return std::string("Vault is not configured.");
  const std::string was = config->vault.path.string();
  config->vault.enabled = false;
  config->vault.path.clear();
  config->vault.strategy = "auto";
  if (auto saved = config->save_to(settings.path()); !saved)
    return std::unexpected(SettingsError::Save{std::move(saved.error())});
  return fmt::format("Vault unlinked (was: {})", was);
}

desktop_main::commands::ShortcutSettings global_hotkey_settings(const desktop_state::AppState& state) {
  desktop_main::commands::ShortcutSettings s;
  s.enabled = state.global_hotkey_enabled->load();
  s.shortcut = state.global_hotkey_shortcut->get();
  s.choices = desktop_main::commands::shortcut_choices(desktop_main::commands::recording_hotkey_choices);
  return s;
}

const json::Record<RestartSafety>& RestartSafety::json_record() {
  using R = RestartSafety;
  static const json::Record<R> r{"RestartSafety",
                                 {json::required("status", &R::status), json::required("canRestart", &R::can_restart),
                                  json::required("requiresConfirmation", &R::requires_confirmation),
                                  json::required("blockers", &R::blockers),
                                  json::required("confirmations", &R::confirmations),
                                  json::required("detail", &R::detail)}};
  return r;
}

RestartSafety restart_blocker(const ActiveWork& work) {
  RestartSafety s;
  if (work.native_call_capture_recording)
    s.blockers.emplace_back("Native call capture is recording. Stop the capture before restarting.");
  else if (work.recording_active)
    s.blockers.emplace_back("A recording is active. Stop it before restarting.");
  if (work.recording_starting)
    s.blockers.emplace_back("A recording is starting. Wait for it to settle before restarting.");
  if (work.processing)
    s.blockers.emplace_back("A recording is processing. Wait until processing finishes before restarting.");
  if (work.live_transcript_active) s.blockers.emplace_back("Live transcript is active. Stop it before restarting.");
  if (work.dictation_active) s.blockers.emplace_back("Dictation is active. Stop dictation before restarting.");
  if (work.update_installing)
    s.blockers.emplace_back("An update install is running. Let it finish before restarting.");
  if (work.assistant_session)
    s.confirmations.push_back(
        fmt::format("Recall/assistant session '{}' will close when Pellum restarts.", *work.assistant_session));
  if (!s.blockers.empty()) {
    s.status = "blocked";
    s.can_restart = false;
    s.detail = joined(s.blockers);
  } else if (!s.confirmations.empty()) {
    s.status = "confirmation_required";
    s.requires_confirmation = true;
    s.detail = joined(s.confirmations);
  } else {
    s.status = "allowed";
    s.detail = "Pellum is idle and can restart now.";
  }
  return s;
}

ActiveWork active_work_summary(const desktop_state::AppState& state) {
  ActiveWork w;
  const bool processing_file = storage::pid::read_processing_status().processing;
  const bool queued = jobs::active_job_count() > 0;
  w.processing = state.processing_active->load() || processing_file || queued;
  // A recorder another Pellum process owns counts while nothing is processing.
  w.recording_active =
      state.recording_active->load() || (!w.processing && desktop_main::commands::live_recording_owner());
  w.recording_starting = state.recording_starting->load();
  w.live_transcript_active = state.live_transcript_active->load();
  w.dictation_active = state.dictation_active->load();
  w.update_installing = state.update_installing->load(std::memory_order_acquire);
  // A call recorded through the recorder helper publishes its health while it runs.
  w.native_call_capture_recording = w.recording_active && state.call_capture_health->get().has_value();
  if (state.terminal_sessions->with([](const auto& sessions) { return sessions.contains("assistant"); }))
    w.assistant_session = "assistant";
  return w;
}

std::expected<void, SettingsError> restart_for_permission(const ActiveWork& work, std::optional<bool> confirm_assistant,
                                                          const std::function<void()>& restart) {
  RestartSafety safety = restart_blocker(work);
  if (!safety.blockers.empty()) return std::unexpected(SettingsError::RestartBlocked{std::move(safety.blockers)});
  if (safety.requires_confirmation && confirm_assistant != true)
    return std::unexpected(SettingsError::RestartNeedsConfirmation{});
  if (!restart) return std::unexpected(SettingsError::NoRestartService{});
  restart();
  return {};
}

std::expected<nlohmann::json, UserError> permission_rows_tree(desktop_main::commands::BoundedInventory& inventory,
                                                              const std::function<nlohmann::ordered_json()>& rows) {
  auto checked = inventory.run([&]() -> std::expected<nlohmann::json, std::string> {
    // Through text: a converted ordered value would keep its declared key order.
    try {
      return nlohmann::json::parse(json::dump(rows()));
    } catch (const nlohmann::json::exception& e) {
      return std::unexpected(fmt::format("Permission checks could not be encoded: {}", e.what()));
    }
  });
  if (checked && *checked) return std::move(**checked);
  const std::string failure = checked ? checked->error() : checked.error().text();
  // A read asked while one runs is refused, but nothing failed: a step line, not an error.
  if (!checked && std::holds_alternative<desktop_main::commands::InventoryError::Busy>(checked.error().value)) {
    base::logging::log_step("permissions.check_busy", "", 0, {{"detail", failure}});
    return std::unexpected(UserError::make("permissions.check_failed", std::nullopt, "check " + failure));
  }
  return std::unexpected(desktop_calls::commands::permissions_user_error("check " + failure));
}

void bind_settings_rows(dd::Rows& rows, SettingsRowServices services) {
  rows.bind("cmd_set_autostart", dd::command(dd::key<bool>("enabled"), [login_item = services.login_item](bool on) {
              return as_text(set_autostart(login_item, on));
            }));
  rows.bind("cmd_restart_for_permission",
            dd::command(dd::optional_key<bool>("confirmAssistant"),
                        [work = services.active_work, restart = services.restart](std::optional<bool> confirm) {
                          return as_text(restart_for_permission(work ? work() : ActiveWork{}, confirm, restart));
                        }));
  rows.bind("cmd_open_file", dd::command(dd::key<std::string>("path"),
                                         [opener = services.opener, roots = services.open_roots](const std::string& p) {
                                           return as_text(open_file(opener ? opener() : nullptr, p,
                                                                    roots ? roots() : std::vector<fs::path>{}));
                                         }));
  rows.bind("cmd_open_meeting_url",
            dd::command(dd::key<std::string>("url"), [opener = services.opener](const std::string& url) {
              return desktop_state::open_link(opener ? opener() : nullptr, url);
            }));
  rows.bind("cmd_set_recording_pill_settings",
            dd::command(dd::key<desktop_main::commands::PillSettings>("settings"),
                        [shell = services.shell,
                         file = services.settings](const desktop_main::commands::PillSettings& settings) {
                          return as_text(set_recording_pill_settings(shell ? shell() : nullptr, *file, settings));
                        }));
  rows.bind("cmd_global_hotkey_settings", dd::command(dd::state<desktop_state::AppState>(),
                                                      [](const std::shared_ptr<desktop_state::AppState>& state) {
                                                        return global_hotkey_settings(*state);
                                                      }));
  rows.bind("cmd_vault_unlink",
            dd::command([settings = services.settings] { return as_text(vault_unlink(*settings)); }));
  desktop_setup::commands::bind_vault_setup_rows(rows, services.settings);
  // A task: the rows read the session and the display, on the blocking pool.
  static desktop_main::commands::BoundedInventory permission_checks("Permission checks");
  rows.bind("cmd_macos_permission_rows", dd::command([rows_of = services.permission_rows, runtime = services.runtime] {
              dd::TaskRuntime* pool = runtime ? runtime() : nullptr;
              if (pool == nullptr) return permission_rows_tree(permission_checks, rows_of);
              return pool->blocking([&rows_of] { return permission_rows_tree(permission_checks, rows_of); }).get();
            }));
}

}  // namespace orvane::desktop_settings::commands
