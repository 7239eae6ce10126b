// What every `context` sub-command shares: finding the session the user means, and,
// under the assistant policy's deny, binding the read to the one normal meeting note the
// session was recorded for, at exactly its current text, checked again before output.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/error.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/config/config.hpp"
#include "orvane/graph/context_store.hpp"
#include "orvane/search/authorized_read.hpp"

namespace orvane::cli_app {

// Printed under `source_authorization`.
struct SourceAuthorization {
  std::string session_id;
  std::string path;
  std::string sha256;  // 64 lowercase hex digits of the note's full text
};

struct ContextSourceAuthorization {
  search::AuthorizedMeetingSnapshot snapshot;
  std::string session_id;
  SourceAuthorization authorization;
};

// One meeting-note link of a session with a trusted revision.
struct TrustedSource {
  std::string source_path;
  std::string sha256;  // lowercase
};

nlohmann::ordered_json to_json(const SourceAuthorization& authorization);

// The session named by id, by a linked path (canonical first, then as typed), or both;
// none when nothing matched.
CliResult<std::optional<graph::context_store::ContextSession>> resolve_context_session(
    const std::optional<std::string>& session_id, const std::optional<std::filesystem::path>& path);
CliResult<std::vector<TrustedSource>> linked_meeting_sources(const std::string& session_id);
// None when the policy permits the read without a binding.
CliResult<std::optional<ContextSourceAuthorization>> authorize_context_source(
    const std::string& session_id, const std::optional<std::filesystem::path>& path, const config::Config& config);
CliResult<> verify_context_source_unchanged(const std::optional<ContextSourceAuthorization>& authorization,
                                            const config::Config& config);
// The policy's answer and the links to show: under deny only the meeting-note links.
std::pair<bool, std::vector<graph::context_store::ContextLink>> restrict_links_for_policy(
    std::vector<graph::context_store::ContextLink> links);
// An RFC 3339 date-time with its offset, in local time; the parser's message otherwise.
CliResult<base::timefmt::DateTime> parse_rfc3339_local(std::string_view text);
SourceAuthorization copy_source_authorization(const ContextSourceAuthorization& authorization);

}  // namespace orvane::cli_app
