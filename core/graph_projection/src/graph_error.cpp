#include "orvane/graph_projection/graph_error.hpp"

#include <fmt/format.h>

namespace orvane::graph_projection {

std::string GraphError::text() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, MeetingsDirMissing>)
          return fmt::format("meetings directory does not exist: {}", e.path.string());
        if constexpr (std::is_same_v<E, Sqlite>) return fmt::format("SQLite error: {}", e.error.text());
        if constexpr (std::is_same_v<E, Io>) return fmt::format("IO error: {}", e.error.text());
        if constexpr (std::is_same_v<E, Worker>) return e.message;
      },
      value);
}

const IoError* GraphError::io() const {
  const auto* io = std::get_if<Io>(&value);
  return io ? &io->error : nullptr;
}

GraphError graph_refusal(std::string message) { return IoError(IoErrorKind::Other, std::move(message)); }

}  // namespace orvane::graph_projection
