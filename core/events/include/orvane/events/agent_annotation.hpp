// Annotations an AI agent adds to the event log: validated, allowed by the user's
// "agents.allow" in the data directory, and appended through the log's locked append.
// A meeting's Markdown is never touched.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <variant>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/events/envelope.hpp"
#include "orvane/events/kinds.hpp"

namespace orvane::events {

inline constexpr std::string_view agent_annotation_kind = "agent.annotation";

struct AgentAnnotationErrorBody {
  std::string error;
  std::string message;
  std::string agent_id;
  std::string allowlist_path;
  // ok, error, message, agent_id, event_type, allowlist_path, in that order.
  nlohmann::ordered_json to_json() const;
};

struct AgentAnnotationError {
  struct InvalidPayload { std::string message; };
  struct AgentNotAllowlisted {};
  struct AllowlistReadFailed { std::string message; };
  struct AppendFailed { std::string message; };
  using Variant = std::variant<InvalidPayload, AgentNotAllowlisted, AllowlistReadFailed, AppendFailed>;

  Variant value;
  std::string agent_id;  // as the annotation holds it
  std::filesystem::path allowlist_path;

  AgentAnnotationErrorBody to_body() const;
};

// "<data dir>/agents.allow".
std::filesystem::path agents_allow_path();

// Whether the allowlist text grants `agent_id` (compared byte for byte) the event kind.
bool allowlist_grants(std::string_view text, std::string_view agent_id, std::string_view kind);

std::expected<EventEnvelope, AgentAnnotationError> append_agent_annotation(AgentAnnotation annotation);

}  // namespace orvane::events
