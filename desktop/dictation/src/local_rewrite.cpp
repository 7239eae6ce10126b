// The local rewrite of dictated text.
#include "orvane/desktop_dictation/local_rewrite.hpp"

#include <fmt/format.h>

#include <charconv>
#include <optional>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/config/config.hpp"
#include "orvane/http/client.hpp"
#include "orvane/http/url.hpp"

namespace orvane::desktop_dictation::commands {
namespace {

constexpr std::size_t longest_text = 8'192;
constexpr std::size_t longest_instruction = 500;
constexpr std::size_t longest_edit = 16'384;
// The server's whole answer: the edit with its envelope and timings.
constexpr std::uint64_t longest_answer = 1 << 20;
constexpr std::chrono::seconds request_limit{45};

const std::string no_url = "Configure a local Ollama URL in AI settings.";
const std::string no_edit = "The local model returned no usable edit. Your original text is unchanged.";

bool within(std::string_view text, std::size_t most) {
  return !base::text::is_blank(text) && text.size() <= most;
}

std::optional<std::uint16_t> port_of(const http::UrlParts& parts, std::string_view scheme) {
  if (!parts.port) return scheme == "https" ? 443 : 80;
  unsigned value = 0;
  const std::string& text = *parts.port;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::string chat_body(std::string_view model, std::string_view text, std::string_view instruction) {
  nlohmann::ordered_json body;
  body["model"] = model;
  body["stream"] = false;
  body["options"] = {{"temperature", 0}};
  body["messages"] = nlohmann::ordered_json::array(
      {{{"role", "system"}, {"content", local_rewrite_system_prompt}},
       {{"role", "user"}, {"content", fmt::format("Instruction: {}\n\nText:\n{}", instruction, text)}}});
  return body.dump();
}

}  // namespace

const json::Record<LocalRewrite>& LocalRewrite::json_record() {
  using R = LocalRewrite;
  static const json::Record<R> r{"LocalRewrite",
                                 {json::required("original", &R::original), json::required("text", &R::text),
                                  json::required("local", &R::local)}};
  return r;
}

std::expected<LocalChatAddress, DictationCommandError> local_chat_address(std::string_view setting) {
  const auto parts = http::parse_url(setting);
  if (!parts || !parts->scheme || !parts->host) return std::unexpected(DictationCommandError::Message{no_url});
  const std::string scheme = base::text::ascii_lower(*parts->scheme);
  const std::string host = base::text::ascii_lower(*parts->host);
  if (scheme != "http" && scheme != "https") return std::unexpected(DictationCommandError::Message{std::string(local_rewrite_not_local)});
  if (parts->user || parts->password || parts->options) return std::unexpected(DictationCommandError::Message{std::string(local_rewrite_not_local)});
  LocalChatAddress address;
  if (host == "localhost") {
    // Pinned, so no resolver (or hosts file) can send the text anywhere else.
    address.addresses = {"127.0.0.1", "::1"};
  } else if (host != "127.0.0.1" && host != "[::1]" && host != "::1") {
    return std::unexpected(DictationCommandError::Message{std::string(local_rewrite_not_local)});
  }
  const auto port = port_of(*parts, scheme);
  if (!port) return std::unexpected(DictationCommandError::Message{no_url});
  address.host = host;
  address.port = *port;
  address.url = fmt::format("{}://{}{}/api/chat", scheme, host, parts->port ? ":" + *parts->port : "");
  return address;
}

std::expected<LocalRewrite, DictationCommandError> local_rewrite(const LocalRewriteServices& services, std::string_view text,
                                                       std::string_view instruction) {
  if (services.capture_running && services.capture_running())
    return std::unexpected(DictationCommandError::Message{"Finish the active capture before starting a local edit."});
  if (!within(text, longest_text) || !within(instruction, longest_instruction))
    return std::unexpected(DictationCommandError::Message{"Choose text up to 8,192 characters and a short editing instruction."});
  const config::Config config = services.settings->load();
  auto address = local_chat_address(config.summarization.ollama_url);
  if (!address) return std::unexpected(std::move(address.error()));

  const std::string body = chat_body(config.summarization.ollama_model, text, instruction);
  http::Request request(address->url);
  request.headers = {{"Content-Type", "application/json"}};
  request.body = body;
  if (!address->addresses.empty()) request.pins = {{address->host, address->port, address->addresses}};
  http::Limits limits(request_limit, longest_answer);
  limits.redirects.follow = false;
  const auto answer = http::send(request, limits);
  if (!answer)
    return std::unexpected(DictationCommandError::Message{"Local editing could not connect. Start Ollama and choose an installed model in AI settings."});
  if (answer->status < 200 || answer->status > 299)
    return std::unexpected(DictationCommandError::Message{"The local model could not edit this text. Check the installed model in AI settings."});
  const std::string unreadable = "The local model returned an unreadable response.";
  if (answer->body_failure) return std::unexpected(DictationCommandError::Message{unreadable});
  const nlohmann::json reply = nlohmann::json::parse(answer->body, nullptr, false);
  if (reply.is_discarded()) return std::unexpected(DictationCommandError::Message{unreadable});
  // The value at "/message/content", walked by hand: any other shape has none.
  const auto message = reply.is_object() ? reply.find("message") : reply.end();
  if (message == reply.end() || !message->is_object()) return std::unexpected(DictationCommandError::Message{no_edit});
  const auto edit = message->find("content");
  if (edit == message->end() || !edit->is_string()) return std::unexpected(DictationCommandError::Message{no_edit});
  const std::string& edited = edit->get_ref<const std::string&>();
  if (!within(edited, longest_edit) || !base::text::valid_utf8(edited)) return std::unexpected(DictationCommandError::Message{no_edit});
  return LocalRewrite{std::string(text), edited, true};
}

}  // namespace orvane::desktop_dictation::commands
