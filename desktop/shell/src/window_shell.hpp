// The GTK/WebKit implementation of `desktop_state::Shell`: windows by label, each with its
// own web view, content manager, page script and message handler; the page bridge;
// events to the pages; the web views' recovery. Built and used on the main thread;
// the `Shell` calls may come from any thread and are moved onto it.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "orvane/desktop_shell/shell.hpp"
#include "orvane/desktop_shell/webviews.hpp"
#include "orvane/desktop_state/shell.hpp"

// GTK's own declaration, so this header needs no GTK header.
typedef struct _GtkWindow GtkWindow;

namespace orvane::desktop_shell {

class GlobalKeys;
class KeptWindows;
class MenuBar;
class TrayIndicator;

class WindowShell final : public desktop_state::Shell {
 public:
  // On the main thread, GTK started. `options` outlives the shell.
  WindowShell(const ShellOptions& options, std::shared_ptr<WebviewTables> webviews);
  ~WindowShell() override;
  WindowShell(const WindowShell&) = delete;
  WindowShell& operator=(const WindowShell&) = delete;

  desktop_state::ShellResult create_window(const desktop_state::WindowSpec& spec) override;
  bool has_window(std::string_view label) const override;
  void show_application() override;
  desktop_state::ShellResult show_window(std::string_view label) override;
  desktop_state::ShellResult show_window_inactive(std::string_view label) override;
  desktop_state::ShellResult hide_window(std::string_view label) override;
  desktop_state::ShellResult focus_window(std::string_view label) override;
  desktop_state::ShellResult unminimize_window(std::string_view label) override;
  desktop_state::ShellResult center_window(std::string_view label) override;
  desktop_state::ShellResult close_window(std::string_view label) override;
  std::expected<bool, desktop_state::DesktopError> is_minimized(std::string_view label) const override;
  std::expected<bool, desktop_state::DesktopError> is_on_a_monitor(std::string_view label) const override;
  std::optional<desktop_state::MonitorArea> monitor_of(std::string_view label) const override;
  std::optional<std::string> theme() const override;
  desktop_state::ShellResult emit(std::string_view event, std::string_view payload_json,
                                  std::optional<std::string_view> target = std::nullopt) override;
  void post_to_main(std::function<void()> job) override;
  desktop_state::ShellResult post_to_main_after(std::chrono::milliseconds delay, std::function<void()> job) override;
  void request_exit(int code) override;

  // ---- The tray ----
  // A StatusNotifier item (tray.hpp); no tooltip on Linux, so `set_tray_tooltip` keeps
  // the interface's answer.
  desktop_state::ShellResult create_tray(const desktop_state::TraySpec& spec) override;
  bool has_tray(std::string_view id) const override;
  desktop_state::ShellResult set_tray_icon(std::string_view id, const desktop_state::TrayImage& icon,
                                           bool template_image) override;
  desktop_state::ShellResult set_tray_title(std::string_view id, std::string_view title) override;
  desktop_state::ShellResult set_tray_menu(std::string_view id,
                                           const std::vector<desktop_state::TrayMenuEntry>& menu) override;
  desktop_state::ShellResult set_tray_entry(std::string_view id, std::string_view entry, std::string_view text,
                                            bool enabled) override;

  // ---- The application menu bar ----

  desktop_state::ShellResult set_app_menu(const desktop_state::main::AppMenu& menu,
                                          std::function<void(std::string_view)> on_item,
                                          std::function<void()> on_open) override;
  desktop_state::ShellResult set_app_menu_entry(std::string_view id, std::string_view label, bool enabled) override;
  std::vector<std::string> window_labels() const override;
  desktop_state::ShellResult open_link(std::string_view target) override;
  desktop_state::ShellResult open_folder(const std::filesystem::path& folder) override;

 private:
  // The main window's bar (menu_bar.cpp): its content box, keys and items.
  std::unique_ptr<MenuBar> menu_bar_;

 public:

  // ---- Window geometry, work area and zoom ----
  // Physical pixels: GDK's logical ones times each monitor's scale.
  desktop_state::ShellResult set_window_position(std::string_view label, int x, int y) override;
  std::optional<desktop_state::MonitorArea> monitor_at(int x, int y) const override;
  std::optional<desktop_state::MonitorArea> primary_monitor() const override;
  std::optional<desktop_state::MonitorArea> work_area() const override;

