#include "commands/agent_annotate.hpp"

#include <fmt/core.h>

#include "app/meeting_rules.hpp"
#include "app/output.hpp"
#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/events/agent_annotation.hpp"

namespace orvane::cli_app {

namespace {

// The refusal is the command's whole answer, on standard error, with status 2.
CliError refusal(const nlohmann::ordered_json& body) { return CliError::notice(body.dump(2) + "\n", 2); }

}  // namespace

CliResult<> cmd_agent_annotate(const cli_tree::AgentAnnotate& o, const config::Config& config) {
  const std::string allowlist = base::text::to_valid_utf8(events::agents_allow_path().native());
  if (o.span_start_ms.has_value() != o.span_end_ms.has_value()) {
    // A generic object: its keys come out sorted.
    return std::unexpected(refusal(nlohmann::ordered_json(nlohmann::json{{"ok", false},
                                                 {"error", "invalid_payload"},
                                                 {"message", "--span-start-ms and --span-end-ms must be provided together"},
                                                 {"agent_id", o.agent_id},
                                                 {"event_type", events::agent_annotation_kind},
                                                 {"allowlist_path", allowlist}})));
  }
  nlohmann::ordered_json provenance = nlohmann::ordered_json::object();
  if (o.provenance) {
    try {
      provenance = nlohmann::ordered_json::parse(*o.provenance);
    } catch (const nlohmann::json::exception& e) {
      return std::unexpected(CliError(fmt::format("invalid --provenance JSON: {}", e.what())));
    }
  }
  // The target names a meeting as every command that takes one reads it, and the event
  // keeps its canonical path: a reader of the log finds the note it names.
  std::optional<std::string> meeting_path;
  if (o.meeting_path) {
    auto named = resolve_meeting_arg(*o.meeting_path, config, "meeting");
    if (!named)
      return std::unexpected(refusal(nlohmann::ordered_json{{"ok", false},
                                                            {"error", "invalid_payload"},
                                                            {"message", named.error().message()},
                                                            {"agent_id", o.agent_id},
                                                            {"event_type", events::agent_annotation_kind},
                                                            {"allowlist_path", allowlist}}));
    meeting_path = base::text::to_valid_utf8(named->native());
  }
  events::AgentAnnotation annotation;
  annotation.agent = {o.agent_id, o.tools};
  annotation.subkind = o.subkind;
  annotation.target.meeting_id = o.meeting_id;
  annotation.target.meeting_path = std::move(meeting_path);
  if (o.span_start_ms) annotation.target.span = events::AgentAnnotationSpan{*o.span_start_ms, *o.span_end_ms};
  annotation.body = o.body;
  annotation.citations = o.citations;
  annotation.confidence = o.confidence;
  annotation.provenance = std::move(provenance);
  auto appended = events::append_agent_annotation(std::move(annotation));
  if (!appended) return std::unexpected(refusal(appended.error().to_body().to_json()));
  return out_json(nlohmann::ordered_json::parse(events::event_line(*appended)));
}

}  // namespace orvane::cli_app
