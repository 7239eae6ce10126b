// Desktop notices: org.freedesktop.Notifications.Notify on the session bus. The body
// is escaped for markup; the call waits at most `timeout`, so a hung notification
// daemon never holds up a recorder.
#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "orvane/platform/errors.hpp"

namespace orvane::platform {

std::expected<void, PlatformError> send_notification(const std::string& title, const std::string& body,
                                                     std::chrono::milliseconds timeout);

}  // namespace orvane::platform
