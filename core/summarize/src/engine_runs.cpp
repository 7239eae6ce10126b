#include "engine_runs.hpp"

#include <spdlog/spdlog.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/config/live_backend.hpp"
#include "orvane/summarize/answer_reader.hpp"
#include "apple_fm.hpp"
#include "prompts.hpp"
#include "orvane/summarize/provider_hosts.hpp"
#include "provider_request.hpp"

namespace orvane::summarize {
namespace {

constexpr std::string_view part_separator = "\n\n---\n\n";
constexpr std::uint64_t whole_meeting_token_limit = 100'000;
constexpr std::uint64_t merge_group_budget = 200'000;
constexpr std::uint64_t on_device_chunk_tokens = 3000;

std::string join(std::span<const std::string> parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out.append(i == 0 ? "" : separator).append(parts[i]);
  return out;
}

bool reads_as_anything(const note::StructuredSummary& s) {
  return !base::text::is_blank(s.text) || !s.key_points.empty() || !s.decisions.empty() || !s.action_items.empty() ||
         !s.open_questions.empty() || !s.commitments.empty() || !s.participants.empty();
}

std::string synthesis_prompt(const SummaryInputs& inputs) {
  return synthesis_system_prompt(inputs.config, inputs.context, inputs.summary_template);
}

struct Merged {
  std::string text;
  std::optional<std::string> unfinished;  // why the parts were kept as they are
};

Merged merge_parts(std::vector<std::string> parts, const SummaryInputs& inputs, bool local) {
  if (local || parts.size() <= 1) return {join(parts, "\n"), std::nullopt};
  const std::string prompt = synthesis_prompt(inputs);
  const std::string model(base::text::trim_white_space(inputs.config.summarization.openai_compatible_model));
  while (parts.size() > 1) {
    std::vector<std::string> next;
    for (std::size_t start = 0; start < parts.size();) {
      std::size_t end = start + 1;
      std::uint64_t sum = parts[start].size() + part_separator.size();
      while (end < parts.size() && sum + parts[end].size() + part_separator.size() <= merge_group_budget) {
        sum += parts[end].size() + part_separator.size();
        ++end;
      }
      if (end - start == 1) {
        next.push_back(parts[start]);
        start = end;
        continue;
      }
      const std::span<const std::string> group(parts.begin() + static_cast<std::ptrdiff_t>(start),
                                               parts.begin() + static_cast<std::ptrdiff_t>(end));
      SummaryResult<std::string> answer =
          model.empty() ? SummaryResult<std::string>(std::unexpected(PlainError{"openai_compatible_model is empty"}))
                        : send_openai_compatible_chat(
                              {{"model", model},
                               {"messages",
                                {{{"role", "system"}, {"content", prompt}},
                                 {{"role", "user"}, {"content", "Combine these summaries:\n\n" + join(group, part_separator)}}}},
                               {"max_tokens", 8192}},
                              inputs.config);
      if (!answer) {
        const SummaryFailure failure = failure_from_error(answer.error());
        spdlog::warn("synthesis failed; keeping the parts as they are code={}", failure.code);
        return {join(parts, "\n"), "the merge failed: " + failure.code};
      }
      if (!reads_as_anything(parse_structured_summary(*answer))) {
        spdlog::warn("synthesis came back without notes; keeping the parts as they are");
        return {join(parts, "\n"), "the merge came back without notes"};
      }
      next.push_back(std::move(*answer));
      start = end;
    }
    if (next.size() >= parts.size()) return {join(next, "\n"), "the parts were too long to merge"};
    parts = std::move(next);
  }
  return {parts.front(), std::nullopt};
}

}  // namespace

RunResult run_claude(const RunInput& input) {
  auto key = provider_key("ANTHROPIC_API_KEY");
  if (!key) return std::unexpected(std::move(key.error()));
  const std::vector<std::string> chunks =
      chunk_transcript(input.model_input, input.inputs.config.summarization.chunk_max_tokens);
  const nlohmann::json blocks = claude_image_blocks(load_screenshots(input.screenshots));
  std::vector<std::string> answers;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (chunks.size() != 1) spdlog::info("summarizing chunk chunk={} total={}", i + 1, chunks.size());
    const ClaudePiece piece{i, blocks, chunks[i], input.inputs, *key};
    auto answer = summarize_with_claude_in_parts(chunks[i], 0, piece);
    if (!answer) return std::unexpected(std::move(answer.error()));
    answers.push_back(std::move(*answer));
  }
  std::string text = answers.size() == 1 ? answers.front() : std::string{};
  if (answers.size() > 1) {
    const nlohmann::json body = {
        {"model", input.inputs.config.summarization.claude_model},
        {"max_tokens", 8192},
        {"system", synthesis_prompt(input.inputs)},
        {"messages", {{{"role", "user"}, {"content", "Combine these summaries:\n\n" + join(answers, part_separator)}}}}};
    auto answer = send_provider_request(
        anthropic_messages_url(),
        {{"x-api-key", *key}, {"anthropic-version", "2023-06-01"}, {"content-type", "application/json"}}, body);
    if (!answer) return std::unexpected(std::move(answer.error()));
    auto combined = parse_claude_response(*answer);
    if (!combined) return std::unexpected(std::move(combined.error()));
    text = std::move(*combined);
  }
  return std::pair{parse_structured_summary(text), std::optional<SummaryCoverage>{}};
}

