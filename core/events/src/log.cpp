#include "orvane/events/log.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>
#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <limits>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "orvane/base/data_files.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/base/util/set_aside.hpp"
#include "orvane/platform/user.hpp"
#include "lines.hpp"
#include "seam.hpp"
#include "store.hpp"

namespace orvane::events {

namespace fs = std::filesystem;
using storage::policy_fs::Handle;

namespace {

constexpr std::string_view log_name = base::data_files::events_log;
constexpr std::size_t read_buffer = 8u << 10;
// The sidecar holds one number; anything much longer is not one.
constexpr std::size_t sidecar_budget = 4u << 10;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

bool is_blank(std::string_view line) { return base::text::blank(line, " \t\n\r\f"); }

std::expected<void, IoError> make_data_dir() { return base::ensure_data_dir(); }

// ---- Appending ------------------------------------------------------------------------

// "events.upto-00000000000000001234-2025-03-04-091527118": the highest number the file
// holds, 20 digits, then the rotation's local time to the millisecond. The number comes
// first so that the names sort as the numbers do whatever the clock did between two
// rotations (set back, or another zone); names of the older form ("events.2025-...")
// sort before every one of these, as their files were rotated before.
std::string rotation_stem(std::uint64_t upto, const base::timefmt::DateTime& t) {
  return fmt::format("events.upto-{:020}-{:04}-{:02}-{:02}-{:02}{:02}{:02}{:03}", upto, t.year, t.month, t.day, t.hour,
                     t.minute, t.second, t.nanosecond / 1'000'000);
}

std::expected<void, IoError> rotate_if_due() {
  const fs::path current = events_path();
  struct stat st {};
  // No status (a missing file included): nothing to rotate; the append goes on.
  if (::lstat(current.c_str(), &st) != 0) return {};
  if (static_cast<std::uint64_t>(st.st_size) < rotate_bytes) return {};
  auto upto = scan_latest_seq(current);
  if (!upto) return std::unexpected(upto.error());
  // "<stem>.jsonl", else "<stem>-1.jsonl", "<stem>-2.jsonl", ...: the rename itself tells
  // whether a name is free, so a file that took it after any check of ours (an earlier
  // rotation, another writer) is never replaced.
  const base::util::Aside how{.name = rotation_stem(upto->value_or(0), base::timefmt::to_local(seam::now())),
                              .extension = ".jsonl",
                              .first_number = 1};
  seam::reach("rotation.before_rename");
  auto rotated = base::util::set_aside(current, how);
  if (!rotated) return std::unexpected(rotated.error());
  spdlog::info("rotated event log from={} to={}", current.string(), rotated->string());
  return {};
}

// A line left without its newline by a writer that failed or died half-way would
// swallow the next line appended after it; starting on a fresh line keeps that one.
std::expected<bool, IoError> ends_mid_line(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(IoError::last_os_error());
  if (st.st_size == 0) return false;
  char last = '\n';
  for (;;) {
    const ssize_t n = ::pread(fd, &last, 1, st.st_size - 1);
    if (n >= 0) break;
    if (errno != EINTR) return std::unexpected(IoError::last_os_error());
  }
  return last != '\n';
}

std::expected<void, IoError> append_line(const EventEnvelope& envelope) {
  const std::string text = event_line(envelope);
  // Every reader passes over a longer line: one would be lost the moment it was written.
  if (text.size() > line_limit)
    return std::unexpected(IoError(IoErrorKind::InvalidInput,
                                   fmt::format("the event is {} bytes, more than the {} KiB a line of the event log holds",
                                               text.size(), line_limit >> 10)));
  if (auto dir = make_data_dir(); !dir) return dir;
  // Read access only for the check of the file's last byte.
  auto file = detail::open_private(events_path(), O_RDWR | O_APPEND);
  if (!file) return std::unexpected(file.error());
  auto mid_line = ends_mid_line(file->get());
  if (!mid_line) return std::unexpected(mid_line.error());
  std::string line;
  line.reserve(128);
  if (*mid_line) line += '\n';
  line += text;
  line += '\n';
  // One write per line: append mode puts it at the end as a whole.
  return base::util::write_all(file->get(), line);
}

// ---- The sidecar ---------------------------------------------------------------------------

// An optional '+', then decimal digits only, fitting 64 bits; the failure is the text
// the warning carries.
std::expected<std::uint64_t, std::string> parse_seq(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  else if (text.empty()) return std::unexpected("cannot parse integer from empty string");
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::unexpected("invalid digit found in string");
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) return std::unexpected("number too large to fit in target type");
  return value;
}

std::optional<std::uint64_t> invalid_sidecar(std::string_view error) {
  spdlog::warn("ignoring invalid event seq sidecar error={} path={}", error, detail::seq_path().string());
  return std::nullopt;
}

// ---- Reading -----------------------------------------------------------------------------------

// The `seq` a line gives the latest-seq scan: none when blank, malformed or unnumbered.
std::optional<std::uint64_t> seq_of_line(std::string_view line, const fs::path& path) {
  if (is_blank(line)) return std::nullopt;
  auto envelope = parse_event_line(line);
  if (!envelope) {
    spdlog::debug("skipping malformed event line while reading latest seq error={} path={}", envelope.error().text(),
                  path.string());
    return std::nullopt;
  }
  if (envelope->seq == 0) return std::nullopt;
  return envelope->seq;
}

// What the full read makes of one line: its envelope as written (`seq` 0 when it has
// none), or none when the line is skipped.
std::optional<EventEnvelope> read_log_line(std::string_view line, const fs::path& path) {
  // One damaged line (a crash, a foreign writer) must not hide every other event
  // from every reader: it is skipped like any other line that does not read.
  if (!base::text::valid_utf8(line)) {
    spdlog::debug("skipping malformed event line error={} path={}", "stream did not contain valid UTF-8",
                  path.string());
    return std::nullopt;
  }
  line = base::text::trim_white_space(line);
  if (line.empty()) return std::nullopt;
  auto envelope = parse_event_line(line);
  if (!envelope) {
    spdlog::debug("skipping malformed event line error={} path={}", envelope.error().text(), path.string());
    return std::nullopt;
  }
  return std::move(*envelope);
}

// The `seq` our writer puts at the front of every line (`{"v":1,"seq":N,`), read
// without parsing the line; none when the line does not start that way. A line that
// parses has this very `seq`: the envelope refuses a second one.
std::optional<std::uint64_t> peek_seq(std::string_view line) {
  constexpr std::string_view opening = R"({"v":)";
  constexpr std::string_view key = R"(,"seq":)";
  const std::size_t first = line.find_first_not_of(" \t\r\f");
  if (first == std::string_view::npos) return std::nullopt;
  line.remove_prefix(first);
  if (!line.starts_with(opening)) return std::nullopt;
  line.remove_prefix(opening.size());
  const std::size_t digits = line.find_first_not_of("0123456789");
  if (digits == 0 || digits == std::string_view::npos) return std::nullopt;
  line.remove_prefix(digits);
  if (!line.starts_with(key)) return std::nullopt;
  line.remove_prefix(key.size());
  std::uint64_t seq = 0;
  const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), seq);
  if (ec != std::errc{} || end == line.data() || end == line.data() + line.size() || (*end != ',' && *end != '}'))
    return std::nullopt;
  return seq;
}

