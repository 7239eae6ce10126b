// The texts of the update feed's errors.
#include "orvane/desktop_updates/update_feed_error.hpp"

#include <fmt/format.h>

#include "orvane/desktop_updates/updater.hpp"

namespace orvane::desktop_updates::commands {

std::string UpdateFeedError::text() const {
  if (const auto* e = std::get_if<Unreadable>(&value))
    return fmt::format("the update feed could not be read: {}", e->error.text());
  if (const auto* e = std::get_if<Version>(&value)) return fmt::format("invalid value for `version`: {}", e->version);
  if (const auto* e = std::get_if<PubDate>(&value))
    return fmt::format("invalid value for `pub_date`: {}", e->error.text());
  if (std::holds_alternative<PlatformMissing>(value))
    return fmt::format("the platform `{}` was not found in the response `platforms` object", update_platform);
  return "the update feed names no download address and signature";
}

}  // namespace orvane::desktop_updates::commands
