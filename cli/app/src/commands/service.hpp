// `pellum service <action>`: the folder watcher and the two scheduled digests as systemd
// user units in ~/.config/systemd/user, driven through `systemctl --user`. The watcher
// is a service kept running; each digest is a one-shot service started by its timer.
// All output goes to standard error.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/error.hpp"

namespace orvane::cli_app {

// Where the units and their logs go, and what they start.
struct ServicePaths {
  std::filesystem::path executable;
  std::filesystem::path home;
  std::filesystem::path units;  // <XDG_CONFIG_HOME or home/.config>/systemd/user
  std::filesystem::path logs;   // "logs" in the data directory
  // ORVANE_DATA_DIR, ORVANE_CONFIG_PATH and XDG_CONFIG_HOME as the installing shell
  // has them set (a relative settings path made absolute).
  std::vector<std::pair<std::string, std::string>> environment = {};
};
ServicePaths service_paths();

// The unit files of the agent labelled `label`: the ".service" text and, for the
// digests, the ".timer" text (empty for the watcher). Fails for a path that a unit file
// cannot hold (a line break).
struct AgentUnits {
  std::string service;
  std::string timer;
};
CliResult<AgentUnits> agent_units(std::string_view label, const ServicePaths& paths);

CliResult<> cmd_service(std::string_view action);

}  // namespace orvane::cli_app