void sort_by_seq(std::vector<EventEnvelope>& events) {
  std::stable_sort(events.begin(), events.end(),
                   [](const EventEnvelope& a, const EventEnvelope& b) { return a.seq < b.seq; });
}

// A log file opened for one read, with its size at the open.
struct OpenLog {
  fs::path path;
  Handle file;
  std::uint64_t size = 0;
};

// Once in a run for each file and each thing said of it, however many reads meet it:
// a follower polls twice a second.
void warn_once(std::string_view what, const fs::path& path, std::string_view message) {
  static std::mutex lock;
  static std::set<std::string> said;
  {
    const std::lock_guard held(lock);
    if (!said.insert(std::string(what) + '\0' + path.native()).second) return;
  }
  spdlog::warn("{}", message);
}

// The lines of one file past the limit, named when the read is over.
class LongLines {
 public:
  explicit LongLines(const fs::path& path) : path_(path) {}
  ~LongLines() {
    if (count != 0)
      warn_once("long lines", path_,
                fmt::format("skipping event log lines longer than {} KiB path={} (a crash can leave such a tail; "
                            "the other lines are read)",
                            line_limit >> 10, path_.string()));
  }
  LongLines(const LongLines&) = delete;
  LongLines& operator=(const LongLines&) = delete;
  std::uint64_t count = 0;

