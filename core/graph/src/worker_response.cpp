#include "orvane/graph/worker_response.hpp"

#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "orvane/base/json/fixed_bytes.hpp"

namespace orvane::graph::graph_worker {

const json::Record<WorkerResponseEnvelope>& WorkerResponseEnvelope::json_record() {
  static const json::Record<WorkerResponseEnvelope> r{
      "WorkerResponseEnvelope",
      {
          json::required("schema_version", &WorkerResponseEnvelope::schema_version),
          json::required<json::FixedBytesCodec<16>>("request_nonce", &WorkerResponseEnvelope::request_nonce),
          json::required<json::FixedBytesCodec<32>>("manifest_sha256", &WorkerResponseEnvelope::manifest_sha256),
          json::required("response", &WorkerResponseEnvelope::response),
      }};
  return r;
}

json::Read<WorkerResponseEnvelope> read_envelope(std::string_view answer) {
  return json::read<WorkerResponseEnvelope>(answer);
}

std::string WorkerResponseError::text() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ByteBudget>) return "policy graph XPC response exceeded its byte budget";
        if constexpr (std::is_same_v<E, InputIncomplete>) return "policy graph input stream did not complete";
        if constexpr (std::is_same_v<E, MalformedJson>) return "policy graph worker returned malformed JSON";
        if constexpr (std::is_same_v<E, NestingBudget>) return "policy graph worker response nesting budget exceeded";
        if constexpr (std::is_same_v<E, StringBudget>) return "policy graph worker response string budget exceeded";
        if constexpr (std::is_same_v<E, StructureBudget>)
          return "policy graph worker response structure budget exceeded";
        if constexpr (std::is_same_v<E, InvalidEnvelope>) return e.text;
        if constexpr (std::is_same_v<E, Unbound>) return "policy graph worker response was not bound to its request";
        if constexpr (std::is_same_v<E, NotSynthetic>)
          return "graph transport acceptance expected an empty synthetic projection";
      },
      value);
}

std::expected<void, WorkerResponseError> parse_response_json(std::string_view answer) {
  const auto malformed = [] { return std::unexpected(WorkerResponseError::MalformedJson{}); };
  const auto strings = [] { return std::unexpected(WorkerResponseError::StringBudget{}); };
  std::size_t depth = 0;
  std::size_t structure = 0;
  std::size_t total_string = 0;
  bool in_string = false;
  bool escaped = false;
  std::size_t string_len = 0;
  for (const char c : answer) {
    if (in_string) {
      // Counted from the byte after the opening quote through the closing one.
      ++string_len;
      ++total_string;
      if (string_len > response_string_budget || total_string > response_total_string_budget) return strings();
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        string_len = 0;
        ++structure;
        break;
      case '[':
      case '{':
        ++structure;
        if (++depth > response_nesting_budget)
          return std::unexpected(WorkerResponseError::NestingBudget{});
        break;
      case ']':
      case '}':
        if (depth == 0) return malformed();
        --depth;
        break;
      case ',': ++structure; break;
      default: break;
    }
    if (structure > response_structure_budget)
      return std::unexpected(WorkerResponseError::StructureBudget{});
  }
  if (in_string || depth != 0) return malformed();
  return {};
}

std::expected<graph::PolicyProjectionResponse, WorkerResponseError> accept_answer(
    std::string_view answer, const Nonce& request_nonce, const std::optional<Digest>& input_digest,
    const AcceptanceTexts& texts) {
  if (answer.size() > response_byte_budget) return std::unexpected(WorkerResponseError::ByteBudget{});
  if (!input_digest) return std::unexpected(WorkerResponseError::InputIncomplete{});
  if (auto scanned = parse_response_json(answer); !scanned) return std::unexpected(std::move(scanned.error()));
  // The reader's own message stays here: the worker is not trusted to word our errors.
  auto envelope = read_envelope(answer);
  if (!envelope) return std::unexpected(WorkerResponseError::InvalidEnvelope{std::string(texts.invalid_response)});
  if (envelope->schema_version != response_schema_version || envelope->request_nonce != request_nonce ||
      envelope->manifest_sha256 != *input_digest)
    return std::unexpected(WorkerResponseError::Unbound{});
  return std::move(envelope->response);
}

std::expected<void, WorkerResponseError> check_synthetic_projection(const graph::PolicyProjectionResponse& response) {
  const auto* people = std::get_if<std::vector<graph::PersonSummary>>(&response.value);
  if (response.operation != graph::ProjectionOperation::RelationshipMap || people == nullptr || !people->empty())
    return std::unexpected(WorkerResponseError::NotSynthetic{});
  return {};
}

}  // namespace orvane::graph::graph_worker
