// The application context, made on a thread with an 8 MiB stack as start-up makes it:
// the build's identifier, the embedded front-end and its grants.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "orvane/desktop_assets/app_context.hpp"

namespace orvane::desktop_app {

// The context of the build whose identifier is `identifier` (the development flavour's
// contains ".dev"); why not when it cannot be made.
std::expected<desktop_assets::AppContext, std::string> create_app_context(std::string_view identifier);

// Runs `create_app_context` on a thread with an 8 MiB stack and waits for it; why not
// when the thread cannot be made ("unable to create thread with 8MiB stack").
std::expected<desktop_assets::AppContext, std::string> create_app_context_on_large_stack(std::string_view identifier);

}  // namespace orvane::desktop_app
