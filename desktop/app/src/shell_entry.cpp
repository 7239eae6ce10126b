// The hand-over to the window shell: the pages from the embedded front-end under its
// policy, the commands this build has bound, the managed values, the set-up once the
// loop runs, and every quit the platform asks for through the graceful quit path.
#include "shell_entry.hpp"

#include <cstdio>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "orvane/desktop/main_window.hpp"
#include "orvane/desktop/setup.hpp"
#include "orvane/desktop_assets/serve.hpp"
#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/desktop_dispatch/dispatcher.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_dispatch/task_runtime.hpp"
#include "orvane/desktop_shell/shell.hpp"
#include "orvane/platform/opener.hpp"
#include "services.hpp"

namespace orvane::desktop_app {

namespace dd = desktop_dispatch;

namespace {

std::optional<desktop_shell::ServedPage> serve_page(std::string_view path) {
  auto asset = desktop_assets::serve(path);
  if (!asset) return std::nullopt;
  return desktop_shell::ServedPage{std::move(asset->body), std::move(asset->mime_type)};
}

}  // namespace

int enter_shell(StartedApp&& app) {
  const desktop::commands::QuitServices quit = quit_services(app);
  // Without its own file the program cannot name itself in an autostart entry.
  std::unique_ptr<desktop::setup::AutostartLoginItem> login_item;
  if (const auto exe = current_exe())
    login_item = std::make_unique<desktop::setup::AutostartLoginItem>(desktop::setup::autostart_dir(), *exe);
  const desktop::setup::SetupServices services = setup_services(app, login_item.get());

  // The window commands reach the shell the loop runs on; it exists once the loop does.
  desktop::Shell* shell = nullptr;
  dd::Rows rows;
  auto webviews = std::make_shared<desktop_shell::WebviewTables>();
  desktop_shell::bind_webview_commands(rows, webviews);
  rows.bind("cmd_show_main_window", dd::command([&] {
              if (shell) desktop::commands::show_main_window(*shell, services.main_window);
            }));
  rows.bind("cmd_close_meeting_prompt", dd::command([&] {
              if (shell) desktop::commands::close_meeting_prompt_window(*shell);
            }));

  dd::Managed managed;
  managed.manage(app.managed.state);
  managed.manage(app.managed.shortcuts);
  managed.manage(app.managed.import_selection);
  managed.manage(app.managed.mobile_watcher);
  dd::TaskRuntime runtime(desktop_shell::main_poster());
  dd::Dispatcher dispatcher(rows, dd::Grants::built_in(), managed, runtime);

  desktop_shell::ShellOptions options;
  options.application_id = app.identifier;
  options.product_name = app.context.settings.product_name;
  options.version = app.context.settings.version;
  options.data_dir = app.data_dir;
  options.meetings_dir = app.config.output_dir;
  options.pages = serve_page;
  options.content_security_policy = app.context.settings.content_security_policy;
  options.dispatcher = &dispatcher;
  options.opener = platform::desktop_opener();
  options.webviews = webviews;
  options.argv = app.args;
  const desktop::setup::SetupContext context = setup_context(app);
  options.on_ready = [&](desktop::Shell& running) {
    shell = &running;
    if (auto ready = desktop::setup::run_setup(running, *app.managed.state, context, services); !ready) {
      std::fputs(fmt::format("pellum-app: setting up the application failed: {}\n", ready.error()).c_str(), stderr);
      running.request_exit(1);
    }
  };
  options.on_exit_requested = [&] { return desktop::setup::exit_requested(quit); };
  options.on_loop_end = [&](int) { shell = nullptr; };
  return desktop_shell::run(std::move(options));
}

}  // namespace orvane::desktop_app
