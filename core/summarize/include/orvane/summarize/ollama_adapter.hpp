// The small client of a local Ollama server that the meeting coach uses: is the server
// there (health), load a model ahead of use (prewarm), which models it has, and the
// records its tag list and download answers are read into. Summaries reach Ollama
// through the provider clients instead.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/summarize/failure.hpp"

namespace orvane::summarize::ollama {

struct OllamaHealth {
  bool ok = false;
  std::string message;
  bool operator==(const OllamaHealth&) const = default;
};

struct OllamaError {
  struct Transport {
    std::string description;
    bool operator==(const Transport&) const = default;
  };
  struct Http {
    std::uint16_t status = 0;
    std::string body;
    bool operator==(const Http&) const = default;
  };
  std::variant<Transport, Http> value;
  bool operator==(const OllamaError&) const = default;
};

struct OllamaAdapter {
  std::string base_url;  // without a trailing slash
  std::string model;
  std::chrono::milliseconds timeout{250};

  OllamaHealth health() const;
  std::expected<void, OllamaError> prewarm() const;
};

// One message of the coach's chat requests, written {role, content}.
struct ChatMessage {
  std::string role;
  std::string content;
  bool operator==(const ChatMessage&) const = default;
};
nlohmann::ordered_json to_json(const ChatMessage& message);

// The server's answers, read leniently: unknown keys skipped, absent keys empty.
struct OllamaTag {
  std::string name;
  std::string model;
  static const json::Record<OllamaTag>& json_record();
};

// The answer of GET /api/tags.
struct OllamaTagsResponse {
  std::vector<OllamaTag> models;
  static const json::Record<OllamaTagsResponse>& json_record();
};

// One line of the streamed answer of POST /api/pull.
struct OllamaPullFrame {
  std::string status;
  std::optional<std::uint64_t> completed;
  std::optional<std::uint64_t> total;
  std::optional<std::string> error;
  static const json::Record<OllamaPullFrame>& json_record();
};

// The answer's model names: each entry's trimmed name, then its trimmed model, without
// blanks or repeats, in answer order.
std::vector<std::string> tag_names(const OllamaTagsResponse& tags);

// Why asking a local model server for its models failed: no answer (a transport
// failure), a status outside 2xx, or a body that is over the byte limit or not the
// model list. `detail` is the client's text, the error body or the reader's text.
struct TagsProbeError {
  enum class Kind { Unreachable, Status, Unreadable };
  Kind kind = Kind::Unreachable;
  long status = 0;
  std::string detail;
};

// GET {base}/api/tags within `time_limit`, the answer at most `body_limit` bytes: the
// model names (`tag_names`). Every probe of a local model server goes through here.
std::expected<std::vector<std::string>, TagsProbeError> probe_tags(std::string_view base,
                                                                   std::chrono::milliseconds time_limit,
                                                                   std::size_t body_limit);

// `probe_tags` with a 10 MiB limit: the model names, or the client's text, the JSON
// reader's, or "Ollama HTTP {status}: {body}".
SummaryResult<std::vector<std::string>> list_tags(std::string_view base, std::chrono::milliseconds time_limit);

}  // namespace orvane::summarize::ollama