 private:
  const fs::path& path_;
};

template <class OnLine>
std::expected<void, IoError> forward_lines(const fs::path& path, int fd, std::uint64_t size, std::size_t buffer,
                                           OnLine&& on_line) {
  LongLines long_lines(path);
  return detail::for_each_line(fd, size, buffer, long_lines.count, std::forward<OnLine>(on_line));
}
template <class OnLine>
std::expected<void, IoError> forward_lines(const OpenLog& log, std::size_t buffer, OnLine&& on_line) {
  return forward_lines(log.path, log.file.get(), log.size, buffer, std::forward<OnLine>(on_line));
}

template <class OnLine>
std::expected<void, IoError> backward_lines(const fs::path& path, int fd, std::uint64_t size, OnLine&& on_line) {
  LongLines long_lines(path);
  return detail::for_each_line_backwards(fd, size, long_lines.count, std::forward<OnLine>(on_line));
}
template <class OnLine>
std::expected<void, IoError> backward_lines(const OpenLog& log, OnLine&& on_line) {
  return backward_lines(log.path, log.file.get(), log.size, std::forward<OnLine>(on_line));
}

// Every log file, opened, for the full read and the fast readers alike: each skips the
// same entries that are not files, and fails on the same file that cannot be opened.
std::expected<std::vector<OpenLog>, IoError> open_logs() {
  auto files = event_log_files();
  if (!files) return std::unexpected(files.error());
  std::vector<OpenLog> logs;
  logs.reserve(files->size());
  for (const auto& path : *files) {
    auto opened = detail::open_log_file(path);
    if (!opened) return std::unexpected(opened.error());
    if (!*opened) continue;
    logs.push_back({path, std::move((*opened)->file), static_cast<std::uint64_t>((*opened)->status.st_size)});
  }
  seam::reach("read.opened");
  return logs;
}

// Every well-formed line of every log file, in file order, to `visit`; a line without
// `seq` is numbered by its position among the lines read (from 1).
template <class Visit>
std::expected<void, IoError> visit_all_events(Visit&& visit) {
  auto logs = open_logs();
  if (!logs) return std::unexpected(logs.error());
  std::uint64_t parsed = 0;
  for (const OpenLog& log : *logs) {
    auto read = forward_lines(log, read_buffer, [&](std::string_view line) {
      auto envelope = read_log_line(line, log.path);
      if (!envelope) return true;
      parsed = saturating_add(parsed, 1);
      if (envelope->seq == 0) envelope->seq = parsed;
      visit(std::move(*envelope));
      return true;
    });
    if (!read) return std::unexpected(read.error());
  }
  return {};
}

// A fast path's answer: none when the log does not let it vouch for the full read's.
using Vouched = std::optional<std::vector<EventEnvelope>>;

// The number of the first line of the file that reads, none when no line does, 0 when
// that line has none.
std::expected<std::optional<std::uint64_t>, IoError> first_seq(const OpenLog& log) {
  std::optional<std::uint64_t> first;
  if (::lseek(log.file.get(), 0, SEEK_SET) < 0) return std::unexpected(IoError::last_os_error());
  auto read = forward_lines(log, read_buffer, [&](std::string_view line) {
    if (auto envelope = read_log_line(line, log.path)) first = envelope->seq;
    return !first;
  });
  if (::lseek(log.file.get(), 0, SEEK_SET) < 0) return std::unexpected(IoError::last_os_error());
  if (!read) return std::unexpected(read.error());
  return first;
}

