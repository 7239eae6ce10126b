// What start-up hands to the window shell once the environment, the settings and the
// managed state are ready.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/config/config.hpp"
#include "orvane/desktop_assets/app_context.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/settings.hpp"
#include "orvane/desktop_windows/terminal_window.hpp"

namespace orvane::desktop_app {

struct StartedApp {
  std::string identifier;  // "com.pellum.desktop" or "com.pellum.desktop.dev"
  std::vector<std::string> args;
  std::filesystem::path data_dir;
  bool first_run = false;
  config::Config config;
  desktop_state::ManagedValues managed;
  desktop_assets::AppContext context;
  // One for the program's terminal window: every start of the assistant and the
  // window's page share it.
  std::shared_ptr<desktop_windows::commands::TerminalPageGate> terminal_page_gate =
      std::make_shared<desktop_windows::commands::TerminalPageGate>();
  // The one reader of the settings file every area is handed.
  std::shared_ptr<const desktop_state::Settings> settings = desktop_state::Settings::program();
};

// The running program's own file, from /proc/self/exe; none when it cannot be read.
std::optional<std::filesystem::path> current_exe();

// The interface locale from the settings file at `config_path` ("auto" is English;
// ORVANE_LANG wins), made the process's.
void resolve_interface_locale(const std::filesystem::path& config_path);

// The whole start-up up to the shell: the special modes end the process from here.
// Answers the status to end with, or the application ready for the shell.
std::expected<StartedApp, int> start(int argc, const char* const* argv, std::string_view identifier);

}  // namespace orvane::desktop_app
