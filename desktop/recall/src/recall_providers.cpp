// The Recall provider choice, the loopback tests of local server URLs and the checks
// made again, against a fresh configuration, right before a request or an agent starts.
#include "orvane/desktop_recall/recall_providers.hpp"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <array>
#include <memory>

#include "orvane/base/text/utf8.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_recall/recall_context.hpp"
#include "orvane/desktop_state/web_url.hpp"
#include "orvane/http/client.hpp"

namespace orvane::desktop_recall::commands {

using desktop_state::commands::RecallSource;

namespace {

constexpr RecallError::ProviderChanged local_changed{true};

std::string_view unbracketed(std::string_view host) {
  while (host.starts_with('[')) host.remove_prefix(1);
  while (host.ends_with(']')) host.remove_suffix(1);
  return host;
}

// Loopback by the literal rules; none when the text is no address literal.
std::optional<bool> literal_loopback(const std::string& host) {
  std::array<unsigned char, 4> v4{};
  if (inet_pton(AF_INET, host.c_str(), v4.data()) == 1) return v4[0] == 127;
  std::array<unsigned char, 16> v6{};
  if (inet_pton(AF_INET6, host.c_str(), v6.data()) == 1) {
    static constexpr std::array<unsigned char, 16> loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return v6 == loopback;  // an IPv4-mapped 127.0.0.1 is not the loopback interface
  }
  return std::nullopt;
}

// The URL as far as the rules shared by both dialects go: http, no credentials, query or
// fragment, a loopback host. The endpoint's path is the caller's.
std::expected<std::pair<desktop_state::commands::WebUrl, LoopbackEndpoint>, RecallError> checked_origin(
    std::string_view text, RecallError::Server server, bool path_allowed, const HostResolver& resolve) {
  const auto refused = [server](RecallError::UrlFault fault) {
    return std::unexpected(RecallError::UrlRefused{server, fault});
  };
  auto url = desktop_state::commands::parse_web_url(text);
  if (!url) return refused(RecallError::UrlFault::Invalid);
  if (url->scheme != "http" || !url->username.empty() || !url->password.empty() || url->query || url->fragment ||
      (!path_allowed && url->path != "/"))
    return refused(RecallError::UrlFault::NotPlain);
  if (url->host.empty()) return refused(RecallError::UrlFault::NoHost);
  const std::uint16_t port = url->port.value_or(80);
  auto addresses = loopback_addresses(url->host, port, resolve);
  if (!addresses) return refused(RecallError::UrlFault::Remote);
  LoopbackEndpoint endpoint{{}, std::string(unbracketed(url->host)), port, std::move(*addresses)};
  return std::pair{std::move(*url), std::move(endpoint)};
}

}  // namespace

RecallProviderKind recall_provider_kind(std::string_view engine) {
  if (engine == "ollama") return RecallProviderKind::ollama;
  if (engine == "openai-compatible" || engine == "openai_compatible") return RecallProviderKind::openai_compatible;
  return RecallProviderKind::agent;
}

void pin_to_checked_addresses(http::Request& request, const LoopbackEndpoint& endpoint) {
  if (!endpoint.addresses.empty()) request.pins.push_back({endpoint.host, endpoint.port, endpoint.addresses});
}

std::optional<std::vector<std::string>> system_resolve(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return std::nullopt;
  const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, &freeaddrinfo);
  std::vector<std::string> addresses;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    std::array<char, INET6_ADDRSTRLEN> text{};
    const void* raw = a->ai_family == AF_INET
                          ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr)
                          : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr);
    if ((a->ai_family == AF_INET || a->ai_family == AF_INET6) && inet_ntop(a->ai_family, raw, text.data(), text.size()))
      if (std::ranges::find(addresses, std::string(text.data())) == addresses.end())
        addresses.emplace_back(text.data());
  }
  return addresses;
}

std::optional<std::vector<std::string>> loopback_addresses(std::string_view host, std::uint16_t port,
                                                           const HostResolver& resolve) {
  const std::string bare(unbracketed(host));
  if (const auto literal = literal_loopback(bare)) {
    if (!*literal) return std::nullopt;
    return std::vector<std::string>{};
  }
  auto addresses = resolve(std::string(host), port);
  if (!addresses || addresses->empty()) return std::nullopt;
  for (const std::string& a : *addresses)
    if (literal_loopback(a) != true) return std::nullopt;
  return addresses;
}

bool is_loopback_host(std::string_view host, std::uint16_t port, const HostResolver& resolve) {
  return loopback_addresses(host, port, resolve).has_value();
}

std::expected<LoopbackEndpoint, RecallError> validate_recall_ollama_url(std::string_view text,
                                                                        const HostResolver& resolve) {
  auto checked = checked_origin(text, RecallError::Server::Ollama, false, resolve);
  if (!checked) return std::unexpected(checked.error());
  auto& [url, endpoint] = *checked;
  url.path = "/api/chat";
  endpoint.url = url.serialize();
  return std::move(endpoint);
}

std::expected<LoopbackEndpoint, RecallError> validate_recall_openai_compatible_url(std::string_view text,
                                                                                   const HostResolver& resolve) {
  auto checked =
      checked_origin(base::text::trim_white_space(text), RecallError::Server::OpenAiCompatible, true, resolve);
  if (!checked) return std::unexpected(checked.error());
  auto& [url, endpoint] = *checked;
  std::string_view path = url.path;
  while (path.ends_with('/')) path.remove_suffix(1);
  url.path = path.ends_with("/chat/completions") ? std::string(path) : std::string(path) + "/chat/completions";
  endpoint.url = url.serialize();
  return std::move(endpoint);
}

std::expected<void, RecallError> recheck_recall_ollama(
    const config::Config& config, const LoopbackEndpoint& endpoint, std::string_view model,
    const std::vector<RecallSource>& sources, const HostResolver& resolve) {
  const auto fresh = validate_recall_ollama_url(config.summarization.ollama_url, resolve);
  if (!fresh) return std::unexpected(fresh.error());
  if (config.summarization.engine != "ollama" || *fresh != endpoint || config.summarization.ollama_model != model)
    return std::unexpected(local_changed);
  return reverify_recall_sources(sources, config);
}

std::expected<void, RecallError> recheck_recall_openai_compatible(
    const config::Config& config, const LoopbackEndpoint& endpoint, std::string_view model,
    const std::vector<RecallSource>& sources, const HostResolver& resolve) {
  if (recall_provider_kind(config.summarization.engine) != RecallProviderKind::openai_compatible)
    return std::unexpected(local_changed);
  const auto fresh = validate_recall_openai_compatible_url(config.summarization.openai_compatible_base_url, resolve);
  if (!fresh) return std::unexpected(fresh.error());
  if (*fresh != endpoint || config.summarization.openai_compatible_model != model)
    return std::unexpected(local_changed);
  return reverify_recall_sources(sources, config);
}

std::expected<void, RecallError> recheck_recall_agent(std::string_view engine, const PrivateChatProfile& profile,
                                                      const std::vector<RecallSource>& sources,
                                                      const config::Config& config,
                                                      const std::filesystem::path& chat_dir) {
  if (config.summarization.engine != engine || engine == "ollama")
    return std::unexpected(RecallError::ProviderChanged{false});
  const auto fresh = probe_private_chat_agent(config, chat_dir);
  if (!fresh || !same_profile(*fresh, profile)) return std::unexpected(RecallError::ProviderChanged{false});
  return reverify_recall_sources(sources, config);
}

}  // namespace orvane::desktop_recall::commands