// The same for the file's last line that reads.
std::expected<std::optional<std::uint64_t>, IoError> last_seq(const OpenLog& log) {
  std::optional<std::uint64_t> last;
  auto read = backward_lines(log, [&](std::string_view line) {
    if (auto envelope = read_log_line(line, log.path)) last = envelope->seq;
    return !last;
  });
  if (!read) return std::unexpected(read.error());
  return last;
}

// What the fast readers rely on between files, proven from each file's ends: every file
// that holds a line begins and ends numbered, and begins above where the one before it
// ended. Within a file the single writer's order is trusted as the readers check it on
// the lines they read. A rotation named before the clock went back, a file copied in,
// numbers repeated across files: any of them leaves the question to the full read.
bool files_in_order(const std::vector<OpenLog>& logs) {
  std::optional<std::uint64_t> previous;
  for (const OpenLog& log : logs) {
    auto first = first_seq(log);
    if (!first) return false;
    if (!*first) continue;
    auto last = last_seq(log);
    if (!last || !*last || **first == 0 || **last == 0 || **last < **first) return false;
    if (previous && **first <= *previous) return false;
    previous = **last;
  }
  return true;
}

// The lines of `logs` from `first` on, in file order, through a large buffer.
template <class OnLine>
bool read_forward(std::vector<OpenLog>& logs, std::size_t first, OnLine&& on_line) {
  constexpr std::size_t forward_buffer = 256u << 10;
  bool going = true;
  for (std::size_t i = first; going && i < logs.size(); ++i) {
    auto read = forward_lines(logs[i], forward_buffer,
                              [&](std::string_view line) { return going = on_line(line, logs[i].path); });
    if (!read) return false;
  }
  return true;
}

// Every `seq` above `after`, read from the end back to the first line at or below it:
// a follower that polls finds its few new lines without reading the file before them.
// None when the lines read do not let it vouch (an unnumbered line, seqs out of order).
Vouched since_seq_from_end(std::vector<OpenLog>& logs, std::uint64_t after, const EventFilter& keep) {
  std::vector<EventEnvelope> newer;  // newest first
  std::uint64_t below = std::numeric_limits<std::uint64_t>::max();
  bool reached = false;
  bool vouched = true;
  for (std::size_t i = logs.size(); vouched && !reached && i-- > 0;) {
    // Every line is parsed: a torn line's number says nothing of where the log is.
    auto read = backward_lines(logs[i], [&](std::string_view line) {
      auto envelope = read_log_line(line, logs[i].path);
      if (!envelope) return true;
      if (envelope->seq == 0 || envelope->seq >= below) return vouched = false;
      below = envelope->seq;
      if (envelope->seq <= after) {
        reached = true;
        return false;
      }
      if (!keep || keep(*envelope)) newer.push_back(std::move(*envelope));
      return true;
    });
    if (!read) return std::nullopt;
  }
  if (!vouched) return std::nullopt;
  std::reverse(newer.begin(), newer.end());
  return newer;
}

