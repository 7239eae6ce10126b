// Which provider answers a Recall question and the checks that keep meeting text on this
// computer: a local server's URL must be a plain http address on the loopback interface,
// the addresses that were checked are the only ones the request may connect to, and the
// whole choice is compared with a freshly loaded configuration right before use.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/desktop_recall/recall_error.hpp"
#include "orvane/desktop_recall/recall_probe.hpp"
#include "orvane/desktop_state/recall_records.hpp"

namespace orvane::config {
struct Config;
}
namespace orvane::http {
struct Request;
}

namespace orvane::desktop_recall::commands {

enum class RecallProviderKind { ollama, openai_compatible, agent };

RecallProviderKind recall_provider_kind(std::string_view engine);

// A checked local endpoint. Equal when the serialized URLs are; `addresses` are the
// numeric addresses the host was found to have (empty for a literal address), and the
// request is pinned to them so that a second lookup cannot lead elsewhere.
struct LoopbackEndpoint {
  std::string url;
  std::string host;  // as the URL serializes it, brackets aside
  std::uint16_t port = 80;
  std::vector<std::string> addresses;

  bool operator==(const LoopbackEndpoint& other) const { return url == other.url; }
};

// The request connects to the endpoint's checked addresses only, never looking the name
// up again (a literal address needs no pin).
void pin_to_checked_addresses(http::Request& request, const LoopbackEndpoint& endpoint);

// Numeric addresses of a name on a port, or none when it does not resolve.
using HostResolver =
    std::function<std::optional<std::vector<std::string>>(const std::string& host, std::uint16_t port)>;
std::optional<std::vector<std::string>> system_resolve(const std::string& host, std::uint16_t port);

// The addresses that make `host` loopback: the literal itself, or every address a name
// resolves to when all are loopback (127.0.0.0/8, exactly ::1); none otherwise.
std::optional<std::vector<std::string>> loopback_addresses(std::string_view host, std::uint16_t port,
                                                           const HostResolver& resolve = system_resolve);
bool is_loopback_host(std::string_view host, std::uint16_t port, const HostResolver& resolve = system_resolve);

std::expected<LoopbackEndpoint, RecallError> validate_recall_ollama_url(std::string_view text,
                                                                        const HostResolver& resolve = system_resolve);
std::expected<LoopbackEndpoint, RecallError> validate_recall_openai_compatible_url(
    std::string_view text, const HostResolver& resolve = system_resolve);

std::expected<void, RecallError> recheck_recall_ollama(
    const config::Config& config, const LoopbackEndpoint& endpoint, std::string_view model,
    const std::vector<desktop_state::commands::RecallSource>& sources, const HostResolver& resolve = system_resolve);
std::expected<void, RecallError> recheck_recall_openai_compatible(
    const config::Config& config, const LoopbackEndpoint& endpoint, std::string_view model,
    const std::vector<desktop_state::commands::RecallSource>& sources, const HostResolver& resolve = system_resolve);
std::expected<void, RecallError> recheck_recall_agent(std::string_view engine, const PrivateChatProfile& profile,
                                                      const std::vector<desktop_state::commands::RecallSource>& sources,
                                                      const config::Config& config,
                                                      const std::filesystem::path& chat_dir);

}  // namespace orvane::desktop_recall::commands
