#include "orvane/config/summarization_sections.hpp"

namespace orvane::config {

using schema::field;

const schema::Record<SummarizationConfig>& SummarizationConfig::toml_schema() {
  using R = SummarizationConfig;
  static const schema::Record<R> record{"SummarizationConfig", {
      field("engine", &R::engine),
      field("openai_compatible_base_url", &R::openai_compatible_base_url),
      field("openai_compatible_api_key_env", &R::openai_compatible_api_key_env),
  }};
  return record;
}

const schema::Record<AboutYouConfig>& AboutYouConfig::toml_schema() {
  using R = AboutYouConfig;
  static const schema::Record<R> record{"AboutYouConfig", {
  }};
  return record;
}

}  // namespace orvane::config
