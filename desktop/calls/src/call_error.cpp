// The texts of the call capture's and the call detection's failures.
#include "orvane/desktop_calls/call_error.hpp"

#include <fmt/format.h>

namespace orvane::desktop_calls {

std::string CallError::text() const {
  if (std::holds_alternative<HelperUnavailable>(value)) return "native call helper binary is unavailable";
  if (const auto* e = std::get_if<HelperOutputUnread>(&value))
    return fmt::format("failed to read native call helper output: {}", e->reason.message());
  if (std::holds_alternative<HelperOutputNotUtf8>(value))
    return "failed to read native call helper output: stream did not contain valid UTF-8";
  if (std::holds_alternative<HelperNotReady>(value)) return "native call helper exited before signaling readiness";
  if (const auto* e = std::get_if<InventoryInvalid>(&value))
    return fmt::format("invalid native-call microphone inventory: {}", e->error.text());
  if (const auto* e = std::get_if<MicrophonesUnlisted>(&value)) return e->reason;
  if (const auto* e = std::get_if<FolderNotMade>(&value)) return e->reason.message();
  if (const auto* e = std::get_if<FolderNotOpened>(&value))
    return fmt::format("{}: {}", e->folder.string(), e->reason.message());
  if (const auto* e = std::get_if<FolderNotOwned>(&value))
    return fmt::format("{} belongs to another user", e->folder.string());
  if (const auto* e = std::get_if<NameNotReserved>(&value))
    return fmt::format("{}: {}", e->movie.string(), e->reason.message());
  if (const auto* e = std::get_if<NoFreeName>(&value))
    return fmt::format("no free capture name for {} in {}", e->stamp, e->folder.string());
  return std::get<AutoRecordRefused>(value).reason;
}

}  // namespace orvane::desktop_calls