RunResult run_on_device(const RunInput& input) {
  const std::uint64_t budget = std::min(input.inputs.config.summarization.chunk_max_tokens, on_device_chunk_tokens);
  const std::string system = build_system_prompt(input.inputs.config, input.inputs.context, input.inputs.summary_template);
  std::string text;
  for (const std::string& chunk : chunk_transcript(input.model_input, budget)) {
    auto answer = apple_fm::generate(system, transcript_user_text(chunk));
    if (!answer) return std::unexpected(PlainError{answer.error()});
    text.append(*answer).push_back('\n');
  }
  return std::pair{parse_structured_summary(text), std::optional<SummaryCoverage>{}};
}

RunResult run_openai_compatible(const RunInput& input) {
  const nlohmann::json images = openai_image_parts(load_screenshots(input.screenshots));
  if (!images.empty()) spdlog::info("sending screen context to OpenAI-compatible endpoint images={}", images.size());
  const bool local = config::openai_compatible_base_url_is_local(input.inputs.config.summarization.openai_compatible_base_url);
  const std::vector<std::string> chunks =
      chunk_transcript(input.model_input, input.inputs.config.summarization.chunk_max_tokens);
  const std::uint64_t estimated_tokens = (input.model_input.size() + 2) / 3;

  std::optional<std::string> whole;
  if (!local && chunks.size() >= 2 && estimated_tokens <= whole_meeting_token_limit) {
    const CompatiblePiece piece{0, images, input.model_input, input.inputs};
    auto answer = summarize_with_openai_compatible(piece, input.model_input, true);
    if (answer) {
      whole = std::move(*answer);
    } else {
      const std::string_view code = answer.error().code();
      if (code != "summary.too_large" && code != "summary.model_out_of_room" && code != "summary.timeout")
        return std::unexpected(std::move(answer.error()));
      spdlog::info("whole meeting did not fit in one call; summarizing in parts");
    }
  }
  if (whole) return std::pair{parse_structured_summary(*whole), std::optional<SummaryCoverage>{}};

  std::vector<std::string> parts;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const CompatiblePiece piece{i, images, chunks[i], input.inputs};
    auto answer = summarize_openai_compatible_in_parts(chunks[i], 0, piece);
    if (!answer) return std::unexpected(std::move(answer.error()));
    parts.push_back(std::move(*answer));
  }
  Merged merged = merge_parts(std::move(parts), input.inputs, local);
  std::optional<SummaryCoverage> coverage;
  if (merged.unfinished) {
    coverage = SummaryCoverage{
        false, input.transcript_bytes, input.notes_bytes, chunks.size(), chunks.size(),
        fmt::format("The partial notes were not merged ({}); they are shown one after another, so an item corrected or "
                    "canceled later in the meeting may still appear. Regenerate the notes to try again.",
                    *merged.unfinished)};
  }
  return std::pair{parse_structured_summary(merged.text), std::move(coverage)};
}

}  // namespace orvane::summarize
