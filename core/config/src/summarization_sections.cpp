#include "orvane/config/summarization_sections.hpp"
#include "orvane/config/toml_schema.hpp"

namespace orvane::config {

using schema::field;

const schema::Record<SummarizationConfig>& SummarizationConfig::toml_schema() {
  using R = SummarizationConfig;
  static const schema::Record<R> record{
      "SummarizationConfig",
      {
          field("notes_first", &R::notes_first),
          field("provider", &R::provider),
          field("claude_model", &R::claude_model),
          field("engine", &R::engine),
          schema::command_field("agent_command", &R::agent_command),
          field("agent_timeout_secs", &R::agent_timeout_secs),
          field("speaker_mapping_timeout_secs", &R::speaker_mapping_timeout_secs),
          schema::usize_field("chunk_max_tokens", &R::chunk_max_tokens),
          field("ollama_url", &R::ollama_url),
          field("ollama_model", &R::ollama_model),
          field("openai_compatible_base_url", &R::openai_compatible_base_url),
          field("openai_compatible_model", &R::openai_compatible_model),
          field("openai_compatible_api_key_env", &R::openai_compatible_api_key_env),
          field("mistral_model", &R::mistral_model),
          field("language", &R::language),
      }};
  return record;
}

const schema::Record<AboutYouConfig>& AboutYouConfig::toml_schema() {
  using R = AboutYouConfig;
  static const schema::Record<R> record{
      "AboutYouConfig",
      {
          field("role", &R::role),
          field("company", &R::company),
          field("company_description", &R::company_description),
      }};
  return record;
}

}  // namespace orvane::config