  desktop_state::ShellResult set_inner_size(std::string_view label, int width, int height) override;
  std::expected<desktop_state::PhysicalPosition, desktop_state::DesktopError> outer_position(
      std::string_view label) const override;
  desktop_state::ShellResult set_position(std::string_view label, int x, int y) override;
  std::optional<desktop_state::MonitorArea> work_area_of(std::string_view label) const override;
  std::expected<bool, desktop_state::DesktopError> is_visible(std::string_view label) const override;
  std::expected<bool, desktop_state::DesktopError> is_fullscreen(std::string_view label) const override;
  std::expected<desktop_state::PhysicalSize, desktop_state::DesktopError> inner_size(
      std::string_view label) const override;
  std::vector<desktop_state::DisplayArea> displays() const override;
  std::optional<desktop_state::PhysicalPosition> pointer_position() const override;
  std::expected<desktop_state::PhysicalSize, desktop_state::DesktopError> outer_size(
      std::string_view label) const override;
  desktop_state::ShellResult set_keep_above(std::string_view label, bool above) override;
  // Runs `step` on the main thread, waiting for it, with the GtkWindow of `label` (null
  // when there is none).
  desktop_state::ShellResult with_toplevel(std::string_view label,
                                           std::function<desktop_state::ShellResult(void* gtk_window)> step) const;

  // ---- Message windows ----
  desktop_state::ShellResult show_message(std::string_view title,
                                          std::string_view body) override;  // message_window.cpp
  desktop_state::ShellResult close_message(std::string_view title) override;  // message_window.cpp
  desktop_state::ShellResult ask_ok_cancel(std::string_view title, std::string_view message,
                                           std::function<void(bool ok)> answered) override;  // message_window.cpp
  std::expected<bool, desktop_state::DesktopError> is_focused(
      std::string_view label) const override;  // message_window.cpp
  desktop_state::ShellResult choose_files(
      std::string_view title, const std::vector<desktop_state::FileFilter>& filters,
      std::function<void(std::vector<desktop_state::PickedFile>)> answered) override;  // file_chooser.cpp
  // Answers every question and file chooser still open as cancelled and closes it: a
  // task waits on each, and a quit must not wait for the user. Main thread, once the
  // loop has stopped.
  void cancel_open_questions();
  // The windows, their web processes and the tray item (its icons with it) go, while the
  // shell itself stays for threads still holding it: what a process that ends without
  // destroying the shell does last. Main thread, once the loop has stopped; the
  // destructor does it when nobody did.
  void close();

  // ---- Page editing and the focused element ----
  std::expected<std::optional<FocusedElement>, desktop_state::DesktopError> focused_element()
      const override;  // focus.cpp

  // ---- Global shortcuts (hotkeys.cpp): X key grabs on the root window ----
  desktop_state::ShellResult register_hotkey(std::uint32_t id, std::uint32_t modifiers,
                                             std::string_view keysym) override;
  desktop_state::ShellResult unregister_hotkey(std::uint32_t id) override;
  void set_hotkey_handler(std::function<void(std::uint32_t id, bool pressed)> handler) override;

  // Writes the windows' states as they stand and follows them no more, so the windows a
  // quit takes down keep the places they had. Main thread, once the loop has stopped.
  void keep_window_states();

  // The exit code once an exit was requested; `on_exit` runs once, on the main thread.
  std::optional<int> exit_code() const;
  void set_exit_handler(std::function<void()> on_exit) { on_exit_ = std::move(on_exit); }

  // The liveness probe of the window "main" (focus gained): a page that has finished
  // loading is asked to answer; one that has not after `delay` is asked again, and one
  // that has answered neither once `patience` has passed too, with no load started
  // meanwhile, is recovered. A page still loading is not asked. A page only busy (a
  // loaded machine, Settings drawing itself) answers late: reloaded, it lost the place
  // the user had reached and what it showed there.
  void probe_main(std::chrono::milliseconds delay = std::chrono::seconds(3),
                  std::chrono::milliseconds patience = std::chrono::seconds(20));
  // Whether the window's page has finished loading (the probe's condition). Main thread.
  bool page_loaded(std::string_view label) const;
  // Reloads the view when the reload limit allows, marking it recovered; writes
  // "[pellum] web view '{}' {}; reload allowed: {}" to standard error either way.
  void recover_webview(std::string_view label, std::string_view reason);
  // Ends the view's web process as a crash would (tests and the bench).
  desktop_state::ShellResult terminate_web_process(std::string_view label);
  // Runs `script` in the page (the bench's raw path). Main thread.
  desktop_state::ShellResult evaluate(std::string_view label, std::string script);
  // Runs `script` in the page and hands `done` its value as JSON ("null" for undefined),
  // or the script's exception: tests and the bench read the page with it. Main thread.
  desktop_state::ShellResult evaluate_value(std::string_view label, std::string script,
                                            std::function<void(std::expected<std::string, std::string>)> done);
  // Writes the view's visible area to `png` and then calls `done` (tests' screenshots).
  // Main thread.
  desktop_state::ShellResult snapshot(std::string_view label, std::filesystem::path png,
                                      std::function<void(desktop_state::ShellResult)> done);
  // Adds `script` to the window's scripts run at document start, from its next load on,
  // before the page's own (tests watch a page from its first line). Main thread.
  desktop_state::ShellResult add_start_script(std::string_view label, std::string script);
  // Reloads the page without counting it as a recovery (tests). Main thread.
  desktop_state::ShellResult reload(std::string_view label);
  // Registers a script message handler `name` in the window that replies with what it
  // was sent: the bench's raw round trip beside the bridge's.
  desktop_state::ShellResult add_echo_handler(std::string_view label, std::string_view name);
  // Reloads counted by recovery, per label (tests).
  int reloads(std::string_view label) const;
  // Whether the window's view may composite on the GPU: not where there is none (tests).
  bool gpu_compositing(std::string_view label) const;

