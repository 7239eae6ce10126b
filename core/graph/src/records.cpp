// Field tables of the people graph's records, and the reader of a projection result,
// whose `value` may come before the `operation` that says how to read it (or which
// may be the pair [operation, value]). Writers leave out the attribution texts and a
// decision's authority when none; every other optional field is written, as null.
#include <utility>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/graph/people.hpp"
#include "orvane/graph/projection.hpp"
#include "orvane/graph/references.hpp"

namespace orvane::graph {

using json::optional;
using json::required;

const json::Record<PersonSummary>& PersonSummary::json_record() {
  static const json::Record<PersonSummary> r{
      "PersonSummary",
      {
          required("slug", &PersonSummary::slug),
          required("name", &PersonSummary::name),
          required("meeting_count", &PersonSummary::meeting_count),
          required("last_seen", &PersonSummary::last_seen),
          required("days_since", &PersonSummary::days_since),
          required("open_commitments", &PersonSummary::open_commitments),
          required("top_topics", &PersonSummary::top_topics),
          required("score", &PersonSummary::score),
          required("losing_touch", &PersonSummary::losing_touch),
      }};
  return r;
}

const json::Record<AliasSuggestion>& AliasSuggestion::json_record() {
  static const json::Record<AliasSuggestion> r{
      "AliasSuggestion",
      {
          required("name_a", &AliasSuggestion::name_a),
          required("name_b", &AliasSuggestion::name_b),
          required<json::UsizeCodec>("shared_meetings", &AliasSuggestion::shared_meetings),
      }};
  return r;
}

const json::Record<AliasCluster>& AliasCluster::json_record() {
  static const json::Record<AliasCluster> r{
      "AliasCluster",
      {
          required("members", &AliasCluster::members),
          required("slugs", &AliasCluster::slugs),
          required<json::UsizeCodec>("max_shared_meetings", &AliasCluster::max_shared_meetings),
      }};
  return r;
}

const json::Record<PolicyMeetingReference>& PolicyMeetingReference::json_record() {
  static const json::Record<PolicyMeetingReference> r{
      "PolicyMeetingReference",
      {
          required("path", &PolicyMeetingReference::path),
          required("title", &PolicyMeetingReference::title),
          required("date", &PolicyMeetingReference::date),
          required("content_type", &PolicyMeetingReference::content_type),
      }};
  return r;
}

const json::Record<PolicyIntentReference>& PolicyIntentReference::json_record() {
  static const json::Record<PolicyIntentReference> r{
      "PolicyIntentReference",
      {
          required("path", &PolicyIntentReference::path),
          required("title", &PolicyIntentReference::title),
          required("date", &PolicyIntentReference::date),
          required("content_type", &PolicyIntentReference::content_type),
          required("kind", &PolicyIntentReference::kind),
          required("what", &PolicyIntentReference::what),
          optional("who", &PolicyIntentReference::who),
          optional("who_original", &PolicyIntentReference::who_original, json::Write::unless_empty),
          optional("who_provenance", &PolicyIntentReference::who_provenance, json::Write::unless_empty),
          required("status", &PolicyIntentReference::status),
          optional("by_date", &PolicyIntentReference::by_date),
      }};
  return r;
}

const json::Record<Commitment>& Commitment::json_record() {
  static const json::Record<Commitment> r{
      "Commitment",
      {
          required("text", &Commitment::text),
          required("status", &Commitment::status),
          optional("due_date", &Commitment::due_date),
          required("created_at", &Commitment::created_at),
          required("commitment_type", &Commitment::commitment_type),
          required("meeting_title", &Commitment::meeting_title),
          required("meeting_date", &Commitment::meeting_date),
          optional("person_name", &Commitment::person_name),
      }};
  return r;
}

const json::Record<GraphStats>& GraphStats::json_record() {
  static const json::Record<GraphStats> r{
      "GraphStats",
      {
          required<json::UsizeCodec>("people_count", &GraphStats::people_count),
          required<json::UsizeCodec>("meeting_count", &GraphStats::meeting_count),
          required<json::UsizeCodec>("commitment_count", &GraphStats::commitment_count),
          required<json::UsizeCodec>("topic_count", &GraphStats::topic_count),
          required("alias_suggestions", &GraphStats::alias_suggestions),
          required("alias_clusters", &GraphStats::alias_clusters),
          required("rebuild_ms", &GraphStats::rebuild_ms),
      }};
  return r;
}

const json::Record<RelationshipContext>& RelationshipContext::json_record() {
  static const json::Record<RelationshipContext> r{
      "RelationshipContext",
      {
          required("people", &RelationshipContext::people),
          required("commitments", &RelationshipContext::commitments),
      }};
  return r;
}

const json::Record<PolicyPeopleProjection>& PolicyPeopleProjection::json_record() {
  static const json::Record<PolicyPeopleProjection> r{
      "PolicyPeopleProjection",
      {
          optional("stats", &PolicyPeopleProjection::stats),
          required("people", &PolicyPeopleProjection::people),
          required("commitments", &PolicyPeopleProjection::commitments),
      }};
  return r;
}

const json::Record<PolicyDecisionReference>& PolicyDecisionReference::json_record() {
  static const json::Record<PolicyDecisionReference> r{
      "PolicyDecisionReference",
      {
          required("path", &PolicyDecisionReference::path),
          required("title", &PolicyDecisionReference::title),
          required("date", &PolicyDecisionReference::date),
          required("what", &PolicyDecisionReference::what),
          optional("who", &PolicyDecisionReference::who),
          optional("who_original", &PolicyDecisionReference::who_original, json::Write::unless_empty),
          optional("who_provenance", &PolicyDecisionReference::who_provenance, json::Write::unless_empty),
          optional("by_date", &PolicyDecisionReference::by_date),
          optional("authority", &PolicyDecisionReference::authority, json::Write::unless_empty),
      }};
  return r;
}

const json::Record<PolicyTopicSummary>& PolicyTopicSummary::json_record() {
  static const json::Record<PolicyTopicSummary> r{
      "PolicyTopicSummary",
      {
          required("topic", &PolicyTopicSummary::topic),
          required("count", &PolicyTopicSummary::count),
      }};
  return r;
}

const json::Record<PolicyPersonProfile>& PolicyPersonProfile::json_record() {
  static const json::Record<PolicyPersonProfile> r{
      "PolicyPersonProfile",
      {
          required("name", &PolicyPersonProfile::name),
          required("recent_meetings", &PolicyPersonProfile::recent_meetings),
          required("open_intents", &PolicyPersonProfile::open_intents),
          required("recent_decisions", &PolicyPersonProfile::recent_decisions),
          required("top_topics", &PolicyPersonProfile::top_topics),
      }};
  return r;
}

}  // namespace orvane::graph

