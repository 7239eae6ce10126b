// The listing's scans: a status for every walked note, the front of each note read on a
// few threads, every read charged to the scan's budget.
#include "listing_scan.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "orvane/base/util/files.hpp"

namespace orvane::search {

namespace fs = std::filesystem;
using note::markdown::ActiveCorpusBudget;
using note::markdown::ActiveCorpusError;

namespace {

constexpr unsigned max_workers = listing_readers;

// A reader charges the budget for this many notes at once: one lock per note made the
// readers wait on each other. The charges are the scan's own and refuse the whole scan,
// so it fails alike; only later.
constexpr unsigned charged_together = 32;

ListingEntry entry_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev),
          static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint32_t>(st.st_mode),
          static_cast<std::uint64_t>(st.st_nlink),
          static_cast<std::int64_t>(st.st_size),
          st.st_mtim.tv_sec,
          st.st_mtim.tv_nsec,
          st.st_ctim.tv_sec,
          st.st_ctim.tv_nsec};
}

ListingEntry status_of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return entry_of(st);
}

// A note the readers may take charges its bytes, in both scans alike, so that the
// size ceiling is met the same way each time.
bool charged_size(const ListingEntry& entry) {
  return S_ISREG(entry.mode) && entry.size >= 0 &&
         static_cast<std::uint64_t>(entry.size) <= note::markdown::note_size_ceiling;
}

unsigned worker_count(std::size_t candidates) {
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  std::size_t count = online > 0 ? static_cast<std::size_t>(online) : 1;
  count = std::min<std::size_t>({count, max_workers, (candidates + 63) / 64});
  return static_cast<unsigned>(std::max<std::size_t>(count, 1));
}

}  // namespace

bool ListingRevision::operator==(const ListingRevision& other) const {
  return base::util::same_path(root, other.root) && entries == other.entries;
}

namespace detail {

std::expected<ListingRevision, ActiveCorpusError> scan_listing(const fs::path& root, const ActiveCorpusBudget& budget,
                                                               const HeadMapper* map) {
  auto walked = note::markdown::walk_active_corpus(root, budget);
  if (!walked) return std::unexpected(walked.error());
  std::vector<std::string>& notes = walked->candidates;  // the readers only read it; the revision takes it
  std::vector<ListingEntry> statuses(notes.size());
  std::atomic<std::size_t> next = 0;
  std::atomic<std::uint64_t> left_out = 0;
  std::vector<char> unread(map != nullptr ? notes.size() : 0, 0);
  std::atomic<bool> failed = false;
  std::atomic<ActiveCorpusError> failure = ActiveCorpusError::WalkFailed;
  const auto fail = [&](ActiveCorpusError kind) {
    if (!failed.exchange(true)) failure = kind;
  };
  auto work = [&](std::size_t reader) {
    std::uint64_t bytes = 0, path_bytes = 0;
    unsigned pending = 0;
    const auto charge = [&] {
      pending = 0;
      auto r = budget.admit(0, 0, std::exchange(bytes, 0));
      if (r) r = budget.admit_path_bytes(std::exchange(path_bytes, 0));
      if (!r) fail(r.error());
      return r.has_value();
    };
    for (std::size_t i = next.fetch_add(1); i < notes.size() && !failed; i = next.fetch_add(1)) {
      if (budget.deadline_elapsed()) return fail(ActiveCorpusError::DeadlineElapsed);
      std::optional<note::markdown::ActiveMarkdownHead> head;
      if (map != nullptr) head = note::markdown::read_active_markdown_head_rescanned(notes[i], walked->root, budget);
      // A note read records its status as opened: the rescan's status of its path must
      // equal it, which is the check that the note stayed the file read, unchanged. Any
      // other note records its status as the rescan takes it.
      statuses[i] = head ? entry_of(head->status) : status_of(notes[i]);
      if (charged_size(statuses[i])) bytes += static_cast<std::uint64_t>(statuses[i].size);
      if (head) {
        path_bytes += head->path.native().size();
        (*map)(*head, reader);
      } else if (map != nullptr) {
        ++left_out;
        unread[i] = 1;
      }
      if (++pending == charged_together && !charge()) return;
    }
    if (pending > 0) charge();
  };
  {
    const unsigned wanted = worker_count(notes.size());
    std::vector<std::jthread> workers;
    for (unsigned i = 1; i < wanted; ++i) {
      try {
        workers.emplace_back(work, i);
      } catch (const std::system_error&) {
        break;  // the started ones share its part
      }
    }
    work(0);
  }
  if (failed) return std::unexpected(failure.load());
  if (budget.deadline_elapsed()) return std::unexpected(ActiveCorpusError::DeadlineElapsed);
  ListingRevision revision{std::move(walked->root), {}, left_out.load(), {}};
  for (std::size_t i = 0; i < unread.size(); ++i)
    if (unread[i] != 0) revision.unread.push_back(notes[i]);
  // The entries under a note's name that are no file are left out too, to be named.
  if (map != nullptr) {
    revision.left_out += walked->passed_over.size();
    std::ranges::move(walked->passed_over, std::back_inserter(revision.unread));
  }
  revision.entries.reserve(notes.size());
  for (std::size_t i = 0; i < notes.size(); ++i) revision.entries.emplace(std::move(notes[i]), statuses[i]);
  return revision;
}

}  // namespace detail
}  // namespace orvane::search
