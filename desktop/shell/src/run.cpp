// The shell's entry: single instance, toolkit, signals, the loop, and the relaunch.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <linux/close_range.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "app_icon.hpp"
#include "main_queue.hpp"
#include "orvane/base/diag.hpp"
#include "orvane/base/util/late_threads.hpp"
#include "orvane/desktop_shell/early_quit.hpp"
#include "orvane/desktop_shell/shell.hpp"
#include "orvane/desktop_shell/single_instance.hpp"
#include "window_shell.hpp"

namespace orvane::desktop_shell {

namespace {

struct Loop {
  WindowShell* shell = nullptr;
  const ShellOptions* options = nullptr;
};

gboolean on_quit_signal(gpointer data) {
  auto* loop = static_cast<Loop*>(data);
  // The platform's quit: the program may cancel it and stop a recording first.
  if (!loop->options->on_exit_requested || loop->options->on_exit_requested()) loop->shell->request_exit(0);
  return G_SOURCE_CONTINUE;
}

// Set by a quit signal that came before the loop's sources existed.
volatile std::sig_atomic_t early_quit = 0;

extern "C" void note_early_quit(int) { early_quit = 1; }

gboolean on_early_quit(gpointer data) {
  on_quit_signal(data);
  return G_SOURCE_REMOVE;
}

}  // namespace

void keep_early_quit_signals() {
  struct sigaction action {};
  action.sa_handler = note_early_quit;
  // Start-up's reads and writes carry on through the signal.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

void post_to_main(std::move_only_function<void()> job) { MainQueue::instance().push(std::move(job)); }

std::function<void(std::move_only_function<void()>)> main_poster() {
  return [](std::move_only_function<void()> job) { MainQueue::instance().push(std::move(job)); };
}

desktop_state::ShellResult run_in_window(desktop_state::Shell& shell, std::string_view label, std::string script) {
  auto* ours = dynamic_cast<WindowShell*>(&shell);
  if (ours == nullptr) return desktop_state::desktop_error("scripts are not available in this shell");
  return ours->evaluate(label, std::move(script));
}

int run(ShellOptions options) {
  auto log = base::diag::logger("orvane_desktop::shell");
  // Created before anything could be forwarded to it; the acceptor thread only posts.
  std::unique_ptr<InstanceSocket> instance;
  WindowShell* shell_for_starts = nullptr;
  // Starts that arrive while this one is still starting wait for the shell (main
  // thread only): a link handed over then must not be lost.
  std::vector<std::vector<std::string>> early_starts;
  const auto hand_over = [&options, &shell_for_starts](std::vector<std::string> arguments) {
    if (options.on_second_start)
      options.on_second_start(*shell_for_starts, std::move(arguments));
    else
      shell_for_starts->show_application();
  };
  if (!options.data_dir.empty()) {
    auto taken = InstanceSocket::take(options.data_dir, options.argv, [&](auto arguments) {
      MainQueue::instance().push([&, arguments = std::move(arguments)]() mutable {
        if (shell_for_starts == nullptr)
          early_starts.push_back(std::move(arguments));
        else
          hand_over(std::move(arguments));
      });
    });
    if (!taken) {
      std::fprintf(stderr, "pellum-app: %s\n", taken.error().text().c_str());
      return 101;
    }
    if (!*taken) return 0;  // handed to the running program
    instance = std::move(*taken);
  }

  // Positions, keep-above and key grabs need X11; XWayland gives it under Wayland too.
  if (const char* display = std::getenv("DISPLAY"); display != nullptr && *display != '\0')
    ::setenv("GDK_BACKEND", "x11", 1);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "pellum-app: the display could not be opened\n");
    return 101;
  }
  set_window_icon(options.icon_width, options.icon_height, options.icon_rgba);

  auto webviews = options.webviews ? options.webviews : std::make_shared<WebviewTables>();
  WindowShell shell(options, webviews);
  GMainLoop* loop = g_main_loop_new(g_main_context_default(), FALSE);
  shell.set_exit_handler([loop] { g_main_loop_quit(loop); });
  Loop state{&shell, &options};
  const guint signals[] = {g_unix_signal_add(SIGTERM, on_quit_signal, &state),
                           g_unix_signal_add(SIGINT, on_quit_signal, &state),
                           g_unix_signal_add(SIGHUP, on_quit_signal, &state)};
  // The sources now own the signals; one that came before them is a quit as the loop runs.
  if (early_quit != 0) g_idle_add(on_early_quit, &state);
  MainQueue::instance().push([&] {
    shell_for_starts = &shell;
    if (options.on_ready) options.on_ready(shell);
    for (auto& arguments : early_starts) hand_over(std::move(arguments));
    early_starts.clear();
  });
  g_main_loop_run(loop);
  shell_for_starts = nullptr;
  shell.keep_window_states();
  // The tasks waiting on an open question end with "cancelled" before the runtime's
  // end waits for them.
  shell.cancel_open_questions();
  if (options.on_loop_stopped) options.on_loop_stopped();
  for (const guint id : signals) g_source_remove(id);
  const int code = shell.exit_code().value_or(0);
  g_main_loop_unref(loop);
  MainQueue::instance().close();
  // The shell still exists here: a background thread that took it before it was
  // withdrawn may still be in a call on it.
  if (options.on_loop_end) options.on_loop_end(code);

  if (code == desktop_state::restart_exit_code) {
    // The socket goes first: the new copy must become the first start, not forward to us.
    if (instance) instance->release();
    if (options.argv.empty()) return 0;
    std::vector<char*> argv;
    for (auto& a : options.argv) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string program = "/proc/self/exe";
    if (options.relaunch_program)
      if (auto next = options.relaunch_program(); !next.empty()) program = next.string();
    // Nothing of ours is destroyed before the new image replaces this one, and it starts
    // holding none of our descriptors: helpers reading our pipes see their end.
    (void)::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execv(program.c_str(), argv.data());
    log->error("could not start the program again: {}", std::strerror(errno));
    if (options.end_process) end_process(1);
    return 1;
  }
  if (options.end_process) {
    if (instance) instance->release();
    shell.close();
    end_process(code);
  }
  return code;
}

[[noreturn]] void end_process(int code) {
  // Threads still in a job (a watcher's pass, a file read) would meet destroyed objects
  // if the windows, the program's services and the statics were torn down under them:
  // the process ends without destroying anything, once what it wrote is out and the
  // late threads (a webhook delivery on its schedule) had the wait their tickets allow.
  (void)base::util::late_threads::settle();
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
  std::fflush(nullptr);
  std::quick_exit(code);
}

}  // namespace orvane::desktop_shell
