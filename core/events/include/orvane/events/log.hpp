// The event log: `events.jsonl` in the data directory, appended to by every process of
// the system under one advisory lock that also assigns the sequence numbers. Beside it
// lie `events.lock` (only its lock is used), `events.seq` (the highest number assigned,
// so the next append need not read the log) and the rotated logs
// "events.upto-<highest number, 20 digits>-<stamp>.jsonl" (older ones
// "events.<stamp>.jsonl"), kept for ever. Readers take no lock: they poll by sequence
// number, read everything, or follow the file across rotation (orvane/events/tail.hpp).
// Polls and the newest lines are read from the end of the log, trusting what the single
// writer guarantees within a file: rotated files never change and seqs grow in file
// order. Between files the order is proven from each file's first and last lines. Where
// the lines read show otherwise (an unnumbered line among those needed, seqs out of
// order, files whose numbers overlap or run backwards, a log file that is not a regular
// file), the reader reads everything instead, so the answers stay those of the full read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/io_error.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/events/envelope.hpp"
#include "orvane/events/kinds.hpp"

namespace orvane::events {

// `events.jsonl` grows to this size, then the next append moves it aside first.
inline constexpr std::uint64_t rotate_bytes = 10u << 20;

// The longest line of the log: the writer refuses a longer event, and every reader
// passes over a longer line (a crash can leave a tail of NUL bytes without a newline)
// to its newline without holding it, naming the file once.
inline constexpr std::size_t line_limit = 256u << 10;

// Which events a read keeps; an empty one keeps every event.
using EventFilter = std::function<bool(const EventEnvelope&)>;

// <data dir>/events.jsonl, computed without touching the file system.
std::filesystem::path events_path();

// Appends the event stamped with the current local time. A failure is only logged
// ("failed to append event").
void append_event(const OrvaneEvent& event);

// The same, for events whose loss matters: the failure is returned.
std::expected<void, IoError> append_event_strict(const OrvaneEvent& event);

// The single writer: under the lock, gives the envelope the next number when its `seq`
// is 0, rotates when due, appends the line and updates the sidecar. Returns the
// envelope as written (`v` is always 1).
std::expected<EventEnvelope, IoError> append_locked(EventEnvelope envelope);

// Every well-formed line of every log file with a timestamp at or after `since` that
// `keep` keeps, by `seq` ascending, the last `limit` of them: a read holds no more than
// `limit` events at a time. A failure is logged ("failed to read events") and gives an
// empty list.
std::vector<EventEnvelope> read_events(std::optional<base::timefmt::Clock::time_point> since = std::nullopt,
                                       std::optional<std::size_t> limit = std::nullopt, const EventFilter& keep = {});

// The lines with `seq` above `after` that `keep` keeps, ascending, the first `limit` of
// them: with `latest_event_seq`, the polling interface. A failure is logged ("failed to
// read events since seq") and gives an empty list.
std::vector<EventEnvelope> read_events_since_seq(std::uint64_t after, std::optional<std::size_t> limit = std::nullopt,
                                                 const EventFilter& keep = {});

// The events of one kind of `read_events(since)`, in the same order: the insight
// reader's path, which parses only the lines that may be of that kind.
std::vector<EventEnvelope> read_events_of_kind(EventKind kind,
                                               std::optional<base::timefmt::Clock::time_point> since = std::nullopt);

// `current_latest_seq`, or 0 after logging "failed to read latest event seq".
std::uint64_t latest_event_seq();

// The highest number assigned: the sidecar and the end of `events.jsonl`, whichever
// is higher; every log file read when the sidecar is missing or invalid.
std::expected<std::uint64_t, IoError> current_latest_seq();

// `events.seq`: none when it is missing or holds no valid number (logged "ignoring
// invalid event seq sidecar").
std::expected<std::optional<std::uint64_t>, IoError> read_seq_sidecar();
// Stores the highest of `seq`, the sidecar's number and the last number in
// `events.jsonl`, so the sidecar never goes back.
std::expected<void, IoError> write_seq_sidecar(std::uint64_t seq);

// The `seq` of the last line of `path` that reads and has one, read backwards in
// 64 KiB blocks; none for a missing or empty file or when no line has one.
std::expected<std::optional<std::uint64_t>, IoError> scan_latest_seq(const std::filesystem::path& path);

// `events.jsonl` and the rotated logs ("events." ... ".jsonl") in the data directory,
// sorted by name: the rotated ones, oldest first, then `events.jsonl`.
std::expected<std::vector<std::filesystem::path>, IoError> event_log_files();

// Every well-formed line of every log file, in file order; a line without `seq` is
// numbered by its position among the lines read (from 1).
std::expected<std::vector<EventEnvelope>, IoError> read_all_events();

}  // namespace orvane::events
