// The desktop-control queue's records, in `desktop-control` in the data directory: a
// request another local program drops into `requests` (the one action is to start a
// recording), and the desktop application's heartbeat `desktop-app.json`, which tells
// other processes that it runs and under which pid. The desktop application claims a
// request by renaming it to `NAME.claimed-PID` (the rename is the only lock), answers
// it in `responses/ID.json` and finishes the claim; responses and the heartbeat are
// written owner-only to a "json.tmp" sibling and renamed into place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/io_error.hpp"

#include "orvane/base/json/record.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/storage/pid/state_json.hpp"

namespace orvane::dictation::desktop_control {

// What the "start-recording" action asks for. `intent` ("memo", "room", "call") is
// kept as written; the capture decides what it means.
struct StartRecordingRequest {
  storage::RecordingMode mode = storage::RecordingMode::Meeting;
  std::optional<std::string> intent{};
  std::optional<std::string> title{};
  bool allow_degraded = false;
  std::optional<std::string> language{};

  static const json::Record<StartRecordingRequest>& json_record();
  bool operator==(const StartRecordingRequest&) const = default;
};

// Tagged by `type`; "start-recording" is the one action.
struct DesktopControlActionCodec {
  static json::Read<StartRecordingRequest> read(json::Reader& r);
  static json::Json write(const StartRecordingRequest& action);
};

// Whether `id` may name a response file: 1 to 64 ASCII letters, digits, '_' or '-'.
bool valid_request_id(std::string_view id);

// `created_at` is held in local time. A request whose `id` is not a valid request id
// does not read: the id names the response file, and a file from another program
// must not steer that name out of the responses folder.
struct DesktopControlRequest {
  std::string id;
  base::timefmt::DateTime created_at;
  StartRecordingRequest action;

  static const json::Record<DesktopControlRequest>& json_record();
  bool operator==(const DesktopControlRequest&) const = default;
};

struct DesktopAppStatus {
  std::uint32_t pid = 0;
  base::timefmt::DateTime updated_at;
  std::string platform;

  static const json::Record<DesktopAppStatus>& json_record();
  bool operator==(const DesktopAppStatus&) const = default;
};

// The desktop application's answer; `handled_at` is held in local time.
struct DesktopControlResponse {
  std::string id;
  base::timefmt::DateTime handled_at;
  bool accepted = false;
  std::string detail;

  static const json::Record<DesktopControlResponse>& json_record();
  bool operator==(const DesktopControlResponse&) const = default;
};

// A request this process claimed, and the path of its claimed file.
struct ClaimedDesktopControlRequest {
  DesktopControlRequest request;
  std::filesystem::path path;
};

// The heartbeat's `platform` on this system.
inline constexpr std::string_view desktop_app_platform = "linux";

// A claimed request larger than this is not read.
inline constexpr std::size_t request_file_limit = 64u << 10;

json::Read<DesktopControlRequest> parse_request(std::string_view text);
std::string request_text(const DesktopControlRequest& request);
json::Read<DesktopAppStatus> parse_desktop_app_status(std::string_view text);
// Pretty-printed, keys in the order pid, updated_at, platform.
std::string desktop_app_status_text(const DesktopAppStatus& status);
// Pretty-printed, keys in the order id, handled_at, accepted, detail.
std::string response_text(const DesktopControlResponse& response);

std::filesystem::path control_dir();
std::filesystem::path requests_dir();
std::filesystem::path responses_dir();
std::filesystem::path desktop_app_status_path();
// `<responses>/<id>.json`, or none for an id that is not a valid request id.
std::optional<std::filesystem::path> response_path(std::string_view id);

// Claims every pending "NAME.json" by renaming it to "NAME.claimed-<token>" and reads
// it, oldest `created_at` first (a stable sort over the listing). The claimed file is
// opened without following a link and without blocking, and read only when it is a
// regular file of at most 64 KiB; anything else, and a request that does not parse,
// is removed unanswered. Never fails: a missing folder is an empty list.
std::vector<ClaimedDesktopControlRequest> claim_pending_requests(std::string_view token);

// Removes a claimed file of the requests folder; one already gone is success.
std::expected<void, IoError> finish_claimed_request(const std::filesystem::path& path);

// `responses/<id>.json`, written as "<id>.json.tmp" (0600, synced) and renamed into
// place; both folders are made owner-only first. An id that is not a valid request id
// is refused.
std::expected<void, IoError> write_response(const DesktopControlResponse& response);

// ---- The producer's side: another local program asking the desktop app to act ------

// Drops `request` into the requests folder as "<id>.json.tmp", renamed to "<id>.json"
// once it is whole (the poller claims a file as soon as its name ends in ".json").
// An id that is not a valid request id is refused.
std::expected<void, IoError> submit_request(const DesktopControlRequest& request);

// The desktop app's answer to `id`, read (at most 64 KiB, without following a link) and
// removed; none while there is none. An answer that does not read is an error.
std::expected<std::optional<DesktopControlResponse>, IoError> take_response(std::string_view id);

// Takes back a request nobody has claimed yet: true when "<id>.json" was still there
// and is now gone, false when the desktop app had claimed it (or it never existed).
bool withdraw_request(std::string_view id);

json::Read<DesktopControlResponse> parse_response(std::string_view text);

// The heartbeat, written as "desktop-app.json.tmp" and renamed into place.
std::expected<void, IoError> write_desktop_app_status(const DesktopAppStatus& status);
// This process's heartbeat at `now`: its pid, local time and the platform "linux".
DesktopAppStatus current_desktop_app_status(base::timefmt::Clock::time_point now = base::timefmt::Clock::now());

// The heartbeat, or none when it is missing, unreadable or does not parse.
std::optional<DesktopAppStatus> read_desktop_app_status();

// Whether the desktop program runs in this data directory: it holds its instance lock.
bool desktop_app_running();

// True only when the heartbeat names `pid` (as the program numbers itself), the program
// runs (desktop_app_running), and the heartbeat is at most 10 seconds old (one from the
// future counts as fresh).
bool desktop_app_owns_pid(std::uint32_t pid, base::timefmt::Clock::time_point now = base::timefmt::Clock::now());

}  // namespace orvane::dictation::desktop_control
