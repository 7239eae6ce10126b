#include "tail.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>

#include "orvane/events/log.hpp"
#include "store.hpp"

namespace orvane::events {

namespace fs = std::filesystem;

namespace {

bool is_current_log(const fs::path& path) { return path.filename() == events_path().filename(); }

}  // namespace

std::expected<std::optional<TailedFile>, IoError> TailedFile::open(const fs::path& path, bool at_end) {
  auto opened = detail::open_log_file(path);
  if (!opened) {
    if (opened.error().kind() == IoErrorKind::NotFound) return std::nullopt;
    return std::unexpected(opened.error());
  }
  if (!*opened) return std::nullopt;
  TailedFile out;
  out.path = path;
  out.file = std::move((*opened)->file);
  out.device = (*opened)->status.st_dev;
  out.inode = (*opened)->status.st_ino;
  out.position = at_end ? static_cast<std::uint64_t>((*opened)->status.st_size) : 0;
  return out;
}

std::expected<EventLogTail, IoError> EventLogTail::open_at_end() {
  auto lock = detail::take_log_lock();
  if (!lock) return std::unexpected(lock.error());
  EventLogTail tail;
  auto latest = current_latest_seq();
  if (!latest) return std::unexpected(latest.error());
  tail.last_seq = *latest;
  auto files = event_log_files();
  if (!files) return std::unexpected(files.error());
  for (auto& path : *files)
    if (!is_current_log(path)) tail.known_rotated.insert(std::move(path));
  auto current = TailedFile::open(events_path(), true);
  if (!current) return std::unexpected(current.error());
  tail.current = std::move(*current);
  return tail;
}

bool EventLogTail::holds(const TailedFile& file) const {
  if (current && current->same_file(file)) return true;
  return std::any_of(queue.begin(), queue.end(), [&](const TailedFile& q) { return q.same_file(file); });
}

std::expected<void, IoError> EventLogTail::refresh() {
  // Cheap first look, without the lock: is `events.jsonl` still the file being read?
  auto probe = TailedFile::open(events_path(), false);
  if (!probe) return std::unexpected(probe.error());
  if (!*probe || (current && current->same_file(**probe))) return {};

  // It was moved aside. Under the lock no rotation is half done: every rotated file is
  // complete and `events.jsonl` is its successor.
  auto lock = detail::take_log_lock();
  if (!lock) return std::unexpected(lock.error());
  auto fresh = TailedFile::open(events_path(), false);
  if (!fresh) return std::unexpected(fresh.error());
  if (!*fresh) return {};
  auto files = event_log_files();
  if (!files) return std::unexpected(files.error());
  for (const auto& path : *files) {
    if (is_current_log(path) || known_rotated.contains(path)) continue;
    auto rotated = TailedFile::open(path, false);
    if (!rotated) return std::unexpected(rotated.error());
    // Gone, or not a file any reader takes: passed over from now on.
    known_rotated.insert(path);
    if (!*rotated) continue;
    // The file still being drained under its old name is not read twice.
    if (!holds(**rotated)) queue.push_back(std::move(**rotated));
  }
  const bool queued = std::any_of(queue.begin(), queue.end(), [&](const TailedFile& q) { return q.same_file(**fresh); });
  if (!queued) queue.push_back(std::move(**fresh));
  return {};
}

void EventLogTail::take_lines(TailedFile& file, std::vector<EventEnvelope>& out) {
  std::size_t start = 0;
  for (std::size_t nl; (nl = file.partial.find('\n', start)) != std::string::npos; start = nl + 1) {
    if (file.skipping) {  // the tail end of a line too long to keep
      file.skipping = false;
      continue;
    }
    auto envelope = parse_event_line(std::string_view(file.partial).substr(start, nl - start));
    if (envelope && envelope->seq > last_seq) {
      last_seq = envelope->seq;
      out.push_back(std::move(*envelope));
    }
  }
  file.partial.erase(0, start);
  if (file.partial.size() > tail_line_limit) {
    file.partial.clear();
    file.skipping = true;
  }
}

std::expected<bool, IoError> EventLogTail::read_on(TailedFile& file, std::uint64_t& budget,
                                                   std::vector<EventEnvelope>& out) {
  struct stat st {};
  if (::fstat(file.file.get(), &st) != 0) return std::unexpected(IoError::last_os_error());
  if (static_cast<std::uint64_t>(st.st_size) < file.position) {  // truncated: start again
    file.position = 0;
    file.partial.clear();
    file.skipping = false;
  }
  std::string chunk(tail_read_chunk, '\0');
  while (budget > 0) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(budget, chunk.size()));
    const ssize_t n = ::pread(file.file.get(), chunk.data(), want, static_cast<off_t>(file.position));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last_os_error());
    }
    if (n == 0) return true;
    file.position += static_cast<std::uint64_t>(n);
    budget -= static_cast<std::uint64_t>(n);
    file.partial.append(chunk.data(), static_cast<std::size_t>(n));
    take_lines(file, out);
  }
  return false;
}

std::expected<std::vector<EventEnvelope>, IoError> EventLogTail::poll() {
  std::vector<EventEnvelope> out;
  std::uint64_t budget = poll_budget;
  for (;;) {
    if (current) {
      auto done = read_on(*current, budget, out);
      if (!done) return std::unexpected(done.error());
      if (!*done) return out;
    }
    if (!queue.empty()) {
      current = std::move(queue.front());
      queue.pop_front();
      continue;
    }
    if (auto refreshed = refresh(); !refreshed) return std::unexpected(refreshed.error());
    if (queue.empty()) return out;
  }
}

}  // namespace orvane::events