// The `seq`s above `after`, the first `limit` of them. The files whose last numbered
// line is at or below `after` are passed over whole: every line in them is below it.
// Lines numbered at or below `after` are passed over unparsed.
Vouched since_seq_fast(std::uint64_t after, std::optional<std::size_t> limit, const EventFilter& keep) {
  if (limit && *limit == 0) return std::vector<EventEnvelope>{};
  auto logs = open_logs();
  if (!logs || !files_in_order(*logs)) return std::nullopt;
  // Without a limit every line above `after` is read anyway; from the end, nothing
  // before them is.
  if (!limit)
    if (auto newer = since_seq_from_end(*logs, after, keep)) return newer;
  std::size_t first = 0;
  std::uint64_t previous = 0;
  for (std::size_t i = logs->size(); i-- > 0;) {
    std::optional<std::uint64_t> last;
    bool unnumbered = false;
    auto read = backward_lines((*logs)[i], [&](std::string_view line) {
      auto envelope = read_log_line(line, (*logs)[i].path);
      if (!envelope) return true;
      if (envelope->seq == 0) unnumbered = true;
      else last = envelope->seq;
      return false;
    });
    // An unnumbered line takes its number from its place among all the lines before it.
    if (!read || unnumbered) return std::nullopt;
    if (last && *last <= after) {
      first = i + 1;
      previous = *last;
      break;
    }
  }
  std::vector<EventEnvelope> events;
  bool vouched = true;
  const bool read = read_forward(*logs, first, [&](std::string_view line, const fs::path& path) {
    // A line numbered 0 is unnumbered: it is parsed, and the full read answers.
    if (auto seq = peek_seq(line); seq && *seq != 0 && *seq <= after) return true;
    auto envelope = read_log_line(line, path);
    if (!envelope) return true;
    if (envelope->seq <= previous) return vouched = false;
    previous = envelope->seq;
    if (envelope->seq > after && (!keep || keep(*envelope))) events.push_back(std::move(*envelope));
    return !limit || events.size() < *limit;
  });
  if (!read || !vouched) return std::nullopt;
  return events;
}

// The last `limit` at or after `since`, read from the end of the newest file back.
Vouched newest_fast(std::optional<base::timefmt::Clock::time_point> since, std::size_t limit, const EventFilter& keep) {
  if (limit == 0) return std::vector<EventEnvelope>{};
  auto logs = open_logs();
  if (!logs || !files_in_order(*logs)) return std::nullopt;
  std::vector<EventEnvelope> events;
  std::uint64_t previous = std::numeric_limits<std::uint64_t>::max();
  bool vouched = true;
  for (std::size_t i = logs->size(); vouched && events.size() < limit && i-- > 0;) {
    auto read = backward_lines((*logs)[i], [&](std::string_view line) {
      auto envelope = read_log_line(line, (*logs)[i].path);
      if (!envelope) return true;
      if (envelope->seq == 0 || envelope->seq >= previous) return vouched = false;
      previous = envelope->seq;
      if ((!since || base::timefmt::to_time_point(envelope->timestamp) >= *since) && (!keep || keep(*envelope)))
        events.push_back(std::move(*envelope));
      return events.size() < limit;
    });
    if (!read) return std::nullopt;
  }
  if (!vouched) return std::nullopt;
  std::reverse(events.begin(), events.end());
  return events;
}

// One kind's events of every file. A line is parsed only when its bytes may name the
// kind: one of its spellings, or an escape that could spell it otherwise.
Vouched of_kind_fast(EventKind kind, std::optional<base::timefmt::Clock::time_point> since) {
  auto logs = open_logs();
  if (!logs) return std::nullopt;
  const std::vector<std::string_view> spellings = event_type_spellings(kind);
  std::vector<EventEnvelope> events;
  bool vouched = true;
  const bool read = read_forward(*logs, 0, [&](std::string_view line, const fs::path& path) {
    const bool may_be = line.find("\\u") != std::string_view::npos ||
                        std::any_of(spellings.begin(), spellings.end(),
                                    [&](std::string_view s) { return line.find(s) != std::string_view::npos; });
    if (!may_be) return true;
    auto envelope = read_log_line(line, path);
    if (!envelope || kind_of(envelope->event) != kind) return true;
    if (envelope->seq == 0) return vouched = false;
    if (!since || base::timefmt::to_time_point(envelope->timestamp) >= *since) events.push_back(std::move(*envelope));
    return true;
  });
  if (!read || !vouched) return std::nullopt;
  sort_by_seq(events);
  return events;
}

void warn_read_failure(std::string_view message, const IoError& error) {
  spdlog::warn("{} error={}", message, error.text());
}

}  // namespace