namespace orvane::json {

using graph::PolicyProjectionResponse;
using graph::ProjectionOperation;

namespace {

constexpr std::string_view response_expected = "adjacently tagged enum PolicyProjectionResponse";

template <class T>
Read<PolicyProjectionResponse::Value> read_as(Reader& r) {
  auto v = Codec<T>::read(r);
  if (!v) return std::unexpected(std::move(v.error()));
  return PolicyProjectionResponse::Value(std::move(*v));
}

Read<PolicyProjectionResponse::Value> read_value(Reader& r, ProjectionOperation op) {
  switch (op) {
    case ProjectionOperation::RebuildStats: return read_as<graph::GraphStats>(r);
    case ProjectionOperation::People: return read_as<graph::PolicyPeopleProjection>(r);
    case ProjectionOperation::RelationshipMap:
    case ProjectionOperation::LosingTouch: return read_as<std::vector<graph::PersonSummary>>(r);
    case ProjectionOperation::RelationshipContext: return read_as<graph::RelationshipContext>(r);
    case ProjectionOperation::PersonProfile: return read_as<graph::PolicyPersonProfile>(r);
    case ProjectionOperation::Commitments: return read_as<std::vector<graph::Commitment>>(r);
    case ProjectionOperation::ParakeetBoostPhrases: return read_as<std::vector<std::string>>(r);
  }
  return std::unexpected(custom("unknown projection operation"));
}

Read<ProjectionOperation> read_operation(Reader& r) {
  const auto c = r.peek();
  if (!c) return std::unexpected(r.peek_error("EOF while parsing a value"));
  if (*c != '"') return std::unexpected(r.invalid_type_here("variant identifier"));
  auto text = read_string(r);
  if (!text) return std::unexpected(std::move(text.error()));
  for (std::size_t i = 0; i < graph::projection_operation_forms.size(); ++i)
    if (graph::projection_operation_forms[i] == *text) return static_cast<ProjectionOperation>(i);
  return std::unexpected(unknown_variant(*text, graph::projection_operation_forms));
}

Read<void> read_response_body(Reader& r, PolicyProjectionResponse& out) {
  std::optional<ProjectionOperation> op;
  bool have_value = false;
  // A value met before its operation is passed over and read again from here once the
  // operation is known; the copy keeps the place and nesting depth for its failures.
  std::optional<Reader> held;
  for (bool first = true;;) {
    auto key = r.next_key(first);
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) break;
    const std::string& name = **key;
    if (name == "operation") {
      if (op) return std::unexpected(duplicate_field("operation"));
      if (auto sep = r.colon(); !sep) return sep;
      auto read = read_operation(r);
      if (!read) return std::unexpected(std::move(read.error()));
      op = *read;
    } else if (name == "value") {
      if (have_value) return std::unexpected(duplicate_field("value"));
      if (auto sep = r.colon(); !sep) return sep;
      have_value = true;
      if (op) {
        auto v = read_value(r, *op);
        if (!v) return std::unexpected(std::move(v.error()));
        out.value = std::move(*v);
      } else {
        r.peek();
        held.emplace(r);
        if (auto skipped = r.skip(); !skipped) return skipped;
      }
    } else {
      if (auto sep = r.colon(); !sep) return sep;
      if (auto skipped = r.skip(); !skipped) return skipped;
    }
  }
  if (!op) return std::unexpected(missing_field("operation"));
  if (!have_value) return std::unexpected(missing_field("value"));
  out.operation = *op;
  if (held) {
    auto v = read_value(*held, *op);
    if (!v) return std::unexpected(held->place(std::move(v.error())));
    out.value = std::move(*v);
  }
  return {};
}

// The array form: exactly the operation, then its value.
Read<void> read_response_pair(Reader& r, PolicyProjectionResponse& out) {
  bool first = true;
  auto more = r.next_element(first);
  if (!more) return std::unexpected(std::move(more.error()));
  if (!*more) return std::unexpected(invalid_length(0, response_expected));
  auto op = read_operation(r);
  if (!op) return std::unexpected(std::move(op.error()));
  more = r.next_element(first);
  if (!more) return std::unexpected(std::move(more.error()));
  if (!*more) return std::unexpected(invalid_length(1, response_expected));
  auto v = read_value(r, *op);
  if (!v) return std::unexpected(std::move(v.error()));
  out.operation = *op;
  out.value = std::move(*v);
  return {};
}

}  // namespace

Read<PolicyProjectionResponse> Codec<PolicyProjectionResponse>::read(Reader& r) {
  const auto c = r.peek();
  if (!c) return std::unexpected(r.peek_error("EOF while parsing a value"));
  if (*c != '{' && *c != '[') return std::unexpected(r.invalid_type_here(response_expected));
  const bool object = *c == '{';
  if (auto d = r.descend(); !d) return std::unexpected(std::move(d.error()));
  PolicyProjectionResponse out;
  auto body = object ? read_response_body(r, out) : read_response_pair(r, out);
  r.ascend();
  auto end = object ? r.end_object() : r.end_array();
  if (!body) return std::unexpected(r.place(std::move(body.error())));
  if (!end) return std::unexpected(std::move(end.error()));
  return out;
}

Json Codec<PolicyProjectionResponse>::write(const PolicyProjectionResponse& v) {
  Json out = Json::object();
  out["operation"] = std::string(graph::projection_operation_forms[static_cast<std::size_t>(v.operation)]);
  out["value"] = std::visit([](const auto& value) { return json::write(value); }, v.value);
  return out;
}

}  // namespace orvane::json
