// What start-up takes of the application context: the identifier the build flavour
// gives. The full context (assets, capabilities) is built beside the shell.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace orvane::desktop_app {

struct AppContextInfo {
  std::string identifier;
};

std::expected<AppContextInfo, std::string> create_app_context(std::string_view identifier);

// Runs `create_app_context` on a thread with an 8 MiB stack and waits for it; why not
// when the thread cannot be made ("unable to create thread with 8MiB stack").
std::expected<AppContextInfo, std::string> create_app_context_on_large_stack(std::string_view identifier);

}  // namespace orvane::desktop_app
