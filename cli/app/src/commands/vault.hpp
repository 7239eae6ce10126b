// `pellum vault`: connect the meetings folder to a Markdown vault (a link from the
// vault to the meetings folder, copies after each meeting, or meetings written into
// the vault), report the connection's health, forget it, or copy every meeting now.
// Every line goes to standard error; folder names are shown with controls escaped and
// every suggested command quotes its paths.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "app/error.hpp"
#include "orvane/config/config.hpp"
#include "orvane/cli_tree/agents.hpp"

namespace orvane::cli_app {

CliResult<> cmd_vault(const cli_tree::Vault& command, config::Config& config);

// The `--subdir` value stripped of its slashes, or the refusal's text.
std::expected<std::string, std::string> vault_subdir(std::string_view value);

}  // namespace orvane::cli_app
