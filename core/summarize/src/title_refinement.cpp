#include "orvane/summarize/title_refinement.hpp"

#include "orvane/base/languages.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/summarize/agent_runner.hpp"
#include "apple_fm.hpp"
#include "orvane/summarize/provider_clients.hpp"
#include "orvane/summarize/provider_hosts.hpp"
#include "provider_request.hpp"

namespace orvane::summarize {
namespace {

constexpr std::string_view title_instructions =
    "You create concise meeting titles.\n"
    "\n"
    "Given a meeting summary plus extracted structured content, produce a concise meeting title.\n"
    "\n"
    "Requirements:\n"
    "- Prefer 3-8 words when possible\n"
    "- Be specific about the topic or outcome\n"
    "- Avoid generic titles like \"Meeting\", \"Call\", \"Recording\", or \"Untitled Recording\"\n"
    "- Return only the title text\n"
    "- Do not include quotes, bullets, labels, or explanations";

constexpr std::string_view title_system = "You generate concise meeting titles.";

std::string command_stem(std::string_view command) {
  const std::string stem = std::filesystem::path(std::string(command)).filename().stem().string();
  if (stem.empty() || !base::text::valid_utf8(stem)) return std::string(command);
  return stem;
}

void add_section(std::string& out, std::string_view heading, const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  if (!out.empty()) out.append("\n\n");
  out.append(heading).append("\n");
  for (std::size_t i = 0; i < lines.size(); ++i) out.append(i == 0 ? "" : "\n").append("- ").append(lines[i]);
}

std::vector<std::string> labels(const std::vector<note::markdown::EntityRef>& refs) {
  std::vector<std::string> out;
  for (const auto& ref : refs) out.push_back(ref.label);
  return out;
}

std::string title_language(const TitleInput& input) {
  if (input.summary.language) return *input.summary.language;
  const std::string& language = input.config.summarization.language;
  if (language != "auto") return language;
  return input.config.transcription.language.value_or("auto");
}

template <class T>
std::expected<std::string, std::string> as_text(SummaryResult<T> result) {
  if (!result) return std::unexpected(result.error().display());
  return std::move(*result);
}

std::expected<std::string, std::string> key_or_text(std::string_view variable) {
  auto key = provider_key(variable);
  if (!key) return std::unexpected(key.error().code == "summary.key_missing" ? std::string(variable) + " not set"
                                                                               : key.error().display());
  return std::move(*key);
}

std::expected<std::string, std::string> ask(const config::Config& config, const std::string& prompt) {
  const config::SummarizationConfig& s = config.summarization;
  const std::string& engine = s.engine;
  const auto agent = [&](const std::string& command) -> std::expected<std::string, std::string> {
    auto answer = run_agent_prompt(prompt, command);
    if (!answer) return std::unexpected(answer.error().text());
    return std::move(*answer);
  };
  if (engine == "auto") {
    if (apple_fm::is_available_cached()) return apple_fm::generate(title_system, prompt);
    const std::optional<std::string> found = detect_agent_cli();
    if (!found) return std::unexpected(std::string("no AI CLI found (claude, codex, gemini, opencode)"));
    return agent(*found);
  }
  if (engine == "apple" || engine == "apple-fm") return apple_fm::generate(title_system, prompt);
  if (engine == "agent") return agent(resolve_agent_command(s.agent_command.empty() ? "claude" : s.agent_command));
  const nlohmann::json user = {{{"role", "user"}, {"content", prompt}}};
  if (engine == "claude") {
    auto key = key_or_text("ANTHROPIC_API_KEY");
    if (!key) return std::unexpected(key.error());
    auto answer = send_provider_request(
        anthropic_messages_url(),
        {{"x-api-key", *key}, {"anthropic-version", "2023-06-01"}, {"content-type", "application/json"}},
        {{"model", s.claude_model}, {"max_tokens", 256}, {"messages", user}});
    if (!answer) return std::unexpected(answer.error().display());
    return as_text(parse_claude_response(*answer));
  }
  if (engine == "openai" || engine == "mistral") {
    const bool openai = engine == "openai";
    auto key = key_or_text(openai ? "OPENAI_API_KEY" : "MISTRAL_API_KEY");
    if (!key) return std::unexpected(key.error());
    auto answer = send_provider_request(openai ? openai_chat_url() : mistral_chat_url(),
                                        {{"Authorization", "Bearer " + *key}, {"Content-Type", "application/json"}},
                                        {{"model", openai ? std::string("gpt-4o-mini") : s.mistral_model},
                                         {"messages", user},
                                         {"max_tokens", 256}});
    if (!answer) return std::unexpected(answer.error().display());
    return as_text(parse_chat_completion(*answer, openai ? "OpenAI" : "Mistral"));
  }
  if (engine == "ollama") {
    auto answer = send_provider_request(ollama_endpoint(s.ollama_url, "/api/generate"),
                                        {{"Content-Type", "application/json"}},
                                        {{"model", s.ollama_model}, {"prompt", prompt}, {"stream", false}});
    if (!answer) return std::unexpected(answer.error().display());
    return as_text(parse_ollama_response(*answer));
  }
  const std::string model(base::text::trim_white_space(base::text::to_valid_utf8(s.openai_compatible_model)));
  if (model.empty()) return std::unexpected(std::string("openai_compatible_model is empty"));
  return as_text(send_openai_compatible_chat({{"model", model}, {"messages", user}, {"max_tokens", 256}}, config));
}

}  // namespace

std::string render_partial_summary(std::string_view summary_text, const note::StructuredSummary& summary,
                                   const note::markdown::EntityLinks& entities) {
  std::string out;
  const std::string valid = base::text::to_valid_utf8(summary_text);
  const std::string_view trimmed = base::text::trim_white_space(valid);
  if (!trimmed.empty()) out.append("SUMMARY:\n").append(trimmed);
  add_section(out, "KEY POINTS:", summary.key_points);
  add_section(out, "DECISIONS:", summary.decisions);
  add_section(out, "ACTION ITEMS:", summary.action_items);
  add_section(out, "COMMITMENTS:", summary.commitments);
  add_section(out, "PEOPLE:", labels(entities.people));
  add_section(out, "PROJECTS:", labels(entities.projects));
  return out;
}

std::uint64_t title_refinement_input_chars(std::string_view summary_text, const note::StructuredSummary& summary,
                                           const note::markdown::EntityLinks& entities) {
  return base::text::count_chars(render_partial_summary(summary_text, summary, entities));
}

std::string build_title_prompt(std::string_view language) {
  std::string out(title_instructions);
  if (language != "auto") {
    const std::string label = base::languages::prompt_label(language);
    out += "\n- Always respond in " + label + ". Regardless of the transcript language, the title must be in " + label +
           ", even though these instructions are in English.";
  }
  return out;
}

std::optional<std::string> title_refinement_model(const config::Config& config) {
  const config::SummarizationConfig& s = config.summarization;
  const std::string& engine = s.engine;
  if (engine == "auto") {
    if (apple_fm::is_available_cached()) return "apple:foundation-models";
    if (std::optional<std::string> found = detect_agent_cli()) return "agent:" + command_stem(*found);
    return std::nullopt;
  }
  if (engine == "apple" || engine == "apple-fm") return "apple:foundation-models";
  if (engine == "agent")
    return "agent:" + command_stem(resolve_agent_command(s.agent_command.empty() ? "claude" : s.agent_command));
  if (engine == "claude") return "claude:" + s.claude_model;
  if (engine == "openai") return "openai:gpt-4o-mini";
  if (engine == "ollama") return "ollama:" + s.ollama_model;
  if (engine == "mistral") return "mistral:" + s.mistral_model;
  if (engine == "openai-compatible" || engine == "openai_compatible") return "openai-compatible:" + s.openai_compatible_model;
  return std::nullopt;
}

SummaryResult<TitleRefinement> refine_title(const TitleInput& input) {
  const std::string rendered = render_partial_summary(input.summary_text, input.summary, input.entities);
  const std::optional<std::string> model = title_refinement_model(input.config);
  if (!model) return std::unexpected(PlainError{"no configured summarization engine available for title refinement"});
  const std::string prompt = build_title_prompt(title_language(input)) + "\n\n" + input.vocabulary_block.value_or("") +
                             "\n\n" + rendered;
  auto answer = ask(input.config, prompt);
  if (!answer) return std::unexpected(PlainError{std::move(answer.error())});
  return TitleRefinement{std::string(base::text::trim_white_space(base::text::to_valid_utf8(*answer))), *model,
                         base::text::count_chars(rendered)};
}

SummaryResult<TitleRefinement> title_from(const std::optional<PellumAiOutcome>& gateway, const TitleInput& input) {
  if (gateway && gateway->written && gateway->title) {
    return TitleRefinement{std::string(base::text::trim_white_space(base::text::to_valid_utf8(*gateway->title))),
                           *gateway->model_hint(), 0};
  }
  return refine_title(input);
}

}  // namespace orvane::summarize
