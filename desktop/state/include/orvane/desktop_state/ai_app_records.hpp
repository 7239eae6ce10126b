// What the AI app commands answer: each application's connection state, the preview
// and the outcome of a change (the core's records, every key written, absent values as
// null), and the meetings shared with AI applications.
#pragma once

#include <optional>
#include <string>

#include "orvane/agents/mcp_clients.hpp"
#include "orvane/base/json/record.hpp"

namespace orvane::desktop_state::connector {

using AiAppConnection = agents::pellum_mcp_clients::AiAppConnection;
using McpConfigPreview = agents::pellum_mcp_clients::AiAppPreview;
using McpConfigChange = agents::pellum_mcp_clients::AiAppChange;

// One meeting of the sharing selection, under the id the MCP server offers it by.
struct SharedMeetingEntry {
  std::string path;
  std::string meeting_id;
  std::optional<std::string> title;
  std::optional<std::string> date;
  bool available = false;  // the meeting can still be served
  bool archived = false;   // its note was moved into the archive, so it is no longer shared

  static const json::Record<SharedMeetingEntry>& json_record();
  bool operator==(const SharedMeetingEntry&) const = default;
};

}  // namespace orvane::desktop_state::connector
