// The texts of the embedded terminal's failures.
#include "orvane/desktop_state/terminal_error.hpp"

#include <fmt/format.h>

namespace orvane::desktop_state::pty {

std::string TerminalError::text() const {
  if (std::holds_alternative<SessionRunning>(value)) return "Pellum only supports one assistant session at a time.";
  if (const auto* e = std::get_if<PtyNotOpened>(&value)) return fmt::format("Failed to open PTY: {}", e->error.text());
  if (const auto* e = std::get_if<NotSpawned>(&value))
    return fmt::format("Failed to spawn {}: {}", e->program, e->error.text());
  if (const auto* e = std::get_if<NoWriter>(&value))
    return fmt::format("Failed to get PTY writer: {}", e->error.text());
  if (const auto* e = std::get_if<NoReader>(&value)) return fmt::format("Failed to get PTY reader: {}", e->reason);
  if (std::holds_alternative<SessionNotFound>(value)) return "Session not found";
  if (const auto* e = std::get_if<WriteFailed>(&value)) return fmt::format("Write failed: {}", e->error.text());
  return fmt::format("Resize failed: {}", std::get<ResizeFailed>(value).error.text());
}

}  // namespace orvane::desktop_state::pty
