// Summary settings: [summarization] and [about_you].
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "orvane/config/schema.hpp"

namespace orvane::config {

struct SummarizationConfig {
  bool notes_first = true;
  std::string provider;
  std::string claude_model = "claude-sonnet-4-20250514";
  std::string engine = "none";
  std::string agent_command = "claude";
  std::uint64_t agent_timeout_secs = 300;
  std::uint64_t speaker_mapping_timeout_secs = 30;
  std::uint64_t chunk_max_tokens = 4000;
  std::string ollama_url = "http://localhost:11434";
  std::string ollama_model = "llama3.2";
  std::string openai_compatible_base_url = "http://localhost:11434/v1";
  std::string openai_compatible_model = "llama3.2";
  // Names the variable holding the endpoint's key; empty names none.
  std::string openai_compatible_api_key_env;
  std::string mistral_model = "mistral-large-latest";
  std::string language = "auto";

  bool operator==(const SummarizationConfig&) const = default;
  static const schema::Record<SummarizationConfig>& toml_schema();
};

// Who the user is at work; the summary prompt includes what is set.
struct AboutYouConfig {
  std::optional<std::string> role;
  std::optional<std::string> company;
  std::optional<std::string> company_description;

  bool operator==(const AboutYouConfig&) const = default;
  static const schema::Record<AboutYouConfig>& toml_schema();
};

}  // namespace orvane::config