  struct Window;

 private:
  template <class F>
  auto on_main(F f) const -> decltype(f());

  void handle_message(Window& window, std::string text, std::function<void(std::string)> reply);
  // The options' page script, once, in "main" after its first load.
  void run_page_script(Window& window);
  // dialog.message, dialog.open, dialog.save: shown without a nested loop, answered
  // from their response.
  void open_dialog(Window& window, std::string_view name, const nlohmann::json& args,
                   std::function<void(std::string)> reply);
  desktop_dispatch::Answer run_operation(Window& window, std::string_view name, const nlohmann::json& args);
  desktop_state::ShellResult deliver(std::string_view event, const std::string& payload,
                                     std::optional<std::string_view> target);
  Window* find(std::string_view label) const;
  void forget(std::string_view label);
  friend struct Signals;
  // An open question's cancel, kept until it is answered (main thread). Returns its key.
  std::uint64_t hold_question(std::function<void()> cancel);
  void drop_question(std::uint64_t key);

  const ShellOptions& options_;
  const desktop_dispatch::Grants& grants_;
  std::shared_ptr<WebviewTables> webviews_;
  std::string key_;
  std::string policy_;
  void* context_ = nullptr;                                              // WebKitWebContext
  unsigned umask_before_ = 022;                                          // restored at the end
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;  // main thread only
  bool page_script_run_ = false;                                         // main thread only
  // The labels as other threads may read them (events to one window are checked here).
  mutable std::mutex labels_mutex_;
  std::set<std::string, std::less<>> labels_;
  mutable std::mutex exit_mutex_;
  std::optional<int> exit_code_;
  std::function<void()> on_exit_;
  std::map<std::string, int, std::less<>> reloads_;
  std::optional<std::string> software_;                // why the views render in software
  std::map<std::string, int, std::less<>> ended_;       // unexpected ends per label, main thread
  std::map<std::uint64_t, std::function<void()>> open_questions_;  // main thread only
  std::uint64_t next_question_ = 0;                                  // main thread only
  // The shown message window (a GtkWidget), null when none is; read and written on the
  // main thread only, shared so a queued step or the window's own handler outliving the
  // shell finds it.
  std::shared_ptr<void*> message_ = std::make_shared<void*>(nullptr);
  unsigned long theme_handlers_[2] = {0, 0};
  std::shared_ptr<TrayIndicator> tray_;  // main thread only
  // The windows' remembered states; none when the options name no file. Main thread.
  std::unique_ptr<KeptWindows> kept_;
  // Made on the first grab, main thread only; the handler is shared with it.
  std::unique_ptr<GlobalKeys> keys_;
  std::shared_ptr<std::function<void(std::uint32_t, bool)>> hotkey_handler_ =
      std::make_shared<std::function<void(std::uint32_t, bool)>>();
  std::shared_ptr<std::mutex> hotkey_handler_mutex_ = std::make_shared<std::mutex>();
  // Queued jobs that outlive the shell find this gone and do nothing.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  // Set while the destructor takes the windows down: their focus changes then are not
  // the user's, and a hook acting on them would reach windows being destroyed.
  bool closing_ = false;
};

// Whether `window` has the keyboard: GTK's active window, or, while a key grab (the
// dictation shortcut's press) makes GTK count it as having lost the focus, the window
// that still holds the X input focus. Main thread only.
bool has_keyboard(GtkWindow* window);

}  // namespace orvane::desktop_shell
