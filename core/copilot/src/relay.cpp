#include "orvane/copilot/relay.hpp"

#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <fmt/core.h>

#include "orvane/base/data_files.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/records/tagged.hpp"
#include "orvane/base/util/shared_file.hpp"
#include "orvane/copilot/relay_server.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::copilot {

namespace {

constexpr std::array<std::string_view, 2> action_types = {"observe", "publish_nudge"};

// The discovery record is a few hundred bytes.
constexpr std::size_t discovery_budget = 64u << 10;

std::array<unsigned char, SHA256_DIGEST_LENGTH> digest(std::string_view s) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> out{};
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), out.data());
  return out;
}

}  // namespace

const json::Record<RelayCursor>& RelayCursor::json_record() {
  using json::Write;
  static const json::Record<RelayCursor> r{
      "RelayCursor",
      {
          json::optional_defaulted("session_id", &RelayCursor::session_id, Write::unless_empty),
          json::defaulted("transcript_seq", &RelayCursor::transcript_seq),
          json::defaulted("nudge_seq", &RelayCursor::nudge_seq),
      }};
  return r;
}

const json::Record<CaptureRelayDiscovery>& CaptureRelayDiscovery::json_record() {
  using D = CaptureRelayDiscovery;
  static const json::Record<D> r{"CaptureRelayDiscovery",
                                 {
                                     json::required("v", &D::v),
                                     json::required("session_id", &D::session_id),
                                     json::required("transport", &D::transport),
                                     json::required("endpoint", &D::endpoint),
                                     json::required("owner_pid", &D::owner_pid),
                                     json::required("evidence_mode", &D::evidence_mode),
                                     json::required("auth_token", &D::auth_token),
                                     json::required<json::UtcTimeCodec>("started_at", &D::started_at),
                                     json::required<json::UtcTimeCodec>("heartbeat_at", &D::heartbeat_at),
                                 }};
  return r;
}

const json::Record<ObserveAction>& ObserveAction::json_record() {
  static const json::Record<ObserveAction> r{"variant ClientAction::Observe",
                                             {json::required("cursor", &ObserveAction::cursor)}};
  return r;
}

const json::Record<PublishNudgeAction>& PublishNudgeAction::json_record() {
  static const json::Record<PublishNudgeAction> r{"variant ClientAction::PublishNudge",
                                                  {json::required("nudge", &PublishNudgeAction::nudge)}};
  return r;
}

// The tag may come after the variant's keys, so the action is buffered whole; its
// failures are placed after it.
json::Read<ClientAction> ClientActionCodec::read(json::Reader& r) {
  auto value = json::read_any(r);
  if (!value) return std::unexpected(std::move(value.error()));
  auto tagged = base::records::split_tagged(*value, "type", "ClientAction", action_types);
  if (!tagged) return std::unexpected(r.place(std::move(tagged.error())));
  json::Read<ClientAction> out;
  if (tagged->index == 0) {
    auto v = base::records::read_content<ObserveAction>(tagged->rest);
    out = v ? json::Read<ClientAction>(std::move(*v)) : std::unexpected(std::move(v.error()));
  } else {
    auto v = base::records::read_content<PublishNudgeAction>(tagged->rest);
    out = v ? json::Read<ClientAction>(std::move(*v)) : std::unexpected(std::move(v.error()));
  }
  if (!out) return std::unexpected(r.place(std::move(out.error())));
  return out;
}

json::Json ClientActionCodec::write(const ClientAction& action) {
  json::Json out = json::Json::object();
  out["type"] = std::string(action_types[action.index()]);
  const json::Json body =
      std::visit([](const auto& a) { return json::write_record(a); }, action);
  for (const auto& [key, value] : body.items()) out[key] = value;
  return out;
}

const json::Record<ClientHello>& ClientHello::json_record() {
  static const json::Record<ClientHello> r{"ClientHello",
                                           {
                                               json::required("v", &ClientHello::v),
                                               json::required("auth_token", &ClientHello::auth_token),
                                               json::required<ClientActionCodec>("action", &ClientHello::action),
                                           }};
  return r;
}

json::Read<CaptureRelayDiscovery> parse_discovery(std::string_view text) {
  return json::read<CaptureRelayDiscovery>(text);
}

std::string discovery_text(const CaptureRelayDiscovery& discovery) { return json::dump(json::write(discovery)); }

json::Read<ClientHello> parse_hello(std::string_view line) { return json::read<ClientHello>(line); }

std::string hello_line(const ClientHello& hello) { return json::dump(json::write(hello)) + "\n"; }

std::string HelloError::text() const {
  if (const auto* unsupported = std::get_if<UnsupportedProtocol>(&value))
    return fmt::format("unsupported protocol {}; expected {}", unsupported->version, relay_protocol_version);
  return "capture relay authentication failed";
}

std::expected<void, HelloError> admit_hello(const ClientHello& hello, const CaptureRelayDiscovery& discovery) {
  if (hello.v != relay_protocol_version) return std::unexpected(HelloError::UnsupportedProtocol{hello.v});
  // Digests of equal length, so neither the length nor the contents show in the timing.
  const auto given = digest(hello.auth_token);
  const auto want = digest(discovery.auth_token);
  if (CRYPTO_memcmp(given.data(), want.data(), given.size()) != 0)
    return std::unexpected(HelloError::AuthenticationFailed{});
  return {};
}

namespace relay {

std::filesystem::path discovery_path() { return base::data_dir() / base::data_files::capture_relay; }

std::optional<CaptureRelayDiscovery> read_discovery(const std::filesystem::path& path) {
  auto text = base::util::shared_file::read(path, discovery_budget);
  if (!text || !*text) return std::nullopt;
  auto discovery = parse_discovery(**text);
  if (!discovery) return std::nullopt;
  return std::move(*discovery);
}

std::expected<void, IoError> write_discovery(const std::filesystem::path& path, const CaptureRelayDiscovery& discovery) {
  return base::util::shared_file::replace(path, discovery_text(discovery));
}

bool remove_discovery_if_session(const std::filesystem::path& path, std::string_view session_id) {
  auto discovery = read_discovery(path);
  if (!discovery || discovery->session_id != session_id) return false;
  std::error_code ec;
  return std::filesystem::remove(path, ec);
}

bool heartbeat_fresh(const CaptureRelayDiscovery& discovery, base::timefmt::Clock::time_point now) {
  return now - base::timefmt::to_time_point(discovery.heartbeat_at) <= std::chrono::seconds(5);
}

std::optional<std::string> own_session_id(const std::filesystem::path& path, base::timefmt::Clock::time_point now) {
  auto discovery = read_discovery(path);
  if (!discovery || discovery->owner_pid != static_cast<std::uint32_t>(::getpid()) ||
      !heartbeat_fresh(*discovery, now))
    return std::nullopt;
  return discovery->session_id;
}

std::optional<std::uint32_t> current_capture_owner_pid(const std::filesystem::path& path,
                                                       base::timefmt::Clock::time_point now) {
  auto discovery = read_discovery(path);
  if (!discovery || !heartbeat_fresh(*discovery, now) || !storage::pid::lock_held(lock_for(path))) return std::nullopt;
  return discovery->owner_pid;
}

}  // namespace relay

}  // namespace orvane::copilot
