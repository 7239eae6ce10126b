// The small client of a local Ollama server that the meeting coach uses: is the server
// there (health), and load a model ahead of use (prewarm). Summaries reach Ollama
// through the provider clients instead.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include "orvane/base/json/nlohmann.hpp"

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

}  // namespace orvane::summarize::ollama
