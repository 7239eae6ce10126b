// What the provider clients share: chunks, images, the answer readers, model hints and
// keys.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <fmt/format.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "prompts.hpp"
#include "orvane/summarize/provider_clients.hpp"
#include "orvane/summarize/provider_keys.hpp"

namespace orvane::summarize {
namespace {

constexpr std::size_t screenshots_considered = 8;

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

}  // namespace

std::vector<std::string_view> transcript_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

std::vector<std::string> chunk_transcript(std::string_view text, std::uint64_t max_tokens) {
  const std::uint64_t budget = max_tokens > UINT64_MAX / 4 ? UINT64_MAX : 4 * max_tokens;
  if (budget >= text.size()) return {std::string(text)};
  std::vector<std::string> chunks;
  std::string current;
  for (std::string_view line : transcript_lines(text)) {
    if (!current.empty() && current.size() + line.size() > budget) chunks.push_back(std::exchange(current, {}));
    current.append(line).push_back('\n');
  }
  if (!current.empty()) chunks.push_back(std::move(current));
  return chunks;
}

std::optional<ScreenImage> load_screenshot(const std::filesystem::path& path) {
  std::optional<std::string> bytes = read_whole_file(path);
  if (!bytes) return std::nullopt;
  return ScreenImage{base64(*bytes)};
}

std::vector<ScreenImage> load_screenshots(std::span<const std::filesystem::path> paths) {
  std::vector<ScreenImage> images;
  for (std::size_t i = 0; i < paths.size() && i < screenshots_considered; ++i) {
    if (std::optional<ScreenImage> image = load_screenshot(paths[i])) images.push_back(std::move(*image));
  }
  return images;
}

nlohmann::json claude_image_blocks(std::span<const ScreenImage> images) {
  nlohmann::json blocks = nlohmann::json::array();
  for (const ScreenImage& image : images) {
    blocks.push_back({{"type", "image"},
                      {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"data", image.base64}}}});
  }
  return blocks;
}

nlohmann::json openai_image_parts(std::span<const ScreenImage> images) {
  nlohmann::json parts = nlohmann::json::array();
  for (const ScreenImage& image : images) {
    parts.push_back({{"type", "image_url"},
                     {"image_url", {{"url", "data:image/png;base64," + image.base64}, {"detail", "low"}}}});
  }
  return parts;
}

nlohmann::json mistral_image_parts(std::span<const ScreenImage> images) {
  nlohmann::json parts = nlohmann::json::array();
  for (const ScreenImage& image : images) {
    parts.push_back({{"type", "image_url"}, {"image_url", "data:image/png;base64," + image.base64}});
  }
  return parts;
}

std::string transcript_user_text(std::string_view text) {
  return "Summarize this transcript:\n\n<transcript>\n" + fence_data(text) + "\n</transcript>";
}

SummaryResult<std::string> parse_claude_response(const nlohmann::json& answer) {
  const nlohmann::json* stop = member(answer, "stop_reason");
  if (stop && stop->is_string() && stop->get<std::string>() == "max_tokens") {
    return std::unexpected(SummaryFailure::make(
        "summary.model_out_of_room", std::nullopt,
        "Claude response reached its output limit; incomplete output was not published"));
  }
  if (const nlohmann::json* content = member(answer, "content"); content && content->is_array()) {
    for (const nlohmann::json& block : *content) {
      const nlohmann::json* type = member(block, "type");
      if (!type || !type->is_string() || type->get<std::string>() != "text") continue;
      const nlohmann::json* text = member(block, "text");
      if (text && text->is_string() && !base::text::is_blank(text->get<std::string>())) return text->get<std::string>();
      break;
    }
  }
  return std::unexpected(SummaryFailure::make("summary.empty", std::nullopt, "unexpected Claude response shape"));
}

