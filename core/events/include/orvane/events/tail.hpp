// Following the event log across rotation, for the capture relay. The follower holds
// the file it is reading and a queue of files still to drain; when it has read all of
// them to their end it calls `refresh`, which notices that `events.jsonl` was moved
// aside and queues the rotated file (if not held already) and the new `events.jsonl`.
//
// The reader's side (the relay, through `poll`): read `current` from its position to
// its end, then each queued file in order, then `refresh`; deliver only lines whose
// `seq` is above `last_seq` and advance it. So each line appended after `open_at_end`
// is delivered once, even when a rotation moves the file while it is being read.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "orvane/base/io_error.hpp"
#include "orvane/events/envelope.hpp"
#include "orvane/events/log.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::events {

// One log file being followed, read-only.
struct TailedFile {
  std::filesystem::path path;
  storage::policy_fs::Handle file;
  dev_t device = 0;  // identity, to tell a renamed file from a new one
  ino_t inode = 0;
  std::uint64_t position = 0;  // next byte to read
  std::string partial;         // the start of a line whose newline has not come yet
  bool skipping = false;       // the reader is discarding a line it finds too long

  // Opens `path` at its end (at_end) or its start; none when it is missing or not a
  // regular file.
  static std::expected<std::optional<TailedFile>, IoError> open(const std::filesystem::path& path, bool at_end);
  bool same_file(const TailedFile& other) const { return device == other.device && inode == other.inode; }
};

inline constexpr std::size_t tail_read_chunk = 64u << 10;
inline constexpr std::size_t tail_line_limit = line_limit;
inline constexpr std::uint64_t poll_budget = 4u << 20;

class EventLogTail {
 public:
  // Under the log's lock: the latest seq, the rotated files already there (never
  // read), and `events.jsonl` at its end (none while it does not exist). Taken together
  // under the lock, no later line is missed and no earlier one replayed.
  static std::expected<EventLogTail, IoError> open_at_end();

  // Called when every held file is at its end: queues what a rotation left behind.
  std::expected<void, IoError> refresh();

  // The complete lines appended since the last poll that parse, with a `seq` above
  // `last_seq`, in file order. Reads 64 KiB at a time and at most `poll_budget` bytes
  // per call (the rest comes next time); keeps an unfinished last line; drops a line
  // over 256 KiB up to its newline; skips lines that do not parse; reads a file that
  // shrank below the position again from its start. After an error the tail stays
  // usable.
  std::expected<std::vector<EventEnvelope>, IoError> poll();

  std::optional<TailedFile> current;
  std::deque<TailedFile> queue;
  std::set<std::filesystem::path> known_rotated;
  std::uint64_t last_seq = 0;

 private:
  bool holds(const TailedFile& file) const;
  // Reads `file` on to its end or the budget; false when the budget ran out.
  std::expected<bool, IoError> read_on(TailedFile& file, std::uint64_t& budget, std::vector<EventEnvelope>& out);
  void take_lines(TailedFile& file, std::vector<EventEnvelope>& out);
};

}  // namespace orvane::events
