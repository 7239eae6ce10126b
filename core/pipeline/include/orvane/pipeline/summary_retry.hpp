// The summary retry queue: `summary-retries.json` in the data directory, one entry per
// note whose summary failed, so that a later pass can try again. Every operation of the
// retry module loads the whole queue and, when it changes it, writes it back whole.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/io_error.hpp"
#include "orvane/base/json/record.hpp"

namespace orvane::pipeline::summary_retry {

enum class RetryState : std::uint8_t { Scheduled, Resolved, GaveUp };

// `next_at` and `updated_at` are Unix seconds, stored as plain integers.
struct RetryEntry {
  std::filesystem::path path;
  std::string code;
  std::uint32_t attempts = 0;
  std::int64_t next_at = 0;
  RetryState state = RetryState::Scheduled;
  std::int64_t updated_at = 0;

  static const json::Record<RetryEntry>& json_record();
  bool operator==(const RetryEntry&) const = default;
};

struct Queue {
  std::vector<RetryEntry> entries;

  static const json::Record<Queue>& json_record();
  bool operator==(const Queue&) const = default;
};

// Reads the file's bytes; entries stay in file order, neither sorted nor bounded.
json::Read<Queue> parse_queue(std::string_view bytes);
// Pretty-printed, keys in declaration order.
std::string queue_text(const Queue& queue);

std::filesystem::path queue_path();

// The queue as stored. A missing file is an empty queue. A file that does not parse is
// moved aside as "<name>.broken-<stamp>" and logged, and the queue starts empty, so the
// next save cannot destroy it. A file that cannot be read at all, or cannot be moved
// aside, is an error: the caller must not save over it. Callers that only look may
// take `value_or(Queue{})`.
std::expected<Queue, IoError> load_queue();

// Replaces the file atomically (owner-only) under `summary-retries.json.lock`, creating
// the data directory if needed.
std::expected<void, IoError> save_queue(const Queue& queue);

// --- The queue's operations ---------------------------------------------------------------
// Each is one read-modify-write under the queue's lock file, which every process takes,
// so two programs recording failures at once lose nothing. None reports an error: a
// queue that cannot be read counts as empty (and is never saved over), and a save that
// fails is logged. Failures are given by their user-error code (a summary failure's
// `code`), the only part the queue reads.

// Resolved and gave-up entries this old are dropped at the next write.
inline constexpr std::int64_t retention_secs = 604'800;
inline constexpr std::size_t max_entries = 200;

// Whether the user-error catalogue marks the code transient (unknown codes are not).
bool transient(std::string_view code);

// A note written without its summary: a transient failure (re)starts its retries; any
// other failure drops what was pending for the note.
void note_pipeline_failure(const std::filesystem::path& note, std::string_view code);
// The outcome of one retry: none is success. The updated entry, if the note had one.
std::optional<RetryEntry> record_attempt(const std::filesystem::path& note, std::optional<std::string_view> code);
// Scheduled entries due now, in queue order; handing them out changes nothing.
std::vector<RetryEntry> due();
void clear(const std::filesystem::path& note);
std::optional<RetryEntry> status(const std::filesystem::path& note);

}  // namespace orvane::pipeline::summary_retry

namespace orvane::json {

template <>
struct EnumForms<pipeline::summary_retry::RetryState> {
  static constexpr std::array<std::string_view, 3> forms = {"scheduled", "resolved", "gave_up"};
};

}  // namespace orvane::json
