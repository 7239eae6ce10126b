// Why connecting an AI app or reading a palette action failed: the one sentence the
// user (or the program that sent the record) is shown, whole. The MCP server's own
// steps have McpError.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace orvane::agents {

struct AgentsError {
  std::string message;
  const std::string& text() const { return message; }
  bool operator==(const AgentsError&) const = default;
};

inline std::unexpected<AgentsError> agents_error(std::string message) {
  return std::unexpected(AgentsError{std::move(message)});
}

}  // namespace orvane::agents
