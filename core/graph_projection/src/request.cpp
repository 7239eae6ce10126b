#include "orvane/graph_projection/request.hpp"

#include <cstddef>
#include <utility>

#include "orvane/base/json/nlohmann.hpp"
#include "query_rows.hpp"

namespace orvane::graph_projection {

using json::optional;
using json::required;
using Request = PolicyProjectionRequest;

const json::Record<Request::RebuildStats>& Request::RebuildStats::json_record() {
  static const json::Record<RebuildStats> r{"RebuildStats", {}};
  return r;
}

const json::Record<Request::People>& Request::People::json_record() {
  static const json::Record<People> r{
      "People",
      {
          required<json::UsizeCodec>("limit", &People::limit),
          required("include_commitments", &People::include_commitments),
          required("include_stats", &People::include_stats),
      }};
  return r;
}

const json::Record<Request::RelationshipMap>& Request::RelationshipMap::json_record() {
  static const json::Record<RelationshipMap> r{
      "RelationshipMap", {required<json::UsizeCodec>("limit", &RelationshipMap::limit)}};
  return r;
}

const json::Record<Request::RelationshipContext>& Request::RelationshipContext::json_record() {
  static const json::Record<RelationshipContext> r{
      "RelationshipContext", {required<json::UsizeCodec>("limit", &RelationshipContext::limit)}};
  return r;
}

const json::Record<Request::PersonProfile>& Request::PersonProfile::json_record() {
  static const json::Record<PersonProfile> r{"PersonProfile", {required("selector", &PersonProfile::selector)}};
  return r;
}

const json::Record<Request::Commitments>& Request::Commitments::json_record() {
  static const json::Record<Commitments> r{
      "Commitments",
      {
          optional("selector", &Commitments::selector),
          required<json::UsizeCodec>("limit", &Commitments::limit),
      }};
  return r;
}

const json::Record<Request::LosingTouch>& Request::LosingTouch::json_record() {
  static const json::Record<LosingTouch> r{
      "LosingTouch", {required<json::UsizeCodec>("limit", &LosingTouch::limit)}};
  return r;
}

const json::Record<Request::ParakeetBoostPhrases>& Request::ParakeetBoostPhrases::json_record() {
  static const json::Record<ParakeetBoostPhrases> r{
      "ParakeetBoostPhrases", {required<json::UsizeCodec>("limit", &ParakeetBoostPhrases::limit)}};
  return r;
}

std::string Request::write_json() const {
  json::Json out = json::Json::object();
  out["operation"] = std::string(graph::projection_operation_forms[value.index()]);
  // The fields follow in their table order; every one is written, none as null but
  // an absent selector.
  const json::Json fields = std::visit([](const auto& v) { return json::write(v); }, value);
  for (const auto& [key, field] : fields.items()) out[key] = field;
  return json::dump(out, false);
}

namespace {

template <class V>
json::Read<Request> read_fields(const json::Json& document) {
  auto fields = json::read_parsed<V>(document);
  if (!fields) return std::unexpected(std::move(fields.error()));
  return Request{std::move(*fields)};
}

template <std::size_t... I>
json::Read<Request> read_variant(std::size_t index, const json::Json& document, std::index_sequence<I...>) {
  json::Read<Request> out = std::unexpected(json::custom("unknown projection operation"));
  ((index == I ? (out = read_fields<std::variant_alternative_t<I, Request::Variant>>(document), true) : false) || ...);
  return out;
}

}  // namespace

json::Read<PolicyProjectionRequest> read_request(std::string_view text) {
  // The outer value and the tag are checked where they stand, so their failures read
  // as the record kit's own.
  json::Reader outer(text);
  if (const auto c = outer.peek(); c && *c != '{')
    return std::unexpected(outer.invalid_type_here("struct PolicyProjectionRequest"));
  auto document = json::read<json::Json>(text);
  if (!document) return std::unexpected(std::move(document.error()));
  const auto op = document->find("operation");
  if (op == document->end()) return std::unexpected(json::missing_field("operation"));
  if (!op->is_string()) {
    json::Reader tag(json::dump(*op, false));
    return std::unexpected(tag.invalid_type_here("variant identifier"));
  }
  const auto name = op->get<std::string>();
  for (std::size_t i = 0; i < graph::projection_operation_forms.size(); ++i)
    if (graph::projection_operation_forms[i] == name)
      return read_variant(i, *document, std::make_index_sequence<std::variant_size_v<Request::Variant>>{});
  return std::unexpected(json::unknown_variant(name, graph::projection_operation_forms));
}

using query_rows::optional_text_column;
using query_rows::text_column;

storage::sqlite::Result<graph::Commitment> read_commitment_row(const storage::sqlite::Statement& row) {
  graph::Commitment out;
  std::string* texts[] = {&out.text, &out.status, nullptr, &out.created_at, &out.commitment_type,
                          &out.meeting_title, &out.meeting_date, nullptr};
  for (int column = 0; column < 8; ++column) {
    if (column == 2 || column == 7) {
      auto value = optional_text_column(row, column);
      if (!value) return std::unexpected(std::move(value.error()));
      (column == 2 ? out.due_date : out.person_name) = std::move(*value);
      continue;
    }
    auto value = text_column(row, column);
    if (!value) return std::unexpected(std::move(value.error()));
    *texts[column] = std::move(*value);
  }
  return out;
}

}  // namespace orvane::graph_projection
