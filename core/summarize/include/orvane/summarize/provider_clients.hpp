// The model provider clients: Anthropic Messages, OpenAI and Mistral chat completions,
// a local Ollama server and any OpenAI-compatible endpoint. Each builds its provider's
// body, sends it through the one request path and reads the provider's answer format.
// Also here: the transcript chunker, screenshots as images, the two-part fallback for a
// piece that does not fit, and the display hint of the model that will summarize.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/config/config.hpp"
#include "orvane/note/structured_summary.hpp"
#include "orvane/summarize/failure.hpp"
#include "orvane/summarize/summary_context.hpp"

namespace orvane::summarize {

// What every summary request is built from besides its text.
struct SummaryInputs {
  const config::Config& config;
  const PromptContext& context;
  const SummaryTemplate* summary_template = nullptr;
};

// Line-aligned chunks of at most 4 bytes per token; a text within the budget is one chunk.
std::vector<std::string> chunk_transcript(std::string_view text, std::uint64_t max_tokens);

// Lines as the chunker reads them: "\n" ends a line, a "\r" before it is dropped.
std::vector<std::string_view> transcript_lines(std::string_view text);

// A PNG screenshot as standard base64.
struct ScreenImage {
  std::string base64;
};
std::optional<ScreenImage> load_screenshot(const std::filesystem::path& path);
// Of the first 8 paths, those that load; an unreadable one still takes its place.
std::vector<ScreenImage> load_screenshots(std::span<const std::filesystem::path> paths);
nlohmann::json claude_image_blocks(std::span<const ScreenImage> images);
nlohmann::json openai_image_parts(std::span<const ScreenImage> images);
nlohmann::json mistral_image_parts(std::span<const ScreenImage> images);

// "Summarize this transcript:\n\n<transcript>\n{}\n</transcript>"
std::string transcript_user_text(std::string_view text);

SummaryResult<note::StructuredSummary> summarize_with_openai(std::string_view transcript,
                                                       std::span<const std::filesystem::path> screenshots,
                                                       const SummaryInputs& inputs);
SummaryResult<note::StructuredSummary> summarize_with_mistral(std::string_view transcript,
                                                        std::span<const std::filesystem::path> screenshots,
                                                        const SummaryInputs& inputs);
SummaryResult<note::StructuredSummary> summarize_with_ollama(std::string_view transcript, const SummaryInputs& inputs);

struct ClaudePiece {
  std::size_t chunk_index = 0;
  const nlohmann::json& image_blocks;
  std::string_view chunk_text;
  const SummaryInputs& inputs;
  std::string key;
};
SummaryResult<std::string> summarize_with_claude(const ClaudePiece& piece, std::string_view text);
SummaryResult<std::string> summarize_with_claude_in_parts(std::string_view text, unsigned depth,
                                                          const ClaudePiece& piece);

struct CompatiblePiece {
  std::size_t chunk_index = 0;
  const nlohmann::json& image_parts;
  std::string_view chunk_text;
  const SummaryInputs& inputs;
};
SummaryResult<std::string> summarize_with_openai_compatible(const CompatiblePiece& piece, std::string_view text,
                                                            bool include_images);
SummaryResult<std::string> summarize_openai_compatible_in_parts(std::string_view text, unsigned depth,
                                                                const CompatiblePiece& piece);

SummaryResult<std::string> send_openai_compatible_chat(const nlohmann::json& body, const config::Config& config);
nlohmann::json build_chat_body(const nlohmann::json& body, std::string_view url, std::uint64_t budget,
                               std::optional<std::string_view> reasoning_effort);
SummaryResult<std::string> call_openai_compatible(std::string_view url, const nlohmann::json& body,
                                                  const config::Config& config);

SummaryResult<std::string> parse_claude_response(const nlohmann::json& answer);
SummaryResult<std::string> parse_ollama_response(const nlohmann::json& answer);
SummaryResult<std::string> parse_chat_completion(const nlohmann::json& answer, std::string_view label);

std::string summarization_model_hint(const config::Config& config, bool screen_context);
std::string agent_model_hint(std::string_view agent_command);

// `ollama_url` without trailing slashes, followed by the path.
std::string ollama_endpoint(std::string_view base, std::string_view path);

// A key for a header, read from its variable (or the key store): "summary.key_missing"
// when absent or blank, "summary.key_corrupt" when a control character is left after
// trimming.
std::expected<std::string, SummaryFailure> provider_key(std::string_view variable);

}  // namespace orvane::summarize