SummaryResult<std::string> parse_ollama_response(const nlohmann::json& answer) {
  const nlohmann::json* reason = member(answer, "done_reason");
  if (reason && reason->is_string() && reason->get<std::string>() == "length") {
    return std::unexpected(SummaryFailure::make(
        "summary.model_out_of_room", std::nullopt,
        "Ollama response reached its output limit; incomplete output was not published"));
  }
  if (const nlohmann::json* done = member(answer, "done"); done && done->is_boolean() && !done->get<bool>()) {
    return std::unexpected(PlainError{"Ollama response is incomplete; output was not published"});
  }
  if (const nlohmann::json* response = member(answer, "response"); response && response->is_string()) {
    return response->get<std::string>();
  }
  return std::unexpected(SummaryFailure::make("summary.empty", std::nullopt, "unexpected Ollama response shape"));
}

SummaryResult<std::string> parse_chat_completion(const nlohmann::json& answer, std::string_view label) {
  const nlohmann::json* choices = member(answer, "choices");
  const nlohmann::json* first = choices && choices->is_array() && !choices->empty() ? &(*choices)[0] : nullptr;
  const nlohmann::json* message = first ? member(*first, "message") : nullptr;
  const nlohmann::json* content = message ? member(*message, "content") : nullptr;
  const nlohmann::json* finish = first ? member(*first, "finish_reason") : nullptr;
  if (finish && finish->is_string() && finish->get<std::string>() == "length") {
    const std::size_t partial = content && content->is_string() ? content->get<std::string>().size() : 0;
    return std::unexpected(SummaryFailure::make(
        "summary.model_out_of_room", std::nullopt,
        fmt::format("{} response reached its output limit after {} characters; incomplete output was not published",
                    label, partial)));
  }
  if (content && content->is_string()) {
    if (!base::text::is_blank(content->get<std::string>())) return content->get<std::string>();
    return std::unexpected(
        SummaryFailure::make("summary.empty", std::nullopt, fmt::format("{} returned empty content", label)));
  }
  return std::unexpected(
      SummaryFailure::make("summary.empty", std::nullopt, fmt::format("unexpected {} response shape", label)));
}

std::string agent_model_hint(std::string_view agent_command) {
  const std::string command = agent_command.empty() ? "claude" : std::string(agent_command);
  const std::filesystem::path path(command);
  const std::string stem = path.filename().stem().string();
  if (stem.empty() || !base::text::valid_utf8(stem)) return "agent:" + command;
  return "agent:" + stem;
}

std::string summarization_model_hint(const config::Config& config, bool screen_context) {
  const config::SummarizationConfig& s = config.summarization;
  const std::string& engine = s.engine;
  if (engine == "auto") return "agent:auto";
  if (engine == "agent") return agent_model_hint(s.agent_command);
  if (engine == "apple" || engine == "apple-fm") return "apple:foundation-models";
  if (engine == "claude") return "anthropic:" + s.claude_model;
  if (engine == "openai") return screen_context ? "openai:gpt-4o(+gpt-4o-mini)" : "openai:gpt-4o-mini";
  if (engine == "ollama") return "ollama:" + s.ollama_model;
  if (engine == "mistral") return "mistral:" + s.mistral_model;
  if (engine == "openai-compatible" || engine == "openai_compatible")
    return "openai-compatible:" + s.openai_compatible_model;
  return engine;
}

std::string ollama_endpoint(std::string_view base, std::string_view path) {
  std::string_view trimmed = base;
  while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  return std::string(trimmed) + std::string(path);
}

std::expected<std::string, SummaryFailure> provider_key(std::string_view variable) {
  CleanKey key = clean_key(read_key(variable));
  if (key.key) return std::move(*key.key);
  if (key.problem == KeyProblem::Corrupt) {
    return std::unexpected(SummaryFailure::make("summary.key_corrupt", std::nullopt,
                                                fmt::format("{} holds a control character", variable)));
  }
  return std::unexpected(
      SummaryFailure::make("summary.key_missing", std::nullopt, fmt::format("{} not set", variable)));
}

}  // namespace orvane::summarize
