// The hosted notes ledger `ai-notes.json`: this month's counts of notes the gateway
// wrote and of calls that fell back to another way, and the outcome of the last call,
// for the cloud account view.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/io_error.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/base/timefmt.hpp"

namespace orvane::cloud::cloud_notes {

// `at` and `retry_at` are RFC 3339 text in UTC, kept as written.
struct LastRun {
  std::string at;
  bool wrote = false;
  std::optional<std::string> code;
  std::optional<std::string> retry_at;

  static const json::Record<LastRun>& json_record();
  bool operator==(const LastRun&) const = default;
};

// One outcome of a call to the gateway.
struct CallOutcome {
  bool wrote = false;
  std::optional<std::string> code;                // the failure's code
  std::optional<std::uint64_t> retry_after_secs;  // the wait the service asked for
};

// What the account view shows.
struct LedgerView {
  std::uint32_t written = 0;
  std::uint32_t fell_back = 0;
  std::optional<LastRun> last;
  std::optional<std::string> retry_at;  // only while it lies ahead
  bool operator==(const LedgerView&) const = default;
};

struct Ledger {
  std::string month;  // "%Y-%m" in UTC
  std::uint32_t written = 0;
  std::uint32_t fell_back = 0;
  std::optional<LastRun> last;

  // Counts a call made at `now`; a new month starts the counts over. The retry time
  // is capped at 31 days after the call.
  void record(base::timefmt::Clock::time_point now, const CallOutcome& outcome);
  // The counts while `month` is the current month, and the retry time while it is
  // ahead of `now` (a retry time that does not parse is not shown).
  LedgerView view(base::timefmt::Clock::time_point now) const;

  static const json::Record<Ledger>& json_record();
  bool operator==(const Ledger&) const = default;
};

inline constexpr std::string_view ledger_file = "ai-notes.json";
inline constexpr std::uint64_t retry_cap_secs = 2'678'400;

json::Read<Ledger> read_ledger(std::string_view bytes);

// The ledger in `dir`; a missing, unreadable or malformed file gives the empty ledger.
Ledger load_ledger(const std::filesystem::path& dir);

// Records one call under the ledger's lock (`ai-notes.json.lock`, which keeps threads
// and processes apart) and rewrites the file through a temporary sibling. A file
// that exists but does not read is moved aside as `ai-notes.json.broken-<stamp>`
// first; one that cannot be read at all is an error.
std::expected<void, IoError> record_call(const std::filesystem::path& dir, base::timefmt::Clock::time_point now,
                                         const CallOutcome& outcome);

}  // namespace orvane::cloud::cloud_notes
