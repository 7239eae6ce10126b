#include "orvane/pipeline/extraction.hpp"

#include <algorithm>

#include "orvane/base/error.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/note/names.hpp"
#include "orvane/note/provenance.hpp"
#include "orvane/note/speaker_label.hpp"
#include "orvane/note/summary_lines.hpp"
#include "orvane/storage/sealed_audio/private_audio.hpp"
#include "orvane/summarize/answer_reader.hpp"
#include "orvane/whisper_guard/diag.hpp"
#include "pipeline_log.hpp"

namespace orvane::pipeline {
namespace {

using note::markdown::IntentKind;
namespace diag = whisper_guard::diag;
constexpr std::string_view diag_target = "orvane_core::pipeline";

template <class T>
std::uint64_t json_len(std::span<const T> values) {
  try {
    json::Json array = json::Json::array();
    for (const T& value : values) array.push_back(json::write_record(value));
    return json::dump(array).size();
  } catch (...) {
    return 0;
  }
}

bool blank(const std::optional<std::string>& text) { return !text || base::text::trim_white_space(base::text::to_valid_utf8(*text)).empty(); }

std::string dashed(std::string key) {
  std::ranges::replace(key, ' ', '-');
  return key;
}

}  // namespace

std::vector<ActionItem> action_items_from_lines(std::span<const std::string> lines) {
  std::vector<ActionItem> items;
  for (const std::string& line : lines) {
    const note::provenance::SplitLine split = note::provenance::split_markers(line);
    note::ActionLine parsed = note::parse_action_line(split.text);
    ActionItem item{.assignee = std::move(parsed.assignee), .task = std::move(parsed.task),
                    .due = std::move(parsed.due), .status = "open", .source = std::nullopt};
    // A line from the user's own notes names no owner the meeting agreed on.
    if (split.note) {
      item.assignee = std::string(note::markdown::unassigned);
      item.source = "notes";
    }
    items.push_back(std::move(item));
  }
  return items;
}

std::vector<Decision> decisions_from_lines(std::span<const std::string> lines) {
  std::vector<Decision> decisions;
  for (const std::string& line : lines) {
    Decision decision;
    decision.text = note::provenance::split_markers(line).text;
    decision.topic = note::decision_topic(decision.text);
    decisions.push_back(std::move(decision));
  }
  return decisions;
}

std::vector<ActionItem> extract_action_items(const note::StructuredSummary& summary) {
  std::vector<ActionItem> items = action_items_from_lines(summary.action_items);
  for (std::size_t i = 0; i < items.size(); ++i)
    if (note::action_item_done(summary, summary.action_items[i])) items[i].status = "done";
  return items;
}

std::vector<Decision> extract_decisions(const note::StructuredSummary& summary) {
  return decisions_from_lines(summary.decisions);
}

namespace {

// An owner the line names, none for the words that name nobody ("@TBD: …"); a speaker
// label stays, for the speaker pass to name.
std::optional<std::string> named_owner(std::optional<std::string> who) {
  if (who && note::markdown::owner_text(*who) == note::markdown::OwnerText::Nobody) return std::nullopt;
  return who;
}

}  // namespace

std::vector<Intent> extract_intents(const note::StructuredSummary& summary) {
  std::vector<Intent> intents;
  for (ActionItem& item : extract_action_items(summary)) {
    const std::optional<std::string> who = named_owner(item.assignee);
    intents.push_back({IntentKind::ActionItem, std::move(item.task), std::move(who), std::move(item.status),
                       std::move(item.due)});
  }
  for (Decision& decision : extract_decisions(summary))
    intents.push_back({IntentKind::Decision, std::move(decision.text), std::nullopt, "decided", std::nullopt});
  for (const std::string& line : summary.open_questions) {
    auto [who, what] = note::split_owner(note::provenance::split_markers(line).text);
    intents.push_back({IntentKind::OpenQuestion, std::move(what), named_owner(std::move(who)), "open", std::nullopt});
  }
  for (const std::string& line : summary.commitments) {
    const std::string text = note::provenance::split_markers(line).text;
    auto [who, what] = note::split_owner(text);
    intents.push_back(
        {IntentKind::Commitment, std::string(base::text::trim(what)), named_owner(std::move(who)), "open", note::due_phrase(text)});
  }
  return intents;
}

std::uint64_t summary_signal_chars(const note::StructuredSummary& summary) {
  std::uint64_t total = summary.text.size();
  for (const auto* list : {&summary.decisions, &summary.action_items, &summary.open_questions, &summary.commitments,
                           &summary.key_points, &summary.participants})
    for (const std::string& item : *list) total += item.size();
  return total;
}

std::uint64_t action_items_json_len(std::span<const ActionItem> items) { return json_len(items); }
std::uint64_t intents_json_len(std::span<const Intent> intents) { return json_len(intents); }
std::uint64_t entity_links_json_len(const note::markdown::EntityLinks& links) {
  try {
    return json::dump(json::write_record(links)).size();
  } catch (...) {
    return 0;
  }
}

void push_tag(std::vector<std::string>& tags, std::string tag) {
  if (std::ranges::find(tags, tag) == tags.end()) tags.push_back(std::move(tag));
}

std::vector<std::string> derive_structured_tags(note::markdown::ContentType type, const std::optional<std::string>& source,
                                                const std::optional<std::string>& device,
                                                const note::markdown::EntityLinks& entities,
                                                std::span<const Decision> decisions, std::span<const Intent> intents) {
  if (type != note::markdown::ContentType::Memo) return {};
  std::vector<std::string> tags;
  push_tag(tags, "memo");
  if (!blank(source)) push_tag(tags, "source:" + dashed(note::topic_key(*source)));
  if (!blank(device))
    if (const std::string key = note::topic_key(*device); !key.empty()) push_tag(tags, "device:" + dashed(key));
  if (std::ranges::any_of(intents, [](const Intent& i) {
        return i.kind == IntentKind::ActionItem || i.kind == IntentKind::Commitment;
      }))
    push_tag(tags, "has-actions");
  if (!decisions.empty()) push_tag(tags, "has-decisions");
  for (std::size_t i = 0; i < std::min<std::size_t>(3, entities.people.size()); ++i)
    push_tag(tags, "person:" + entities.people[i].slug);
  for (std::size_t i = 0; i < std::min<std::size_t>(3, decisions.size()); ++i)
    if (!blank(decisions[i].topic)) push_tag(tags, "topic:" + note::slugify(*decisions[i].topic));
  for (std::size_t i = 0; i < std::min<std::size_t>(4, entities.projects.size()); ++i)
    push_tag(tags, "project:" + entities.projects[i].slug);
  if (tags.size() > 8) tags.resize(8);
  return tags;
}

namespace {

// "The summary provider" where the sentence starts with it, "your summary provider" after
// "your" (never "your The summary provider"), "the summary provider" elsewhere.
std::string with_unnamed_provider(std::string_view text) {
  constexpr std::string_view placeholder = "{provider}";
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find(placeholder); at != std::string_view::npos; at = text.find(placeholder, from)) {
    out.append(text.substr(from, at - from));
    const std::string_view before = base::text::trim(out);
    const bool after_your = before.ends_with("your") || before.ends_with("Your") || before.ends_with("your saved");
    const bool starts = before.empty() || before.ends_with('.') || before.ends_with('!') || before.ends_with('?');
    out += after_your ? "summary provider" : starts ? "The summary provider" : "the summary provider";
    from = at + placeholder.size();
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace

std::string summary_key_variable(const config::SummarizationConfig& settings, std::string_view engine) {
  if (engine == "claude") return "ANTHROPIC_API_KEY";
  if (engine == "openai") return "OPENAI_API_KEY";
  if (engine == "mistral") return "MISTRAL_API_KEY";
  if (engine == "openai-compatible")
    return settings.openai_compatible_api_key_env.empty() ? "ORVANE_OPENAI_COMPATIBLE_API_KEY"
                                                          : settings.openai_compatible_api_key_env;
  return "the key's environment variable";
}

void name_summary_failure(std::vector<note::markdown::ProcessingWarning>& warnings,
                          const std::optional<summarize::SummaryFailure>& failure, base::error::MessageSurface surface,
                          std::string_view key_variable) {
  if (!failure) return;
  std::string message = with_unnamed_provider(base::error::catalogue_message(failure->code, surface));
  base::text::replace_all(message, "{key}", key_variable);
  for (note::markdown::ProcessingWarning& warning : warnings) {
    if (warning.step != "summarize" || warning.reason != "summarize_failed") continue;
    warning.reason = failure->code;
    warning.message = message;
  }
}

void log_structured_llm_step(const std::string& step, std::string_view audio_path,
                             std::chrono::steady_clock::time_point start, const StructuredLlmStep& record) {
  nlohmann::json fields = {{"outcome", record.outcome},
                           {"mode", record.model},
                           {"input_chars", record.input_chars},
                           {"output_chars", record.output_chars}};
  if (record.extra != nullptr && record.extra->is_object())
    for (const auto& [key, value] : record.extra->items()) fields[key] = value;
  base::logging::log_step(step, storage::audio_log_label(std::filesystem::path(audio_path)), millis_since(start), std::move(fields));
}

std::optional<note::markdown::SummarizationHealth> pellum_ai_health(const std::optional<summarize::PellumAiOutcome>& gateway,
                                                              bool summary_produced, std::string_view model) {
  if (!gateway || !summary_produced) return std::nullopt;
  note::markdown::SummarizationHealth health;
  health.status = "ok";
  if (gateway->written) {
    health.model = "pellum-ai:" + gateway->model.value_or("gateway");
  } else {
    health.model = std::string(model);
    if (gateway->failure) health.reason = gateway->failure->display();
  }
  return health;
}

std::string_view confidence_label(note::markdown::AttributionConfidence confidence) {
  switch (confidence) {
    case note::markdown::AttributionConfidence::High: return "high";
    case note::markdown::AttributionConfidence::Medium: return "medium";
    case note::markdown::AttributionConfidence::Low: return "low";
  }
  return "low";
}

std::string format_summary_with_coverage(const note::StructuredSummary& summary,
                                         const std::optional<summarize::SummaryCoverage>& coverage) {
  std::string text = summarize::format_summary(summary);
  if (!coverage) return text;
  text += "\n\n> ";
  text += "Agent input coverage: ";
  text += coverage->complete ? "complete" : "incomplete";
  text += ". " + std::to_string(coverage->completed_chunks) + "/" + std::to_string(coverage->source_chunks) +
          " source chunks; " + std::to_string(coverage->transcript_bytes) + " transcript bytes and " +
          std::to_string(coverage->notes_bytes) + " user-note bytes. " + coverage->detail;
  text += "\n";
  return text;
}

void apply_summary(const note::StructuredSummary& summary, const std::optional<summarize::SummaryCoverage>& coverage,
                   std::string_view model_hint, std::optional<std::string_view> audio_path, bool one_shot,
                   SummarySlots& slots) {
  const auto start = std::chrono::steady_clock::now();
  const std::uint64_t input = summary_signal_chars(summary);
  const auto log = [&](const std::string& step, std::size_t count, std::uint64_t output) {
    if (!audio_path) return;
    const nlohmann::json extra = {{"count", count}};
    log_structured_llm_step(step, *audio_path, start,
                            {std::string(model_hint), &extra, count > 0 ? "ok" : "empty", input, output});
  };
  slots.action_items = extract_action_items(summary);
  log("action_items", slots.action_items.size(), action_items_json_len(slots.action_items));
  slots.decisions = extract_decisions(summary);
  slots.intents = extract_intents(summary);
  log("intent_extract", slots.intents.size(), intents_json_len(slots.intents));
  slots.participants = summary.participants;
  if (one_shot && !slots.participants.empty()) {
    std::string names;
    for (const std::string& name : slots.participants) names += (names.empty() ? "" : ", ") + diag::quoted(name);
    diag::emit(diag::Level::Info, diag_target, "extracted participants from summary", {{"participants", "[" + names + "]"}});
  }
  slots.formatted_summary = format_summary_with_coverage(summary, coverage);
  slots.summary = summary;
}

std::optional<std::string> resolve_speaker_reference(std::string_view text,
                                                     std::span<const note::markdown::SpeakerAttribution> attributions,
                                                     bool mark_uncertain) {
  auto label = note::parse_speaker_reference(text);
  if (!label) return std::nullopt;
  const auto found = std::ranges::find_if(attributions, [&](const note::markdown::SpeakerAttribution& a) {
    return base::text::equals_ignore_ascii_case(a.speaker_label, label->label);
  });
  if (found != attributions.end()) {
    if (mark_uncertain && found->confidence != note::markdown::AttributionConfidence::High)
      return found->name + " (" + found->speaker_label + ")";
    return found->name;
  }
  return std::move(label->name);
}

std::vector<ActionItem> map_item_speakers(std::vector<ActionItem> items,
                                          std::span<const note::markdown::SpeakerAttribution> attributions) {
  for (ActionItem& item : items)
    if (auto name = resolve_speaker_reference(item.assignee, attributions)) item.assignee = std::move(*name);
  return items;
}

std::vector<Intent> map_item_speakers(std::vector<Intent> intents,
                                      std::span<const note::markdown::SpeakerAttribution> attributions) {
  for (Intent& intent : intents)
    if (intent.who)
      if (auto name = resolve_speaker_reference(*intent.who, attributions)) intent.who = std::move(*name);
  return intents;
}

std::vector<Decision> map_item_speakers(std::vector<Decision> decisions,
                                        std::span<const note::markdown::SpeakerAttribution> attributions) {
  for (Decision& decision : decisions)
    if (decision.topic)
      if (auto name = resolve_speaker_reference(*decision.topic, attributions)) decision.topic = std::move(*name);
  return decisions;
}

}  // namespace orvane::pipeline