namespace detail {

fs::path lock_path() { return base::data_dir() / base::data_files::events_lock; }
fs::path seq_path() { return base::data_dir() / base::data_files::events_sequence; }

std::expected<Handle, IoError> open_private(const fs::path& path, int flags) {
  struct stat st {};
  const bool existed = ::lstat(path.c_str(), &st) == 0;
  // Not blocking: a FIFO at the name must be refused, not waited on or written into.
  const int fd = ::open(path.c_str(), flags | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  Handle file(fd);
  auto status = storage::policy_fs::stat_of(fd);
  if (!status) return std::unexpected(status.error());
  if (!S_ISREG(status->st_mode)) return std::unexpected(IoError(IoErrorKind::InvalidInput, path.string() + " is not a regular file"));
  // Asked for 0600 already; the umask may have taken even the owner's bits away.
  if (!existed)
    while (::fchmod(fd, 0600) != 0)
      if (errno != EINTR) return std::unexpected(IoError::last_os_error());
  return file;
}

std::expected<std::optional<LogFile>, IoError> open_log_file(const fs::path& path) {
  const auto skipped = [&](std::string_view what) {
    warn_once("not a file", path,
              fmt::format("skipping event log entry that is not a regular file path={} ({}; move it out of the data "
                          "folder)",
                          path.string(), what));
    return std::optional<LogFile>{};
  };
  auto file = storage::policy_fs::open_no_follow_at(AT_FDCWD, path.native(), O_RDONLY | O_NONBLOCK);
  if (!file) {
    // ELOOP is a link at the name, ENXIO a socket.
    if (file.error().os_code() == ELOOP) return skipped("a link");
    if (file.error().os_code() == ENXIO) return skipped("a socket");
    return std::unexpected(file.error());
  }
  auto status = storage::policy_fs::stat_of(file->get());
  if (!status) return std::unexpected(status.error());
  if (S_ISDIR(status->st_mode)) return skipped("a folder");
  if (S_ISFIFO(status->st_mode)) return skipped("a FIFO");
  if (!S_ISREG(status->st_mode)) return skipped("a device");
  return LogFile{path, std::move(*file), *status};
}

std::expected<base::util::FileLock, IoError> take_log_lock() {
  if (auto dir = make_data_dir(); !dir) return std::unexpected(dir.error());
  return base::util::FileLock::take(lock_path(), std::nullopt);
}

}  // namespace detail

fs::path events_path() { return base::data_dir() / log_name; }

void append_event(const OrvaneEvent& event) {
  if (auto appended = append_event_strict(event); !appended)
    spdlog::warn("failed to append event error={}", appended.error().text());
}

std::expected<void, IoError> append_event_strict(const OrvaneEvent& event) {
  // Stamped before waiting for the lock: the time the event happened, not the time
  // it got its turn. Order is by seq.
  EventEnvelope envelope{1, 0, base::timefmt::to_local(seam::now()), event};
  auto appended = append_locked(std::move(envelope));
  if (!appended) return std::unexpected(appended.error());
  return {};
}

std::expected<EventEnvelope, IoError> append_locked(EventEnvelope envelope) {
  auto lock = detail::take_log_lock();
  if (!lock) return std::unexpected(lock.error());
  if (envelope.seq == 0) {
    auto latest = current_latest_seq();
    if (!latest) return std::unexpected(latest.error());
    envelope.seq = saturating_add(*latest, 1);
  }
  envelope.v = 1;
  if (auto rotated = rotate_if_due(); !rotated) return std::unexpected(rotated.error());
  if (auto written = append_line(envelope); !written) return std::unexpected(written.error());
  if (auto sidecar = write_seq_sidecar(envelope.seq); !sidecar) {
    // The line holds its number; events.seq lags behind it. Say which numbers it lacks:
    // the next append's write records them (it stores the largest it finds).
    const auto recorded = read_seq_sidecar();
    const std::uint64_t from = recorded && *recorded ? std::min(**recorded + 1, envelope.seq) : 1;
    spdlog::warn("failed to update event seq sidecar error={} seq={} unrecorded={}..{} (events.seq lacks these "
                 "numbers until the next append records them)",
                 sidecar.error().text(), envelope.seq, from, envelope.seq);
  }
  return envelope;
}

std::expected<std::uint64_t, IoError> current_latest_seq() {
  auto sidecar = read_seq_sidecar();
  if (!sidecar) return std::unexpected(sidecar.error());
  if (*sidecar) {
    auto scanned = scan_latest_seq(events_path());
    if (!scanned) return std::unexpected(scanned.error());
    return std::max(**sidecar, scanned->value_or(0));
  }
  // Every line is read, none is held.
  std::uint64_t latest = 0;
  auto read = visit_all_events([&](const EventEnvelope& e) { latest = std::max(latest, e.seq); });
  if (!read) return std::unexpected(read.error());
  return latest;
}

std::uint64_t latest_event_seq() {
  auto latest = current_latest_seq();
  if (!latest) {
    warn_read_failure("failed to read latest event seq", latest.error());
    return 0;
  }
  return *latest;
}

std::expected<std::optional<std::uint64_t>, IoError> read_seq_sidecar() {
  auto text = base::util::read_file(detail::seq_path(), sidecar_budget);
  if (!text) {
    if (text.error().kind() == IoErrorKind::NotFound) return std::nullopt;
    // Too long to hold a number: as invalid as any other content, not a reason to
    // stop every append.
    if (text.error().kind() == IoErrorKind::FileTooLarge) return invalid_sidecar(text.error().text());
    return std::unexpected(text.error());
  }
  // Likewise bytes that are not text.
  if (!base::text::valid_utf8(*text)) return invalid_sidecar("stream did not contain valid UTF-8");
  auto seq = parse_seq(base::text::trim_white_space(*text));
  if (!seq) return invalid_sidecar(seq.error());
  return *seq;
}

std::expected<void, IoError> write_seq_sidecar(std::uint64_t seq) {
  auto sidecar = read_seq_sidecar();
  if (!sidecar) return std::unexpected(sidecar.error());
  auto scanned = scan_latest_seq(events_path());
  if (!scanned) return std::unexpected(scanned.error());
  const std::uint64_t value = std::max({seq, sidecar->value_or(0), scanned->value_or(0)});

  if (auto dir = make_data_dir(); !dir) return dir;
  seam::reach("sidecar.before_write");
  // Readers see the old number or the new one, and the new one is on disk, folder entry
  // included, before the sidecar claims it.
  if (auto written = base::util::write_atomic(detail::seq_path(), fmt::format("{}\n", value)); !written)
    return written;
  // An earlier write failed: the numbers it left out are recorded now.
  if (sidecar->value_or(value) + 1 < value)
    spdlog::info("event seq sidecar caught up from={} to={}", sidecar->value_or(0) + 1, value);
  return {};
}

std::expected<std::optional<std::uint64_t>, IoError> scan_latest_seq(const fs::path& path) {
  auto opened = detail::open_log_file(path);
  if (!opened) {
    if (opened.error().kind() == IoErrorKind::NotFound) return std::nullopt;
    return std::unexpected(opened.error());
  }
  // An entry no reader takes holds no line; the writer refuses to append to it.
  if (!*opened) return std::nullopt;

  // From the end: only the last numbered line and what follows it are read.
  std::optional<std::uint64_t> latest;
  const int fd = (*opened)->file.get();
  auto read = backward_lines(path, fd, static_cast<std::uint64_t>((*opened)->status.st_size), [&](std::string_view line) {
    latest = seq_of_line(line, path);
    return !latest;
  });
  if (!read) return std::unexpected(read.error());
  return latest;
}

std::expected<std::vector<fs::path>, IoError> event_log_files() {
  const fs::path dir = base::data_dir();
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::vector<fs::path>{};
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!base::text::valid_utf8(name)) continue;
    if (name == log_name || (name.starts_with("events.") && name.ends_with(".jsonl"))) files.push_back(it->path());
  }
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  // The rotated logs by name, which sorts them oldest first (see rotation_stem), then
  // `events.jsonl`.
  std::stable_sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    const bool a_current = a.filename() == log_name, b_current = b.filename() == log_name;
    if (a_current != b_current) return b_current;
    return a.filename().native() < b.filename().native();
  });
  return files;
}

