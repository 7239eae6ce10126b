#include "orvane/base/text/lines.hpp"
#include "orvane/summarize/speaker_mapping.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <set>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/http/client.hpp"
#include "orvane/speakers/calendar_roster.hpp"
#include "orvane/storage/bounded_child.hpp"
#include "orvane/summarize/agent_runner.hpp"
#include "apple_fm.hpp"
#include "orvane/summarize/failure.hpp"
#include "orvane/summarize/provider_clients.hpp"
#include "orvane/summarize/provider_hosts.hpp"
#include "provider_request.hpp"
#include "orvane/summarize/usage_ledger.hpp"

namespace orvane::summarize {
namespace {

constexpr std::size_t transcript_budget = 3000;

constexpr std::string_view prompt_template =
    "Given this meeting transcript with anonymous speaker labels (SPEAKER_1, SPEAKER_2, etc.) and a list of known "
    "attendees, determine which speaker is which person based on conversational context clues.\n"
    "\n"
    "Look for direct self-introduction or clear conversational evidence. A calendar attendee or a possible nickname "
    "is only a spelling candidate, never proof of who spoke. An anonymous first-person statement does not belong to "
    "the recorder by default.\n"
    "\n"
    "ATTENDEES:\n"
    "{attendees}\n"
    "\n"
    "TRANSCRIPT (first 3000 chars):\n"
    "{transcript}\n"
    "\n"
    "For each speaker, respond in this exact format (one per line):\n"
    "SPEAKER_1 = Name\n"
    "SPEAKER_2 = Name\n"
    "\n"
    "If you cannot determine a speaker's identity, respond:\n"
    "SPEAKER_X = UNKNOWN\n"
    "\n"
    "Only output the mappings, nothing else.";

std::string_view cut_at_char(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}


std::string first_word(std::string_view text) {
  const auto words = base::text::split_white_space(text);
  return words.empty() ? std::string{} : std::string(words.front());
}

const nlohmann::json* at_path(const nlohmann::json& value, std::initializer_list<std::variant<const char*, int>> path) {
  const nlohmann::json* at = &value;
  for (const auto& step : path) {
    if (const auto* key = std::get_if<const char*>(&step)) {
      if (!at->is_object() || !at->contains(*key)) return nullptr;
      at = &(*at)[*key];
    } else {
      const auto index = static_cast<std::size_t>(std::get<int>(step));
      if (!at->is_array() || at->size() <= index) return nullptr;
      at = &(*at)[index];
    }
  }
  return at;
}

// One request of the HTTP routes: the answer's text at `path`, the call ledgered.
std::expected<std::string, std::string> http_route(const std::string& url, http::HeaderTable headers,
                                                   const nlohmann::json& body,
                                                   std::initializer_list<std::variant<const char*, int>> path) {
  headers.emplace_back("content-type", "application/json");
  http::Limits limits;
  limits.overall = request_time_limit(limits.overall);
  auto answer = http::post(url, headers, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                           limits);
  if (!answer) return std::unexpected(answer.error().text());
  if (answer->body_failure) return std::unexpected(answer->body_failure->text());
  const nlohmann::json json = nlohmann::json::parse(answer->body, nullptr, false);
  if (json.is_discarded()) return std::unexpected(std::string("answer is not JSON"));
  summary_usage::record_summary_usage(url, body, json);
  const nlohmann::json* text = at_path(json, path);
  if (text == nullptr || !text->is_string()) return std::unexpected(std::string("No text in response"));
  return text->get<std::string>();
}

std::expected<std::string, std::string> key_for(std::string_view variable) {
  auto key = provider_key(variable);
  if (!key) {
    if (key.error().code == "summary.key_missing") return std::unexpected(std::string(variable) + " not set");
    return std::unexpected(key.error().display());
  }
  return std::move(*key);
}

std::string agent_stem(std::string_view command) {
  const std::string stem = std::filesystem::path(std::string(command)).filename().stem().string();
  if (stem.empty() || !base::text::valid_utf8(stem)) return std::string(command);
  return stem;
}

}  // namespace

std::vector<std::string> extract_speaker_labels(std::string_view transcript) {
  std::vector<std::string> labels;
  for (std::string_view line : base::text::split_lines(transcript)) {
    if (!line.starts_with('[')) continue;
    const std::size_t close = line.find(']');
    if (close == std::string_view::npos) continue;
    const std::string_view inside = line.substr(1, close - 1);
    const std::size_t space = inside.find(' ');
    if (space == std::string_view::npos || space == 0) continue;
    const std::string label(inside.substr(0, space));
    if (!label.starts_with("SPEAKER_")) continue;
    if (std::ranges::find(labels, label) == labels.end()) labels.push_back(label);
  }
  return labels;
}

std::vector<note::markdown::SpeakerAttribution> parse_speaker_mapping(std::string_view answer,
                                                                std::span<const std::string> labels,
                                                                std::span<const std::string> attendees) {
  const speakers::roster::CalendarRoster roster = speakers::roster::CalendarRoster::from_attendees(attendees);
  const std::set<std::string, std::less<>> known(labels.begin(), labels.end());
  std::vector<note::markdown::SpeakerAttribution> accepted;
  for (std::string_view raw : base::text::split_lines(answer)) {
    const std::string_view line = base::text::trim(raw);
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string label(base::text::trim(line.substr(0, eq)));
    const std::string name(base::text::trim(line.substr(eq + 1)));
    if (!known.contains(label) || name.empty() || base::text::equals_ignore_ascii_case(name, "unknown")) continue;
    const bool single_word = name.find(' ') == std::string::npos;
    const auto matches = std::ranges::count_if(roster.people, [&](const std::string& person) {
      return base::text::equals_ignore_ascii_case(name, person) ||
             (single_word && base::text::equals_ignore_ascii_case(name, first_word(person)));
    });
    if (matches != 1) continue;
    if (std::ranges::any_of(accepted, [&](const auto& a) { return a.speaker_label == label; })) continue;
    accepted.push_back({label, name, note::markdown::AttributionConfidence::Medium, "llm"});
  }
  return accepted;
}

std::string speaker_mapping_prompt(std::string_view transcript, std::span<const std::string> attendees) {
  std::string prompt(prompt_template);
  base::text::replace_all(prompt, "{attendees}",
                    speakers::roster::CalendarRoster::from_attendees(attendees).prompt_block().value_or(""));
  base::text::replace_all(prompt, "{transcript}", cut_at_char(transcript, transcript_budget));
  return prompt;
}

std::string speaker_mapping_model_hint(const config::Config& config) {
  const config::SummarizationConfig& s = config.summarization;
  const std::string& engine = s.engine;
  if (engine == "none" || engine == "auto" || engine == "agent")
    return "agent:" + agent_stem(s.agent_command.empty() ? "claude" : s.agent_command);
  if (engine == "apple" || engine == "apple-fm") return "apple:foundation-models";
  if (engine == "claude") return "anthropic:" + s.claude_model;
  if (engine == "openai") return "openai:gpt-4o-mini";
  if (engine == "ollama") return "ollama:" + s.ollama_model;
  if (engine == "mistral") return "mistral:" + s.mistral_model;
  if (engine == "openai-compatible" || engine == "openai_compatible") return "openai-compatible:" + s.openai_compatible_model;
  return engine;
}

namespace {

std::expected<std::string, std::string> agent_answer(const std::string& prompt, const config::Config& config) {
  const std::string& command = config.summarization.agent_command;
  const std::string agent = resolve_agent_command(command.empty() ? "claude" : command);
  auto invocation = build_agent_invocation(agent, prompt, {}, true);
  if (!invocation) return std::unexpected(invocation.error().text());
  const std::uint64_t limit = std::clamp<std::uint64_t>(config.summarization.speaker_mapping_timeout_secs, 5, 120);
  auto run = run_agent_invocation(std::move(*invocation), {10u << 20, 65'536, std::chrono::seconds(limit), true});
  if (!run) {
    if (run.error().spawn_failure()) return std::unexpected(fmt::format("Agent '{}' not found: {}", agent, run.error().cause().text()));
    return std::unexpected(fmt::format("Error: {}", run.error().text()));
  }
  if (run->timed_out) return std::unexpected(std::string("Agent timed out"));
  if (run->status != 0) return std::unexpected(fmt::format("Agent failed: {}", base::text::to_valid_utf8(run->stderr_bytes)));
  return base::text::to_valid_utf8(run->stdout_bytes);
}

std::expected<std::string, std::string> mapping_answer(const std::string& prompt, const config::Config& config) {
  const config::SummarizationConfig& s = config.summarization;
  const std::string& engine = s.engine;
  const nlohmann::json messages = {{{"role", "user"}, {"content", prompt}}};
  if (engine == "auto") {
    const std::optional<std::string> found = detect_agent_cli();
    if (!found) return std::unexpected(std::string("no AI CLI found (claude, codex, gemini, opencode)"));
    config::Config copy = config;
    copy.summarization.agent_command = *found;
    return agent_answer(prompt, copy);
  }
  if (engine == "agent") return agent_answer(prompt, config);
  if (engine == "apple" || engine == "apple-fm")
    return apple_fm::generate("You map anonymous speaker labels to attendee names.", prompt);
  if (engine == "claude") {
    auto key = key_for("ANTHROPIC_API_KEY");
    if (!key) return std::unexpected(key.error());
    return http_route(anthropic_messages_url(), {{"x-api-key", *key}, {"anthropic-version", "2023-06-01"}},
                      {{"model", s.claude_model}, {"max_tokens", 1024}, {"messages", messages}}, {"content", 0, "text"});
  }
  if (engine == "openai" || engine == "mistral") {
    const bool openai = engine == "openai";
    auto key = key_for(openai ? "OPENAI_API_KEY" : "MISTRAL_API_KEY");
    if (!key) return std::unexpected(key.error());
    return http_route(openai ? openai_chat_url() : mistral_chat_url(), {{"Authorization", "Bearer " + *key}},
                      {{"model", openai ? std::string("gpt-4o-mini") : s.mistral_model},
                       {"max_tokens", 1024},
                       {"messages", messages}},
                      {"choices", 0, "message", "content"});
  }
  if (engine == "ollama") {
    return http_route(ollama_endpoint(s.ollama_url, "/api/generate"), {},
                      {{"model", s.ollama_model}, {"prompt", prompt}, {"stream", false}}, {"response"});
  }
  if (engine == "openai-compatible" || engine == "openai_compatible") {
    const std::string model(base::text::trim_white_space(base::text::to_valid_utf8(s.openai_compatible_model)));
    if (model.empty()) return std::unexpected(std::string("openai_compatible_model is empty"));
    auto answer = send_openai_compatible_chat({{"model", model}, {"max_tokens", 1024}, {"messages", messages}}, config);
    if (!answer) return std::unexpected(answer.error().display());
    return std::move(*answer);
  }
  return std::unexpected(fmt::format("Unknown engine: {}", engine));
}

SummaryResult<std::string> as_plain(std::expected<std::string, std::string> answer) {
  if (!answer) return std::unexpected(PlainError{std::move(answer.error())});
  return std::move(*answer);
}

}  // namespace

SummaryResult<std::string> run_speaker_mapping_via_agent(const std::string& prompt, const config::Config& config) {
  return as_plain(agent_answer(prompt, config));
}

SummaryResult<std::string> run_speaker_mapping_prompt(const std::string& prompt, const config::Config& config) {
  return as_plain(mapping_answer(prompt, config));
}

SummaryResult<std::vector<note::markdown::SpeakerAttribution>> map_speakers_with_pre_egress(
    std::string_view transcript, std::span<const std::string> attendees, const config::Config& config,
    const std::optional<std::string>& log_file, const PreEgressCheck& check) {
  if (attendees.empty() || transcript.find("SPEAKER_") == std::string_view::npos) return {};
  const std::vector<std::string> labels = extract_speaker_labels(transcript);
  if (labels.empty()) return {};
  spdlog::info("Level 1: LLM speaker mapping speakers={} attendees={}", labels.size(), attendees.size());
  const std::string prompt = speaker_mapping_prompt(transcript, attendees);
  const auto started = std::chrono::steady_clock::now();
  const std::string model = speaker_mapping_model_hint(config);
  // Last, so nothing between the check and the call can let a changed note through.
  if (check) {
    if (auto passed = check(); !passed) return std::unexpected(std::move(passed.error()));
  }
  const auto log = [&](std::string outcome, std::uint64_t output_chars, nlohmann::json extra) {
    if (!log_file) return;
    extra["speaker_labels"] = labels.size();
    extra["attendees"] = attendees.size();
    const LlmStep record{model, std::move(outcome), prompt.size(), output_chars, &extra};
    log_llm_step("speaker_mapping", *log_file, started, record);
  };
  // Summaries are off: the meeting's text goes to no model at all, not even an agent
  // program the user never chose for it.
  if (config.summarization.engine == "none") {
    log("fallback", 0, {{"reason", "disabled"}});
    return {};
  }
  auto answer = run_speaker_mapping_prompt(prompt, config);
  if (!answer) {
    const std::string reason = answer.error().display();
    log(std::string(llm_error_outcome(answer.error())), 0, {{"reason", reason}});
    spdlog::warn("Level 1: speaker mapping failed error={}", reason);
    return {};
  }
  std::vector<note::markdown::SpeakerAttribution> accepted = parse_speaker_mapping(*answer, labels, attendees);
  log(accepted.empty() ? "empty" : "ok", answer->size(), {{"mapped", accepted.size()}});
  if (!accepted.empty()) {
    spdlog::info("Level 1: speaker mapping complete mapped={}", accepted.size());
  } else {
    spdlog::warn(
        "Level 1: speaker mapping produced no confident matches; continuing without LLM attributions speakers={} "
        "attendees={} model={}",
        labels.size(), attendees.size(), model);
  }
  return accepted;
}

std::vector<note::markdown::SpeakerAttribution> map_speakers(std::string_view transcript,
                                                       std::span<const std::string> attendees, const config::Config& config,
                                                       const std::optional<std::string>& log_file) {
  // The check always passes, so the result always holds the list.
  return map_speakers_with_pre_egress(transcript, attendees, config, log_file, {}).value_or(
      std::vector<note::markdown::SpeakerAttribution>{});
}

}  // namespace orvane::summarize
