// Deliveries whose outcome is not in the delivery log yet. Before its first attempt,
// each delivery of a finished meeting to a webhook is recorded in
// `automations/pending/` and held under a lock of its own while it runs; the record
// goes once the outcome is logged. A record whose lock nobody holds was left by a
// process that died (a kill, a power cut): the next processing run resumes it, or logs
// why it cannot, so a delivery is never lost without a trace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json/record.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/base/util/file_lock.hpp"
#include "orvane/events_automations/automation_error.hpp"

namespace orvane::events_automations {

struct PendingDelivery {
  std::string webhook_id;
  std::string meeting_id;
  std::string revision;
  std::string meeting_title;
  std::string note;  // the note's path, read again when the delivery is resumed
  base::timefmt::DateTime since;
  std::uint32_t runs = 1;  // how many processes have started it
  // How each attempt so far ended, oldest first; one still under way, or whose process
  // stopped before its answer, reads `unanswered_attempt`.
  std::vector<std::string> attempts{};

  static const json::Record<PendingDelivery>& json_record();
  bool operator==(const PendingDelivery&) const = default;
};

// A resumed delivery that has been started this many times is logged as failed
// instead of being started again: something on the way keeps stopping the process.
inline constexpr std::uint32_t pending_runs_max = 3;
inline constexpr std::string_view unanswered_attempt = "no answer before the process stopped";
// The most records one scan reads; a folder with more says so in the log.
inline constexpr std::size_t pending_scan_cap = 1000;

// `pending` in the automations directory.
std::filesystem::path pending_dir(const std::filesystem::path& automations);

// A pending delivery this process owns. When the value goes without `finish`, the
// record stays for a later run.
class PendingClaim {
 public:
  // Records `record` under its lock; none when another process holds that lock (it is
  // delivering the same revision to the same webhook right now).
  static std::expected<std::optional<PendingClaim>, AutomationError> start(const std::filesystem::path& automations,
                                                                         PendingDelivery record);
  // Takes a record left on disk; none when its lock is held or the record is gone. A
  // record that does not read is set aside (and logged).
  static std::optional<PendingClaim> adopt(const std::filesystem::path& record_path);

  const PendingDelivery& record() const { return record_; }
  // Saves the record with one more run.
  std::expected<void, AutomationError> count_run();
  // Saves the record with one more attempt, unanswered until `attempt_ended` says how it
  // ended: written before the request goes, so a kill during it leaves a trace.
  std::expected<void, AutomationError> attempt_started();
  std::expected<void, AutomationError> attempt_ended(std::string outcome);
  // The outcome is logged: the record and its lock go.
  void finish();

 private:
  PendingClaim(std::filesystem::path path, base::util::FileLock lock, PendingDelivery record)
      : path_(std::move(path)), lock_(std::move(lock)), record_(std::move(record)) {}
  std::expected<void, AutomationError> save(PendingDelivery next);
  std::filesystem::path path_;
  base::util::FileLock lock_;
  PendingDelivery record_;
};

// The record files in `automations/pending/`, by name, at most `pending_scan_cap`.
std::vector<std::filesystem::path> pending_records(const std::filesystem::path& automations);

struct PendingState {
  PendingDelivery record;
  bool running = false;  // a live process holds its lock
};
// Every readable pending record, for showing; takes no lock and changes nothing.
std::vector<PendingState> list_pending(const std::filesystem::path& automations);

}  // namespace orvane::events_automations