namespace {

// The events a full read keeps, by `seq` and then the order read (the stable sort's
// order): all of them, or only the `limit` newest or oldest, held as they come, so the
// read holds no more than that.
class Selection {
 public:
  Selection(std::optional<std::size_t> limit, bool newest) : limit_(limit), newest_(newest) {}

  void offer(EventEnvelope event) {
    held_.push_back({event.seq, read_++, std::move(event)});
    std::push_heap(held_.begin(), held_.end(), [this](const Held& a, const Held& b) { return worse(b, a); });
    if (limit_ && held_.size() > *limit_) {
      std::pop_heap(held_.begin(), held_.end(), [this](const Held& a, const Held& b) { return worse(b, a); });
      held_.pop_back();
    }
  }

  std::vector<EventEnvelope> take() && {
    std::sort(held_.begin(), held_.end(), [](const Held& a, const Held& b) { return before(a, b); });
    std::vector<EventEnvelope> out;
    out.reserve(held_.size());
    for (Held& h : held_) out.push_back(std::move(h.event));
    return out;
  }

 private:
  struct Held {
    std::uint64_t seq;
    std::uint64_t read;
    EventEnvelope event;
  };
  static bool before(const Held& a, const Held& b) { return a.seq != b.seq ? a.seq < b.seq : a.read < b.read; }
  // The one a full selection drops first: the oldest when the newest are kept.
  bool worse(const Held& a, const Held& b) const { return newest_ ? before(a, b) : before(b, a); }

