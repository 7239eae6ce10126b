// The summary orchestration: model input, language, gateway, engine, clean-up, report.
#include "orvane/summarize/orchestrate.hpp"

#include <spdlog/spdlog.h>

#include <chrono>

#include "engine_runs.hpp"
#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/note/provenance.hpp"
#include "orvane/notes/notes_outline.hpp"
#include "orvane/notes/notes_tidy.hpp"
#include "orvane/speakers/transcript_roster.hpp"
#include "agent_summary.hpp"
#include "orvane/summarize/answer_reader.hpp"
#include "apple_fm.hpp"
#include "orvane/summarize/notes_gateway.hpp"
#include "prompts.hpp"

namespace orvane::summarize {
namespace {

using Clock = std::chrono::steady_clock;

struct Run {
  const SummaryRequest& request;
  PromptContext context;
  config::Config config;  // the caller's, with a detected language when there was one
  std::string transcript;
  std::string input;
  std::string model_hint;
  std::string file;  // the label, or "regenerate"
  Clock::time_point started;
  std::optional<PellumAiOutcome> gateway;

  std::string language() const { return resolved_language(config, request.summary_template); }
  SummaryInputs inputs() const { return {config, context, request.summary_template}; }
  std::uint64_t notes_bytes() const { return request.user_notes ? request.user_notes->size() : 0; }
};

nlohmann::json json_or_null(const std::optional<SummaryCoverage>& coverage) {
  return coverage ? coverage->to_json() : nlohmann::json(nullptr);
}

void log_step(const Run& run, std::string_view outcome, std::uint64_t output_chars, nlohmann::json extra,
              std::string step = "summarize", std::optional<std::string> model = std::nullopt,
              std::optional<Clock::time_point> started = std::nullopt) {
  const LlmStep record{model.value_or(run.model_hint), std::string(outcome), run.input.size(), output_chars, &extra};
  log_llm_step(step, run.file, started.value_or(run.started), record);
}

SummaryReport failed(Run& run, SummaryFailure failure, std::optional<SummaryCoverage> coverage = std::nullopt) {
  return SummaryReport{std::move(run.gateway), std::nullopt, std::move(coverage), std::move(failure)};
}

// The gateway step; a summary when the gateway wrote the notes.
std::optional<note::StructuredSummary> try_gateway(Run& run, const cloud_notes::PellumAi& gateway) {
  const Clock::time_point started = Clock::now();
  const std::string language = run.language();
  const std::string full = build_system_prompt(run.config, run.context, run.request.summary_template);
  const std::string base = base_system_prompt(language);
  std::string_view context;
  if (full.starts_with(base)) {
    context = std::string_view(full).substr(base.size());
    while (context.starts_with('\n')) context.remove_prefix(1);
  }
  auto answer = gateway.write({run.input, language, context});
  gateway.record(answer ? std::nullopt : std::optional(answer.error()));

  const std::string model = "pellum-ai:" + (answer && answer->model ? *answer->model : std::string("gateway"));
  nlohmann::json extra = {{"code", answer ? nlohmann::json(nullptr) : nlohmann::json(answer.error().code())},
                          {"retry_after_s", !answer && answer.error().retry_after_secs
                                                ? nlohmann::json(*answer.error().retry_after_secs)
                                                : nlohmann::json(nullptr)}};
  log_step(run, answer ? "ok" : "fallback", answer ? answer->notes.size() : 0, std::move(extra), "pellum_ai_notes",
           model, started);
  if (!answer) {
    run.gateway = PellumAiOutcome{false, std::nullopt, std::nullopt, answer.error().failure()};
    return std::nullopt;
  }
  run.gateway = PellumAiOutcome{true, answer->model, answer->title, std::nullopt};
  run.model_hint = model;
  return parse_structured_summary(answer->notes);
}

SummaryResult<std::pair<note::StructuredSummary, std::optional<SummaryCoverage>>> run_agent(Run& run, std::string agent) {
  auto result = map_reduce_summary({run.transcript, run.request.user_notes, run.request.screenshots, run.config,
                                    run.context, run.request.summary_template,
                                    run.request.services.elapsed_secs},
                                   std::move(agent));
  if (!result) return std::unexpected(std::move(result.error()));
  return std::pair{std::move(result->first), std::optional(std::move(result->second))};
}

// Runs the engine the settings name, or reports why none ran.
std::variant<SummaryResult<std::pair<note::StructuredSummary, std::optional<SummaryCoverage>>>, SummaryReport> dispatch(
    Run& run) {
  const std::string& engine = run.config.summarization.engine;
  const SummaryInputs inputs = run.inputs();
  const RunInput input{run.input, run.request.screenshots, inputs, run.transcript.size(), run.notes_bytes()};
  const auto whole = [](SummaryResult<note::StructuredSummary> summary)
      -> SummaryResult<std::pair<note::StructuredSummary, std::optional<SummaryCoverage>>> {
    if (!summary) return std::unexpected(std::move(summary.error()));
    return std::pair{std::move(*summary), std::optional<SummaryCoverage>{}};
  };
  if (engine == "auto") {
    if (apple_fm::is_available_cached()) {
      spdlog::info("auto-selected Apple Foundation Models (on-device) for summarization");
      return run_on_device(input);
    }
    if (std::optional<std::string> agent = detect_agent_cli()) {
      spdlog::info("auto-detected AI CLI for summarization agent={}", *agent);
      return run_agent(run, *agent);
    }
    spdlog::info("no AI CLI found (claude, codex, gemini, opencode), skipping summarization");
    if (run.request.label) log_step(run, "fallback", 0, {{"reason", "no-agent-cli"}});
    return failed(run, SummaryFailure::make("summary.not_configured", std::nullopt, "no on-device model or AI app found"));
  }
  if (engine == "agent") {
    const std::string& command = run.config.summarization.agent_command;
    return run_agent(run, resolve_agent_command(command.empty() ? "claude" : command));
  }
  if (engine == "apple" || engine == "apple-fm") return run_on_device(input);
  if (engine == "claude") return run_claude(input);
  if (engine == "openai") return whole(summarize_with_openai(run.input, run.request.screenshots, inputs));
  if (engine == "ollama") return whole(summarize_with_ollama(run.input, inputs));
  if (engine == "mistral") return whole(summarize_with_mistral(run.input, run.request.screenshots, inputs));
  if (engine == "openai-compatible" || engine == "openai_compatible") return run_openai_compatible(input);
  spdlog::warn("unknown summarization engine, skipping engine={}", engine);
  return failed(run, SummaryFailure::make("summary.not_configured", std::nullopt, "unknown summary engine"));
}

note::SectionFormat section_format(note::markdown::SectionFormat format) {
  switch (format) {
    case note::markdown::SectionFormat::Paragraph: return note::SectionFormat::Paragraph;
    case note::markdown::SectionFormat::Table: return note::SectionFormat::Table;
    case note::markdown::SectionFormat::List: break;
  }
  return note::SectionFormat::List;
}

note::StructuredSummary clean(const Run& run, note::StructuredSummary summary) {
  const std::optional<std::string_view> notes = run.request.user_notes;
  summary = note::provenance::sanitize_summary(std::move(summary), run.transcript, notes);
  summary = reclassify_explicit_undecided(std::move(summary));
  summary = speakers::roster::sanitize_owners(std::move(summary), run.transcript, {});
  const std::string language = run.language();
  const std::optional<std::string_view> known =
      language == "auto" ? std::nullopt : std::optional<std::string_view>(language);
  summary = notes::notes_tidy::tidy_summary(std::move(summary), run.transcript, notes, known);
  std::vector<notes::notes_outline::SectionAnchor> sections;
  if (run.request.summary_template) {
    for (const note::markdown::TemplateSection& section : run.request.summary_template->frontmatter.sections)
      sections.push_back({notes::templates::title_for(section, language), section_format(section.format)});
  }
  notes::notes_outline::shape_topics(summary.key_point_topics, notes::notes_outline::NotesShape::from_notes(notes), sections);
  if (!summary.key_point_topics.empty()) summary.key_points = note::flatten_key_points(summary.key_point_topics);
  notes::notes_outline::anchor_user_notes(summary, notes, run.transcript);
  notes::notes_tidy::validate_outcomes(summary, run.transcript);
  summary = speakers::roster::sanitize_owners(std::move(summary), run.transcript, {});
  if (known) summary.language = std::string(*known);
  return summary;
}

std::uint64_t output_chars(const note::StructuredSummary& s) {
  std::uint64_t total = s.text.size();
  for (const auto* list : {&s.decisions, &s.action_items, &s.open_questions, &s.commitments, &s.key_points, &s.participants})
    for (const std::string& item : *list) total += item.size();
  return total;
}

SummaryReport report_summary(Run& run, note::StructuredSummary summary, std::optional<SummaryCoverage> coverage) {
  summary = clean(run, std::move(summary));
  const bool empty = summary.is_empty();
  if (empty) spdlog::warn("summarization returned no structured content model={}", run.model_hint);
  if (run.request.label) {
    log_step(run, empty ? "empty" : "ok", output_chars(summary),
             {{"coverage", json_or_null(coverage)},
              {"decisions", summary.decisions.size()},
              {"action_items", summary.action_items.size()},
              {"open_questions", summary.open_questions.size()},
              {"commitments", summary.commitments.size()},
              {"key_points", summary.key_points.size()},
              {"participants", summary.participants.size()}});
  }
  spdlog::info("summarization complete decisions={} action_items={} open_questions={} commitments={} key_points={}",
               summary.decisions.size(), summary.action_items.size(), summary.open_questions.size(),
               summary.commitments.size(), summary.key_points.size());
  return SummaryReport{std::move(run.gateway), std::move(summary), std::move(coverage), std::nullopt};
}

SummaryReport report_error(Run& run, const SummaryError& error) {
  std::optional<SummaryCoverage> coverage;
  if (const auto* agent = std::get_if<AgentCoverageError>(&error.value)) coverage = agent->coverage;
  SummaryFailure failure = failure_from_error(error);
  log_step(run, llm_error_outcome(failure), 0,
           {{"reason", failure.display()},
            {"code", failure.code},
            {"status", failure.status ? nlohmann::json(*failure.status) : nlohmann::json(nullptr)},
            {"coverage", json_or_null(coverage)}});
  spdlog::warn("summarization failed, continuing without summary code={} model={}", failure.code, run.model_hint);
  return failed(run, std::move(failure), std::move(coverage));
}

}  // namespace

std::optional<std::string> PellumAiOutcome::model_hint() const {
  if (!written) return std::nullopt;
  return "pellum-ai:" + model.value_or("gateway");
}

std::string model_input(std::string_view transcript, std::optional<std::string_view> notes) {
  if (!notes) return std::string(transcript);
  if (notes::notes_outline::NotesShape::from_notes(notes).has_before) {
    return notes::notes_outline::frame_notes(*notes) + "\n\nTRANSCRIPT:\n" + std::string(transcript);
  }
  return "USER NOTES (these moments were marked as important \u2014 weight them heavily):\n" + std::string(*notes) +
         "\n\nTRANSCRIPT:\n" + std::string(transcript);
}

SummaryReport summarize_with_roster_report(const SummaryRequest& request) {
  Run run{request, request.context, request.config, {}, {}, {}, request.label.value_or("regenerate"), Clock::now(),
          std::nullopt};
  const SummaryServices& services = request.services;
  const notes::notes_outline::NotesShape shape = notes::notes_outline::NotesShape::from_notes(request.user_notes);
  if (!run.context.roster_block) run.context.roster_block = request.roster.prompt_block();
  if (!run.context.notes_shape_block) {
    run.context.notes_shape_block = shape.prompt_block();
    run.context.notes_have_headings = !shape.headings.empty();
  }
  run.transcript = speakers::roster::name_anonymous_speakers(request.transcript);
  if (run.language() == "auto" && services.detect_language) {
    if (std::optional<std::string> code = services.detect_language(run.transcript)) run.config.summarization.language = *code;
  }
  run.input = model_input(run.transcript, request.user_notes);
  run.model_hint = summarization_model_hint(run.config, !request.screenshots.empty());

  const std::string& engine = run.config.summarization.engine;
  if (request.notes_gateway) {
    if (std::optional<note::StructuredSummary> notes = try_gateway(run, *request.notes_gateway)) {
      return report_summary(run, std::move(*notes), std::nullopt);
    }
    if (engine == "none") return failed(run, *run.gateway->failure);
    spdlog::info("Pellum AI notes unavailable; using the configured engine engine={} code={}", engine,
                 run.gateway->failure->code);
  }
  if (engine == "none") {
    if (request.label) log_step(run, "fallback", 0, {{"reason", "disabled"}});
    return failed(run, SummaryFailure::make("summary.not_configured", std::nullopt, "summary engine is off"));
  }
  spdlog::info("running LLM summarization engine={}", engine);
  auto outcome = dispatch(run);
  if (auto* report = std::get_if<SummaryReport>(&outcome)) return std::move(*report);
  auto& result = std::get<0>(outcome);
  if (!result) return report_error(run, result.error());
  return report_summary(run, std::move(result->first), std::move(result->second));
}

}  // namespace orvane::summarize
