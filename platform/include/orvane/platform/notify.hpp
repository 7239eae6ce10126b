// Desktop notices: org.freedesktop.Notifications.Notify on the session bus, and
// CloseNotification to take one off the screen once what it says is over. The body is
// escaped for markup; each call waits at most `timeout`, so a hung notification daemon
// never holds up a recorder.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include "orvane/platform/errors.hpp"

namespace orvane::platform {

// The id the service gave the notice.
std::expected<std::uint32_t, PlatformError> send_notification(const std::string& title, const std::string& body,
                                                              std::chrono::milliseconds timeout);
std::expected<void, PlatformError> close_notification(std::uint32_t id, std::chrono::milliseconds timeout);

}  // namespace orvane::platform
