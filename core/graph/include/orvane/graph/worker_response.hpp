// The graph worker's answer to one projection request, and how the application accepts
// it: a size bound, a budget scan of the raw text, the envelope reader, and the check
// that binds the answer to the request it answers. Comparing the result with the
// request's operation and limits is the projection's own step, after this.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/graph/projection.hpp"

namespace orvane::graph::graph_worker {

using Nonce = std::array<std::uint8_t, 16>;
using Digest = std::array<std::uint8_t, 32>;

struct WorkerResponseEnvelope {
  std::uint32_t schema_version = 0;
  Nonce request_nonce{};
  Digest manifest_sha256{};  // of the whole framed input stream the application sent
  graph::PolicyProjectionResponse response;

  static const json::Record<WorkerResponseEnvelope>& json_record();
  bool operator==(const WorkerResponseEnvelope&) const = default;
};

// The only envelope schema the application accepts.
inline constexpr std::uint32_t response_schema_version = 2;

// Budgets of an answer, checked before anything of it is parsed.
inline constexpr std::size_t response_byte_budget = 33'554'432;
inline constexpr std::size_t response_nesting_budget = 64;
inline constexpr std::size_t response_string_budget = 262'144;
inline constexpr std::size_t response_total_string_budget = 16'777'216;
inline constexpr std::size_t response_structure_budget = 1'000'000;

// Why an answer was not accepted; text() is the message the projection reports.
struct WorkerResponseError {
  struct ByteBudget {};
  struct InputIncomplete {};
  struct MalformedJson {};
  struct NestingBudget {};
  struct StringBudget {};
  struct StructureBudget {};
  struct InvalidEnvelope { std::string text; };  // the caller's own wording (AcceptanceTexts)
  struct Unbound {};          // another schema, nonce or input digest
  struct NotSynthetic {};     // the transport self-test's answer was not empty
  using Variant = std::variant<ByteBudget, InputIncomplete, MalformedJson, NestingBudget, StringBudget,
                               StructureBudget, InvalidEnvelope, Unbound, NotSynthetic>;

  template <orvane::detail::AlternativeOf<Variant> A>
  WorkerResponseError(A alt) : value(std::move(alt)) {}
  std::string text() const;

  Variant value;
};

// Reads the envelope from the answer's bytes (exactly one JSON value).
json::Read<WorkerResponseEnvelope> read_envelope(std::string_view answer);

// One scan of the raw text against the nesting, string and structure budgets.
std::expected<void, WorkerResponseError> parse_response_json(std::string_view answer);

// What the projection (or the transport self-test) says when the envelope does not read.
struct AcceptanceTexts {
  std::string_view invalid_response;
};
inline constexpr AcceptanceTexts projection_texts{"policy graph worker returned an invalid response"};
inline constexpr AcceptanceTexts transport_acceptance_texts{"graph transport acceptance received an invalid response"};

// Accepts one answer: byte budget, a complete input digest, the budget scan, the
// envelope, then schema 2, the request's nonce and the input digest. `input_digest` is
// none when the input stream did not reach its end.
std::expected<graph::PolicyProjectionResponse, WorkerResponseError> accept_answer(
    std::string_view answer, const Nonce& request_nonce, const std::optional<Digest>& input_digest,
    const AcceptanceTexts& texts = projection_texts);

// The transport self-test's answer must be an empty relationship map.
std::expected<void, WorkerResponseError> check_synthetic_projection(const graph::PolicyProjectionResponse& response);

}  // namespace orvane::graph::graph_worker
