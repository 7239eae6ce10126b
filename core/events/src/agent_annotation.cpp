#include "orvane/events/agent_annotation.hpp"

#include <system_error>

#include <fmt/format.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/events/log.hpp"

namespace orvane::events {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view blanks = " \t\n\r\f\v";
constexpr std::string_view confidences[] = {"low", "medium", "high", "tentative", "inferred", "strong", "explicit"};

std::string_view trim(std::string_view text) { return base::text::trim(text, blanks); }

// C0, DEL and C1 (U+0080 to U+009F, two bytes in UTF-8: C2 80 to C2 9F).
bool has_control_or_separator(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f || c == ':' || c == ',') return true;
    if (c == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

std::optional<std::string> invalid(const AgentAnnotation& a) {
  const std::string_view id = trim(a.agent.id);
  if (id.empty()) return "agent_id is required";
  if (has_control_or_separator(id)) return "agent_id must not contain control characters, ':' or ','";
  if (trim(a.subkind).empty()) return "subkind is required";
  if (trim(a.body).empty()) return "body is required";
  bool known = false;
  for (auto word : confidences) known = known || a.confidence == word;
  if (!known) return "confidence must be one of low, medium, high, tentative, inferred, strong, explicit";
  if (a.target.span && a.target.span->end_ms < a.target.span->start_ms) return "target span end_ms must be >= start_ms";
  return std::nullopt;
}

}  // namespace

nlohmann::ordered_json AgentAnnotationErrorBody::to_json() const {
  return {{"ok", false},       {"error", error},
          {"message", message}, {"agent_id", agent_id},
          {"event_type", agent_annotation_kind}, {"allowlist_path", allowlist_path}};
}

AgentAnnotationErrorBody AgentAnnotationError::to_body() const {
  AgentAnnotationErrorBody body;
  body.agent_id = agent_id;
  body.allowlist_path = base::text::to_valid_utf8(allowlist_path.native());
  struct Fill {
    AgentAnnotationErrorBody& body;
    const std::string& id;
    void operator()(const InvalidPayload& e) const { body.error = "invalid_payload", body.message = e.message; }
    void operator()(const AgentNotAllowlisted&) const {
      body.error = "agent_not_allowlisted";
      body.message = fmt::format("agent '{}' is not allowlisted for {}", id, agent_annotation_kind);
    }
    void operator()(const AllowlistReadFailed& e) const { body.error = "allowlist_read_failed", body.message = e.message; }
    void operator()(const AppendFailed& e) const { body.error = "append_failed", body.message = e.message; }
  };
  std::visit(Fill{body, agent_id}, value);
  return body;
}

fs::path agents_allow_path() { return base::data_dir() / "agents.allow"; }

bool allowlist_grants(std::string_view text, std::string_view agent_id, std::string_view kind) {
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? text.size() + 1 : end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    const auto colon = line.find(':');
    const std::string_view id = trim(line.substr(0, colon));
    if (id.empty() || id != agent_id) continue;
    bool any = false, granted = false;
    if (colon != std::string_view::npos) {
      std::string_view kinds = line.substr(colon + 1);
      while (true) {
        const auto comma = kinds.find(',');
        const std::string_view one = trim(kinds.substr(0, comma));
        if (!one.empty()) any = true, granted = granted || one == kind;
        if (comma == std::string_view::npos) break;
        kinds.remove_prefix(comma + 1);
      }
    }
    if (!any || granted) return true;
  }
  return false;
}

std::expected<EventEnvelope, AgentAnnotationError> append_agent_annotation(AgentAnnotation annotation) {
  const fs::path allowlist = agents_allow_path();
  const auto refuse = [&](AgentAnnotationError::Variant why) {
    return std::unexpected(AgentAnnotationError{std::move(why), annotation.agent.id, allowlist});
  };
  if (auto message = invalid(annotation)) return refuse(AgentAnnotationError::InvalidPayload{std::move(*message)});
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(allowlist, ec)) && !fs::exists(allowlist, ec))
    return refuse(AgentAnnotationError::AgentNotAllowlisted{});
  auto text = base::util::read_file(allowlist);
  if (!text) return refuse(AgentAnnotationError::AllowlistReadFailed{text.error().text()});
  if (!base::text::valid_utf8(*text))
    return refuse(AgentAnnotationError::AllowlistReadFailed{"stream did not contain valid UTF-8"});
  if (!allowlist_grants(*text, annotation.agent.id, agent_annotation_kind))
    return refuse(AgentAnnotationError::AgentNotAllowlisted{});
  EventEnvelope envelope;
  envelope.timestamp = base::timefmt::to_local(base::timefmt::Clock::now());
  const std::string agent_id = annotation.agent.id;
  envelope.event = std::move(annotation);
  auto written = append_locked(std::move(envelope));
  if (!written)
    return std::unexpected(
        AgentAnnotationError{AgentAnnotationError::AppendFailed{written.error().text()}, agent_id, allowlist});
  return std::move(*written);
}

}  // namespace orvane::events
