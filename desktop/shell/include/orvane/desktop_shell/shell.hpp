// The desktop program's window shell on GTK 3 and WebKitGTK: its one entry `run`, the
// options the program hands it, and the window events it reports. Nothing here names
// a toolkit type; the toolkit stays inside this library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/desktop_dispatch/dispatcher.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_shell/webviews.hpp"
#include "orvane/desktop_state/shell.hpp"

namespace orvane::platform {
class Opener;
}

namespace orvane::desktop_shell {

// One page of the served tree as the lookup gives it.
struct ServedPage {
  std::string body;
  std::string mime_type;
};
// The served tree: a key below the root ("index.html", "palette/index.html"), no
// leading slash; none when there is no such page.
using PageLookup = std::function<std::optional<ServedPage>(std::string_view path)>;
// The front-end built into the program, as the served tree.
std::optional<ServedPage> embedded_page(std::string_view path);

enum class WindowEvent { focus_gained, focus_lost, close_requested, destroyed, theme_changed };

struct ShellOptions {
  // "com.pellum.desktop" or the development flavour's.
  std::string application_id = "com.pellum.desktop";
  std::string product_name = "Pellum";
  std::string version;
  // Where the single-instance socket lives, and (with the meetings folder) the only
  // places a page may ask to open a file from.
  std::filesystem::path data_dir;
  std::filesystem::path meetings_dir;

  // Where the windows' places and sizes are kept (window_state.hpp); empty: nowhere, and
  // every window opens as its spec says.
  std::filesystem::path window_state_file;

  PageLookup pages;
  // Every view's content-security policy: it admits our pages' scripts by digest, so
  // any other inline script is refused.
  std::string content_security_policy;
  // Both outlive the shell. The grants default to the built-in ones.
  const desktop_dispatch::Grants* grants = nullptr;
  desktop_dispatch::Dispatcher* dispatcher = nullptr;
  // Where links and files the pages open go; none refuses every open.
  std::shared_ptr<platform::Opener> opener;

  // Called once on the main thread when the loop starts; windows are built here.
  std::function<void(desktop_state::Shell&)> on_ready;
  // A quit the platform asks for (SIGTERM, SIGINT, SIGHUP). True lets the program exit
  // with status 0 now; false cancels it, and the hook hands the quit to the graceful
  // quit path, which ends the loop itself with `Shell::request_exit`. Unset: exit.
  std::function<bool()> on_exit_requested;
  // On the main thread as soon as the loop has stopped, while the shell still exists:
  // the moment to withdraw it from other threads before it is destroyed.
  std::function<void()> on_loop_stopped;
  // Once the loop has ended, with the exit code, before any relaunch (the Coach is
  // stopped here); the shell still exists.
  std::function<void(int code)> on_loop_end;
  // The program's own run: after `on_loop_end` the process ends with the code through
  // `end_process`, never destroying what its threads may still be using. Unset, `run`
  // returns (a test's shell).
  bool end_process = false;
  // A second start of the program handed its arguments here (on the main thread).
  // Unset: the application is brought to the front.
  std::function<void(desktop_state::Shell&, std::vector<std::string> arguments)> on_second_start;
  // Every window event, on the main thread. For close_requested, true keeps the window.
  std::function<bool(std::string_view label, WindowEvent event)> on_window_event;
  // The liveness records the web-view commands share; made here when none.
  std::shared_ptr<WebviewTables> webviews;
  // The program's own arguments, for the relaunch after a restart request.
  std::vector<std::string> argv;
  // The program the relaunch runs (an installed update's); the running one when unset
  // or empty.
  std::function<std::filesystem::path()> relaunch_program;
  // Every window's icon: RGBA rows, offered to the window manager at each usual size.
  // None when empty.
  std::uint32_t icon_width = 0;
  std::uint32_t icon_height = 0;
  std::string icon_rgba;
  // The development build's test hook: the body of an async function run once in the
  // window `page_script_window` when its page has first loaded, through the page's own
  // bridge; its value goes to standard error as "[page-script] {json}". Empty: nothing
  // runs.
  std::string page_script;
  std::string page_script_window = "main";
  // The development build's other test hook: the page the window "main" shows in place
  // of its own (still one of its grants' pages). Empty: its own.
  std::string main_page;
  // The development build's call trace: each answer a page gets writes
  // "[call] {window} {command} ok" (or "error: {answer}") to standard error, so a test
  // that opens a window as a user does sees that its page reached the program.
  bool trace_calls = false;
};

// Runs the shell on the calling (main) thread until an exit is granted, then returns
// the exit status. In order: takes the single-instance socket in the data directory
// (a second start forwards its arguments to the first and returns 0 at once; 101 when
// neither can be done), selects X11 when DISPLAY is set, starts GTK (101 when it
// cannot), routes SIGTERM, SIGINT and SIGHUP to `on_exit_requested`, calls `on_ready`
// from the loop, and runs GLib's default context. `Shell::request_exit(code)` ends the
// loop with `code` without asking the hook; `on_loop_stopped` is then called, the
// main-loop queue closed (later jobs are dropped) and `on_loop_end` called. For
// `desktop_state::restart_exit_code` the socket is released first and the program
// executes itself again (/proc/self/exe with `argv`); 1 when that fails (through
// `end_process` with it), 0 without `argv`. Otherwise, with `end_process`, the socket is released and the process ends;
// without it the windows are destroyed and `run` returns. The `desktop_state::Shell`
// handed to the hooks lives only while `run` does.
int run(ShellOptions options);

// Ends the process with `code` once the late threads had their wait
// (base/util/late_threads.hpp) and the logs and standard streams are flushed, running
// the `std::at_quick_exit` handlers and no destructor.
[[noreturn]] void end_process(int code);

// Runs `job` on the main thread, after what is queued there: the poster for the task
// runtime and the native-call runner. Usable before `run` starts; jobs wait for it.
void post_to_main(std::move_only_function<void()> job);
std::function<void(std::move_only_function<void()>)> main_poster();

// Runs `script`, one of our own, in the page of the window `label` of the shell `run`
// hands its hooks (the dictation's refocus of a field in our own window). Main thread.
// Another shell, or no such window: why not.
desktop_state::ShellResult run_in_window(desktop_state::Shell& shell, std::string_view label, std::string script);

}  // namespace orvane::desktop_shell
