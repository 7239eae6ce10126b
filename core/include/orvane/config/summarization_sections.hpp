// Summary settings: [summarization] and [about_you].
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orvane/config/paths.hpp"
#include "orvane/config/schema.hpp"

namespace orvane::config {

struct SummarizationConfig {
  std::string engine = "none";
  std::string openai_compatible_base_url = "http://localhost:11434/v1";
  std::string openai_compatible_api_key_env = "";

  bool operator==(const SummarizationConfig&) const = default;
  static const schema::Record<SummarizationConfig>& toml_schema();
};

struct AboutYouConfig {
  bool operator==(const AboutYouConfig&) const = default;
  static const schema::Record<AboutYouConfig>& toml_schema();
};

}  // namespace orvane::config
