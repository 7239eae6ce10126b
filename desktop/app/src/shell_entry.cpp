// The hand-over to the window shell: the pages from the embedded front-end under its
// policy, the commands this build has bound, the managed values, the set-up once the
// loop runs, the window and run events (every quit the platform asks for through the
// graceful quit path), and the links or re-open of a later start.
#include "shell_entry.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "orvane/desktop_calendar/tray_calendar_refresh.hpp"
#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/desktop_dispatch/dispatcher.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_dispatch/task_runtime.hpp"
#include "orvane/desktop_main/main_window.hpp"
#include "orvane/desktop_main/setup.hpp"
#include "orvane/desktop_shell/shell.hpp"
#include "orvane/desktop_shell/window_state.hpp"
#include "orvane/desktop_tray/tray.hpp"
#include "orvane/desktop_updates/update_install.hpp"
#include "orvane/desktop_windows/events.hpp"
#include "orvane/platform/opener.hpp"
#include "orvane/storage/process.hpp"
#include "actions.hpp"
#include "dev_page_script.hpp"
#include "menu.hpp"
#include "rows.hpp"
#include "services.hpp"

namespace orvane::desktop_app {

using desktop_state::Shell;
using desktop_windows::main::WindowEventKind;

namespace dd = desktop_dispatch;

namespace {

WindowEventKind kind_of(desktop_shell::WindowEvent event) {
  using K = WindowEventKind;
  switch (event) {
    case desktop_shell::WindowEvent::focus_gained:
      return K::focus_gained;
    case desktop_shell::WindowEvent::focus_lost:
      return K::focus_lost;
    case desktop_shell::WindowEvent::close_requested:
      return K::close_requested;
    case desktop_shell::WindowEvent::destroyed:
      return K::destroyed;
    case desktop_shell::WindowEvent::theme_changed:
      break;
  }
  return K::theme_changed;
}

// Links given to the program (its first start or a later one) go to the links-opened
// event; a later start without any re-opens the main window.
void route_start(Shell& shell, const std::vector<std::string>& arguments, bool later,
                 const desktop_windows::main::EventServices& events) {
  auto links = desktop_windows::main::links_in_arguments(arguments);
  if (links.empty()) {
    if (!later) return;
    std::fputs("[instance] a later start re-opens the main window\n", stderr);
    desktop_windows::main::on_run_event(shell, desktop_windows::main::Reopen{}, events);
    return;
  }
  // Only the count: meeting links carry their rooms' passwords.
  std::fputs(fmt::format("[links] {} link{} opened{}\n", links.size(), links.size() == 1 ? "" : "s",
                         events.open_meeting_link ? "" : "; no meeting link opener is set")
                 .c_str(),
             stderr);
  desktop_windows::main::on_run_event(shell, desktop_windows::main::LinksOpened{std::move(links)}, events);
}

}  // namespace

std::unique_ptr<Composition> compose_program(StartedApp& app, desktop_main::setup::LoginItem* login_item,
                                             const ShellAccess& shell,
                                             std::function<desktop_dispatch::TaskRuntime*()> runtime) {
  auto program = std::make_unique<Composition>();
  program->quit = quit_services(app);
  program->setup = setup_services(app, login_item, shell, program->tray_menu);
  program->events = event_services(app, program->setup, program->quit, shell, program->tray_menu);
  program->rows.emplace(RowServices{shell, app, program->setup, program->events, std::move(runtime)});
  add_recording_setup_services(program->setup, *program->rows);
  program->menu = menu_services(app, program->setup, program->quit, shell);
  // The menu bar carries the tray's actions, so they stay reachable without a tray.
  *program->tray_menu = tray_menu_handler(*program->rows);
  program->menu.tray_action = *program->tray_menu;
  program->menu.tray_entry = [](std::string_view id) -> std::optional<desktop_state::main::EntryState> {
    const auto entry = desktop_tray::tray_entry_of(id);
    const auto handles = desktop_tray::tray_menu_handles().get();
    if (!entry || !handles) return std::nullopt;
    const desktop_tray::TrayEntryState shown = handles->entry(*entry);
    return desktop_state::main::EntryState{shown.text, shown.enabled};
  };
  // A language chosen in Settings relabels the menu bar and the tray's calendar section
  // at once, as it does the tray's own entries.
  program->setup.relabel_tray = [tray = std::move(program->setup.relabel_tray), shell, menu = &program->menu] {
    if (tray) tray();
    if (Shell* running = shell()) install_app_menu(*running, *menu);
    (void)desktop_calendar::calendar_feed::wake_calendar_watch(0);
  };
  return program;
}

int enter_shell(StartedApp&& app) {
  // Without its own file the program cannot name itself in an autostart entry.
  std::unique_ptr<desktop_main::setup::AutostartLoginItem> login_item;
  if (const auto exe = current_exe()) {
    login_item = std::make_unique<desktop_main::setup::AutostartLoginItem>(desktop_main::setup::autostart_dir(), *exe);
    write_launcher_at_first_start(app, *exe);
  }
  // The window commands and the background threads reach the shell the loop runs on: it
  // is published once the loop runs and withdrawn as soon as the loop stops, before the
  // shell is destroyed.
  std::atomic<Shell*> shell{nullptr};
  const ShellAccess shell_access = [&shell] { return shell.load(); };
  // The task runtime exists from just before the dispatcher to just after it; a task
  // that runs reaches it through here.
  dd::TaskRuntime* task_runtime = nullptr;
  // The rows' services live as long as the loop: the bodies and handlers hold them.
  const auto program =
      compose_program(app, login_item.get(), shell_access, [&task_runtime] { return task_runtime; });
  const desktop_main::setup::SetupServices& services = program->setup;
  const desktop_windows::main::EventServices& events = program->events;
  const RowServices& row_services = *program->rows;
  const desktop_tray::main::AppMenuServices& menu = program->menu;

  dd::Rows rows;
  auto webviews = std::make_shared<desktop_shell::WebviewTables>();
  desktop_shell::bind_webview_commands(rows, webviews);
  bind_program_rows(rows, row_services);

  dd::Managed managed;
  managed.manage(app.managed.state);
  managed.manage(app.managed.shortcuts);
  managed.manage(app.managed.import_selection);
  managed.manage(app.managed.mobile_watcher);
  dd::TaskRuntime runtime(desktop_shell::main_poster());
  task_runtime = &runtime;
  dd::Dispatcher dispatcher(rows, dd::Grants::built_in(), managed, runtime);

  desktop_shell::ShellOptions options;
  options.application_id = app.identifier;
  options.product_name = app.context.settings.product_name;
  options.version = app.context.settings.version;
  options.data_dir = app.data_dir;
  options.meetings_dir = app.config.output_dir;
  options.window_state_file = desktop_shell::window_state::state_path();
  options.pages = desktop_shell::embedded_page;
  options.content_security_policy = app.context.settings.content_security_policy;
  options.dispatcher = &dispatcher;
  options.opener = platform::desktop_opener(storage::process::start_opener);
  options.webviews = webviews;
  options.argv = app.args;
  options.relaunch_program = [] {
    const auto exe = current_exe();
    return exe ? desktop_updates::commands::relaunch_program(desktop_updates::commands::user_installation(), *exe)
               : std::filesystem::path();
  };
  options.icon_width = app.context.default_icon.width;
  options.icon_height = app.context.default_icon.height;
  options.icon_rgba = app.context.default_icon.rgba;
  install_dev_google_endpoints(app.identifier);
  options.page_script = dev_page_script(app.identifier);
  options.page_script_window = dev_page_script_window(app.identifier);
  options.main_page = dev_main_page(app.identifier);
  options.trace_calls = dev_call_trace(app.identifier);
  const desktop_main::setup::SetupContext context = setup_context(app);
  options.on_ready = [&](Shell& running) {
    shell.store(&running);
    install_app_menu(running, menu);
    if (auto ready = desktop_main::setup::run_setup(running, *app.managed.state, context, services); !ready) {
      std::fputs(fmt::format("pellum-app: setting up the application failed: {}\n", ready.error().text()).c_str(),
                 stderr);
      running.request_exit(1);
      return;
    }
    route_start(running, app.args, /*later=*/false, events);
  };
  options.on_window_event = [&](std::string_view label, desktop_shell::WindowEvent e) {
    Shell* running = shell.load();
    if (running == nullptr) return false;
    desktop_windows::main::WindowEvent event{kind_of(e)};
    if (event.kind == WindowEventKind::theme_changed) event.theme = running->theme();
    return desktop_windows::main::on_window_event(*running, label, event, events) ==
           desktop_windows::main::Outcome::prevent;
  };
  options.on_second_start = [&](Shell& running, std::vector<std::string> arguments) {
    route_start(running, arguments, /*later=*/true, events);
  };
  // Before the set-up has run there is nothing to stop: a platform quit ends at once.
  options.on_exit_requested = [&] {
    Shell* running = shell.load();
    return running == nullptr || desktop_windows::main::on_run_event(*running, desktop_windows::main::ExitRequested{},
                                                                     events) == desktop_windows::main::Outcome::proceed;
  };
  options.on_loop_stopped = [&] { shell.store(nullptr); };
  // The shell relaunches itself after this for the restart code, or ends the process;
  // the tasks still running get their bounded wait first.
  options.on_loop_end = [&](int code) {
    desktop_windows::main::on_exit(desktop_windows::main::Exit{code}, events);
    runtime.shut_down();
  };
  options.end_process = true;
  return desktop_shell::run(std::move(options));
}

}  // namespace orvane::desktop_app
