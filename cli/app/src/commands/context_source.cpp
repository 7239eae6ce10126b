#include "commands/context_source.hpp"

#include <fmt/core.h>

#include "app/meeting_rules.hpp"
#include "app/policy.hpp"
#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/graph/context_queries.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::cli_app {

namespace {

namespace fs = std::filesystem;
namespace store = graph::context_store;

constexpr std::string_view source_needs_path = "assistant context reads require an exact linked normal meeting path";
constexpr std::string_view not_bound = "context session is not bound to exactly one authorized meeting source";

CliError source_store_error(const store::ContextStoreError& error) { return CliError(error.text()); }

// Byte for byte, or component by component ("a//b" and "a/b" are one path).
bool same_path(std::string_view a, std::string_view b) { return a == b || fs::path(a) == fs::path(b); }

bool is_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

std::string lowercase(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string trimmed(std::string_view text) { return std::string(base::text::trim(text)); }

CliResult<std::string> sha256_hex(std::string_view bytes) {
  auto digest = storage::policy_fs::sha256_of(bytes);
  if (!digest) return std::unexpected(CliError::from_io(digest.error()));
  std::string out;
  out.reserve(64);
  for (auto byte : *digest) out += fmt::format("{:02x}", byte);
  return out;
}

// Exactly one trusted source, at the note's path and with `digest`.
bool bound_to(const std::vector<TrustedSource>& sources, std::string_view path, std::string_view digest) {
  return sources.size() == 1 && same_path(sources.front().source_path, path) && sources.front().sha256 == digest;
}

}  // namespace

nlohmann::ordered_json to_json(const SourceAuthorization& authorization) {
  return {{"session_id", authorization.session_id}, {"path", authorization.path}, {"sha256", authorization.sha256}};
}

CliResult<std::optional<store::ContextSession>> resolve_context_session(const std::optional<std::string>& session_id,
                                                                        const std::optional<fs::path>& path) {
  std::optional<store::ContextSession> by_id, by_path;
  if (session_id) {
    auto found = store::get_session(*session_id);
    if (!found) return std::unexpected(source_store_error(found.error()));
    by_id = std::move(*found);
  }
  if (path) {
    std::error_code ec;
    const fs::path canonical = fs::canonical(*path, ec);
    auto found = store::get_session_for_artifact(store::path_text(ec ? *path : canonical));
    if (!found) return std::unexpected(source_store_error(found.error()));
    if (!*found) {
      found = store::get_session_for_artifact(store::path_text(*path));
      if (!found) return std::unexpected(source_store_error(found.error()));
    }
    by_path = std::move(*found);
  }
  if (by_id && by_path && by_id->id != by_path->id)
    return std::unexpected(CliError("the requested context session does not match the linked meeting path"));
  return by_id ? by_id : by_path;
}

CliResult<std::vector<TrustedSource>> linked_meeting_sources(const std::string& session_id) {
  auto links = store::list_links_for_session(session_id);
  if (!links) return std::unexpected(source_store_error(links.error()));
  std::vector<TrustedSource> sources;
  for (const auto& link : *links) {
    if (link.kind != store::ContextLinkKind::MarkdownArtifact) continue;
    std::error_code ec;
    const fs::path canonical = fs::canonical(link.target, ec);
    if (ec) return std::unexpected(CliError("linked meeting source is unavailable"));
    const auto& meta = link.metadata;
    const auto* source_path = meta.is_object() && meta.contains("source_path") ? &meta["source_path"] : nullptr;
    const auto* digest = meta.is_object() && meta.contains("source_sha256") ? &meta["source_sha256"] : nullptr;
    if (!source_path || !source_path->is_string() || trimmed(source_path->get<std::string>()).empty() || !digest ||
        !digest->is_string() || !is_digest(digest->get<std::string>()))
      return std::unexpected(CliError("linked meeting source has no trusted revision"));
    const std::string stored = source_path->get<std::string>();
    if (!same_path(canonical.native(), stored))
      return std::unexpected(CliError("linked meeting source revision does not match its artifact"));
    sources.push_back(TrustedSource{stored, lowercase(digest->get<std::string>())});
  }
  return sources;
}

CliResult<std::optional<ContextSourceAuthorization>> authorize_context_source(const std::string& session_id,
                                                                              const std::optional<fs::path>& path,
                                                                              const config::Config& config) {
  if (restricted_policy_allows()) return std::optional<ContextSourceAuthorization>();
  if (!path) return std::unexpected(CliError(std::string(source_needs_path)));
  auto snapshot = search::read_authorized_meeting(*path, config, false);
  if (!snapshot) return std::unexpected(CliError("meeting is unavailable under the active assistant policy"));
  auto sources = linked_meeting_sources(session_id);
  if (!sources) return std::unexpected(std::move(sources.error()));
  auto digest = sha256_hex(snapshot->content);
  if (!digest) return std::unexpected(std::move(digest.error()));
  if (!bound_to(*sources, snapshot->path.native(), *digest)) return std::unexpected(CliError(std::string(not_bound)));
  SourceAuthorization authorization{session_id, base::text::to_valid_utf8(snapshot->path.native()),
                                    sources->front().sha256};
  return ContextSourceAuthorization{std::move(*snapshot), session_id, std::move(authorization)};
}

CliResult<> verify_context_source_unchanged(const std::optional<ContextSourceAuthorization>& authorization,
                                            const config::Config& config) {
  if (!authorization) return {};
  if (!authorization->snapshot.reauthorize_exact(config, restricted_policy_allows()))
    return std::unexpected(meeting_changed_error());
  auto sources = linked_meeting_sources(authorization->session_id);
  if (!sources) return std::unexpected(std::move(sources.error()));
  if (!bound_to(*sources, authorization->snapshot.path.native(), authorization->authorization.sha256))
    return std::unexpected(CliError("context source association changed before output"));
  return {};
}

std::pair<bool, std::vector<store::ContextLink>> restrict_links_for_policy(std::vector<store::ContextLink> links) {
  const bool allows = restricted_policy_allows();
  if (!allows)
    std::erase_if(links, [](const store::ContextLink& l) { return l.kind != store::ContextLinkKind::MarkdownArtifact; });
  return {allows, std::move(links)};
}

CliResult<base::timefmt::DateTime> parse_rfc3339_local(std::string_view text) {
  auto parsed = base::timefmt::parse_rfc3339(text);
  if (!parsed) return std::unexpected(CliError(parsed.error().text()));
  return base::timefmt::to_local(*parsed);
}

SourceAuthorization copy_source_authorization(const ContextSourceAuthorization& authorization) {
  return authorization.authorization;
}

}  // namespace orvane::cli_app
