#include "main/mcp_mode.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "app/output.hpp"
#include "main/startup.hpp"
#include "orvane/agents/mcp_selection.hpp"
#include "orvane/agents/mcp_server.hpp"
#include "orvane/base/desktop_home.hpp"
#include "orvane/base/text/controls.hpp"
#include "orvane/config/config.hpp"
#include "orvane/platform/user.hpp"

namespace orvane::cli_app {

namespace fs = std::filesystem;

namespace {

int failed(std::string_view message) {
  err("Error: " + std::string(message) + "\n");
  return 1;
}

// The desktop application's home, chosen by the desktop's own rule: the server shares
// its data directory and settings. Unlike the desktop's start, each variable the caller
// already set stays, so a client may point the server at another library. Set here, on
// the main thread, before anything starts a thread.
void share_desktop_home(const fs::path& home) {
  const fs::path data = base::desktop_data_dir(home);
  ::setenv("ORVANE_DATA_DIR", data.c_str(), 0);
  ::setenv("ORVANE_HOME", data.c_str(), 0);
  ::setenv("ORVANE_CONFIG_PATH", (data / "config.toml").c_str(), 0);
  ::setenv("PELLUM_ISOLATED_STATE", "1", 1);
}

void install_protocol_safe_logging() {
  auto logger = std::make_shared<spdlog::logger>("pellum", shown_on_stderr(std::make_shared<spdlog::sinks::stderr_sink_mt>()));
  logger->set_level(spdlog::level::warn);
  spdlog::set_default_logger(std::move(logger));
}

bool asks_for_help(std::string_view word) { return word == "--help" || word == "-h"; }

}  // namespace

std::optional<int> maybe_run_mcp(int argc, char** argv, std::string_view version) {
  if (argc < 2 || std::string_view(argv[1]) != "mcp") return std::nullopt;
  // Help is the command tree's, which lists the mode like a command.
  if (argc == 3 && asks_for_help(argv[2])) return std::nullopt;
  if (argc > 2) return failed("usage: pellum mcp (no other arguments)");
  const auto home = base::choose_home(std::getenv("HOME"), platform::account_home_dir);
  if (!home) return failed("no home directory");
  share_desktop_home(*home);
  install_protocol_safe_logging();
  narrow_data_dir_at_start();
  register_speaker_confirmations();
  auto config = config::Config::load_strict();
  if (!config) return failed(config.error().message());
  if (auto usable = path_settings_usable(*config); !usable) return failed(usable.error().message());
  const auto selection = agents::pellum_mcp::default_selection_path();
  // Standard output is the protocol's: the person reads this on standard error.
  // Each notice names files: shown with their controls escaped, one line each.
  if (auto notice = agents::pellum_mcp::nothing_shared_notice(selection, selection.string()))
    err("pellum mcp: " + base::text::escape_controls(*notice) + "\n");
  agents::pellum_mcp::Server server(std::move(*config), selection, std::string(version));
  for (const std::string& notice : agents::pellum_mcp::unserved_notices(server))
    err("pellum mcp: " + base::text::escape_controls(notice) + "\n");
  if (auto served = agents::pellum_mcp::serve_stdio(server); !served) return failed(served.error().text());
  return 0;
}

}  // namespace orvane::cli_app
