// The capture relay's records that cross process boundaries: the discovery record the
// capturing process publishes in `capture-relay.json`, and the hello line a coach
// client sends first on the relay socket, with the action it asks for.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "orvane/base/io_error.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/copilot/hello_error.hpp"
#include "orvane/copilot/records.hpp"

namespace orvane::copilot {

enum class RelayTransport : std::uint8_t { UnixSocket, WindowsNamedPipe };

// A read position in the relay's transcript and nudge streams.
struct RelayCursor {
  std::optional<std::string> session_id;
  std::uint64_t transcript_seq = 0;
  std::uint64_t nudge_seq = 0;

  static const json::Record<RelayCursor>& json_record();
  bool operator==(const RelayCursor&) const = default;
};

// Both timestamps are held in UTC. `auth_token` is the secret a client must repeat:
// it lives in an owner-only file and is never logged.
struct CaptureRelayDiscovery {
  std::uint32_t v = 1;
  std::string session_id;
  RelayTransport transport = RelayTransport::UnixSocket;
  std::string endpoint;
  std::uint32_t owner_pid = 0;
  EvidenceMode evidence_mode = EvidenceMode::FinalOnly;
  std::string auth_token;
  base::timefmt::DateTime started_at;
  base::timefmt::DateTime heartbeat_at;

  static const json::Record<CaptureRelayDiscovery>& json_record();
  bool operator==(const CaptureRelayDiscovery&) const = default;
};

struct ObserveAction {
  RelayCursor cursor;

  static const json::Record<ObserveAction>& json_record();
  bool operator==(const ObserveAction&) const = default;
};

struct PublishNudgeAction {
  Nudge nudge;

  static const json::Record<PublishNudgeAction>& json_record();
  bool operator==(const PublishNudgeAction&) const = default;
};

// Tagged by `type`: "observe" or "publish_nudge".
using ClientAction = std::variant<ObserveAction, PublishNudgeAction>;

struct ClientActionCodec {
  static json::Read<ClientAction> read(json::Reader& r);
  static json::Json write(const ClientAction& action);
};

struct ClientHello {
  std::uint32_t v = 1;
  std::string auth_token;
  ClientAction action;

  static const json::Record<ClientHello>& json_record();
  bool operator==(const ClientHello&) const = default;
};

// The only protocol version the relay speaks.
inline constexpr std::uint32_t relay_protocol_version = 1;

json::Read<CaptureRelayDiscovery> parse_discovery(std::string_view text);
std::string discovery_text(const CaptureRelayDiscovery& discovery);
json::Read<ClientHello> parse_hello(std::string_view line);
std::string hello_line(const ClientHello& hello);

// Why a hello that parsed may not go on: a protocol version other than ours, or the
// wrong token. The token is compared in time independent of its contents.
std::expected<void, HelloError> admit_hello(const ClientHello& hello, const CaptureRelayDiscovery& discovery);

namespace relay {

std::filesystem::path discovery_path();

// The record, or none when the file is missing, unreadable or does not parse: any of
// those means no relay is running.
std::optional<CaptureRelayDiscovery> read_discovery(const std::filesystem::path& path);

// Replaces the file atomically; owner-only from the start, as it holds the token.
std::expected<void, IoError> write_discovery(const std::filesystem::path& path, const CaptureRelayDiscovery& discovery);

// The relay's clean-up: removes the file only while it still names `session_id`, so a
// stopping relay never deletes the record of a newer one. True when it removed it.
bool remove_discovery_if_session(const std::filesystem::path& path, std::string_view session_id);

// At most 5 seconds old (exactly 5 still counts); a heartbeat in the future is fresh.
bool heartbeat_fresh(const CaptureRelayDiscovery& discovery, base::timefmt::Clock::time_point now);

// The relay's session, when this process owns it and its heartbeat is fresh.
std::optional<std::string> own_session_id(const std::filesystem::path& path, base::timefmt::Clock::time_point now);

// The capture owner's pid, when that process exists and the heartbeat is fresh. A pid
// no process can have (0, 1, beyond pid_max) counts as not running.
std::optional<std::uint32_t> current_capture_owner_pid(const std::filesystem::path& path,
                                                       base::timefmt::Clock::time_point now);

}  // namespace relay

}  // namespace orvane::copilot

namespace orvane::json {

template <>
struct EnumForms<copilot::RelayTransport> {
  static constexpr std::array<std::string_view, 2> forms = {"unix_socket", "windows_named_pipe"};
};

}  // namespace orvane::json