  std::optional<std::size_t> limit_;
  bool newest_;
  std::uint64_t read_ = 0;
  std::vector<Held> held_;  // a heap whose top is the one dropped first
};

}  // namespace

std::expected<std::vector<EventEnvelope>, IoError> read_all_events() {
  std::vector<EventEnvelope> events;
  auto read = visit_all_events([&](EventEnvelope event) { events.push_back(std::move(event)); });
  if (!read) return std::unexpected(read.error());
  return events;
}

std::vector<EventEnvelope> read_events(std::optional<base::timefmt::Clock::time_point> since,
                                       std::optional<std::size_t> limit, const EventFilter& keep) {
  if (limit)
    if (auto newest = newest_fast(since, *limit, keep)) return std::move(*newest);
  Selection kept(limit, true);
  auto read = visit_all_events([&](EventEnvelope e) {
    if ((!since || base::timefmt::to_time_point(e.timestamp) >= *since) && (!keep || keep(e))) kept.offer(std::move(e));
  });
  if (!read) {
    warn_read_failure("failed to read events", read.error());
    return {};
  }
  return std::move(kept).take();
}

std::vector<EventEnvelope> read_events_since_seq(std::uint64_t after, std::optional<std::size_t> limit,
                                                 const EventFilter& keep) {
  if (auto later = since_seq_fast(after, limit, keep)) return std::move(*later);
  Selection kept(limit, false);
  auto read = visit_all_events([&](EventEnvelope e) {
    if (e.seq > after && (!keep || keep(e))) kept.offer(std::move(e));
  });
  if (!read) {
    warn_read_failure("failed to read events since seq", read.error());
    return {};
  }
  return std::move(kept).take();
}

std::vector<EventEnvelope> read_events_of_kind(EventKind kind,
                                               std::optional<base::timefmt::Clock::time_point> since) {
  if (auto events = of_kind_fast(kind, since)) return std::move(*events);
  std::vector<EventEnvelope> events;
  for (auto& e : read_events(since))
    if (kind_of(e.event) == kind) events.push_back(std::move(e));
  return events;
}

}  // namespace orvane::events
