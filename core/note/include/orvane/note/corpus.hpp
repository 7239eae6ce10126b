// The active corpus: the Markdown notes of the meetings folder that count, read as a
// whole within one budget of time, files, directories and bytes. A note is only ever
// taken when its bytes are proven to be the file's: by one read where its change time,
// well in the past and unchanged across the read, proves nothing wrote to it meanwhile,
// else by two reads to the same bytes; always through a single-link file that stayed in
// place. A scan yields digests and identities so that callers can take one revision
// before their work and one after and answer only when they are equal.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <concepts>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/note/left_out.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::note::markdown {

// The largest note a reader takes, in bytes: every read of a note refuses a larger one
// and a scan leaves it out, so nothing may write one.
inline constexpr std::uint64_t note_size_ceiling = 16u << 20;

// Names outside the live library: any dot-name, and failed, archive, processed and
// failed-captures in any ASCII case. Empty and non-UTF-8 names are not inactive.
bool is_inactive_corpus_dir_name(std::string_view name);

// `root` (as passed) joined with the note's place below it, reached through existing,
// active names none of which is a link; none for anything else, the root included.
std::optional<std::filesystem::path> resolve_active_corpus_path(const std::filesystem::path& note,
                                                                const std::filesystem::path& root);

enum class ActiveCorpusError { OpenFailed, WalkFailed, CeilingExceeded, DeadlineElapsed };
std::string_view active_corpus_error_text(ActiveCorpusError error);

struct ActiveCorpusUsage {
  std::uint64_t files = 0;
  std::uint64_t dirs = 0;
  std::uint64_t bytes = 0;
  std::uint64_t path_bytes = 0;
};

// One budget for one corpus-wide operation. Copies share their usage counters, so the
// workers of a scan and every later read through its revision spend the same budget.
// A default-constructed budget has no time left; take `standard()`.
// The standard ceilings hold a library of 50,000 notes of 14 KiB on average with room
// to spare (notes, their audio and sidecars each charge their path bytes).
struct ActiveCorpusBudget {
  std::uint64_t max_files = 65'536;
  std::uint64_t max_dirs = 8'192;
  std::uint64_t max_bytes = 1ull << 30;
  std::uint64_t max_path_bytes = 64ull << 20;
  std::chrono::steady_clock::time_point deadline;

  // The ceilings above, fresh counters, a deadline 120 seconds from now.
  static ActiveCorpusBudget standard();

  bool deadline_elapsed() const;
  // All three increments or none; a total equal to its ceiling is admitted.
  std::expected<void, ActiveCorpusError> admit(std::uint64_t files, std::uint64_t dirs, std::uint64_t bytes) const;
  std::expected<void, ActiveCorpusError> admit_path_bytes(std::uint64_t path_bytes) const;
  ActiveCorpusUsage usage() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_ = make_shared_usage();
  static std::shared_ptr<Shared> make_shared_usage();
};

// What a read saw when one read proved its bytes: the note's change time, settled
// before the read began, and its size. On the file systems that give that proof, any
// later change to the bytes stamps a later change time, so a later status showing the
// same file, size and change time proves the bytes are still the ones read.
struct SettledStatus {
  std::int64_t changed_ns = 0;
  std::uint64_t size = 0;
  bool operator==(const SettledStatus&) const = default;
};

struct StableActiveMarkdown {
  std::filesystem::path path;  // canonical, inside the root
  std::string text;
  storage::policy_fs::Sha256 sha256{};
  std::int64_t device = 0;  // st_dev kept whole
  std::uint64_t inode = 0;
  std::optional<SettledStatus> settled{};  // none when the read needed a second one
};

// A note as a revision records it. Equality is the digest's and the identity's alone:
// touching a note leaves its revision equal. `settled` is how its read was proven,
// kept so that a later scan can take the note unchanged from its status.
struct ActiveCorpusFileRevision {
  storage::policy_fs::Sha256 sha256{};
  std::int64_t device = 0;
  std::uint64_t inode = 0;
  std::optional<SettledStatus> settled{};
  bool operator==(const ActiveCorpusFileRevision& other) const {
    return sha256 == other.sha256 && device == other.device && inode == other.inode;
  }
};

// Notes' paths in the order paths compare, name by name, at the cost of comparing their
// bytes: "/" sorts below every other byte. For paths as a scan makes them (the root,
// then "/" and one name at a time: no empty name, no NUL) the two orders agree; a path
// of another form is looked up by its exact text.
struct CorpusPathOrder {
  using is_transparent = void;
  static bool less(std::string_view a, std::string_view b);
  bool operator()(std::string_view a, std::string_view b) const { return less(a, b); }
  template <class P>
  requires std::same_as<P, std::filesystem::path>
  bool operator()(const P& a, std::string_view b) const { return less(a.native(), b); }
  template <class P>
  requires std::same_as<P, std::filesystem::path>
  bool operator()(std::string_view a, const P& b) const { return less(a, b.native()); }
};

using CorpusFiles = std::map<std::string, ActiveCorpusFileRevision, CorpusPathOrder>;

// The walk a scan made, kept so that a later scan can take its notes' paths without
// listing again: every directory it listed, with its status from before its listing,
// and what the walk spent. Kept only when each directory's change time then proved, as
// a settled note's does, that any later change to its entries stamps a later time.
struct SettledCorpusWalk {
  struct Directory {
    std::string path;
    std::int64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t changed_ns = 0;
  };
  std::vector<Directory> directories;
  std::vector<std::string> candidates;
  ActiveCorpusUsage charged;
};

// What a scan saw: digests and identities, never texts. Equality ignores the budget
// and the count of notes left out (the notes taken decide).
struct StableActiveCorpusRevision {
  std::filesystem::path root;
  ActiveCorpusBudget budget;
  CorpusFiles files;  // by the notes' paths
  // Notes the walk found that could not be read stably and are not in `files`.
  std::uint64_t left_out = 0;
  // The real-time clock's distance to the monotonic one as the scan began, in
  // nanoseconds: a later scan trusts the settled statuses only while it is unchanged.
  std::optional<std::int64_t> clock_offset{};
  std::shared_ptr<const SettledCorpusWalk> walk{};  // none when a directory had not settled
  // Of the notes left out, the ones no reader takes for what their bytes are, named as
  // they were left out (path order).
  std::vector<LeftOut> unreadable{};

  bool operator==(const StableActiveCorpusRevision& other) const;
};

// A note read stably, or none (no reason is given). `root` must be canonical.
std::optional<StableActiveMarkdown> read_stable_active_markdown(const std::filesystem::path& note,
                                                                const std::filesystem::path& root);
std::optional<StableActiveMarkdown> read_stable_active_markdown_within(const std::filesystem::path& note,
                                                                       const std::filesystem::path& root,
                                                                       const ActiveCorpusBudget& budget);
// The people graph's read of one walked entry: the stable read within the pass's
// budget, so the graph takes a note exactly when every other corpus reader would. Its
// path is resolved inside the (canonical) root; an elapsed deadline, a name without the
// extension "md" (".MD" and ".md" alone included), a link or an inactive folder below
// the root, an unsafe, oversized, unstable or non-UTF-8 file all give none.
std::optional<StableActiveMarkdown> read_bounded_candidate(const std::filesystem::path& entry,
                                                           const std::filesystem::path& root,
                                                           const ActiveCorpusBudget& budget);

// The front of a note, for readers that need only its front matter: the text through
// the "---" that closes it (all of an unclosed one, nothing of a text that opens none),
// and the file's status when it was opened. The note is taken as a stable read takes it
// (place, links, one single-link regular file within the ceiling, unchanged across the
// read, the part read valid UTF-8), but only that part is read, once, and not hashed.
struct ActiveMarkdownHead {
  std::filesystem::path path;  // canonical, inside the root
  std::string head;
  struct stat status{};
};
std::optional<ActiveMarkdownHead> read_active_markdown_head_within(const std::filesystem::path& note,
                                                                  const std::filesystem::path& root,
                                                                  const ActiveCorpusBudget& budget);
// The same front, opened and read the same way, without the check after the read that
// the path still names the file, unchanged: for a caller that takes every note's status
// again by its path once all are read and compares it with `status` (the listing's
// rescan), which makes that check for the whole corpus. A note refused at its open is
// refused here too. The note is named by its text as the walk wrote it.
std::optional<ActiveMarkdownHead> read_active_markdown_head_rescanned(std::string_view note,
                                                                      const std::filesystem::path& root,
                                                                      const ActiveCorpusBudget& budget);

// The walk of a scan alone: the canonical root and, in walk order, the paths of the
// regular *.md files of the active corpus below it, each charged as a scan charges it
// (a file, its directories, its path bytes), and of the entries under such a name that
// are no file (a link, a FIFO, a socket, a device), for the readers to name; nothing is
// opened for reading.
struct ActiveCorpusWalk {
  std::filesystem::path root;
  std::vector<std::string> candidates;
  std::vector<std::string> passed_over{};
};
std::expected<ActiveCorpusWalk, ActiveCorpusError> walk_active_corpus(const std::filesystem::path& root,
                                                                      const ActiveCorpusBudget& budget);

// Walks and reads the whole active corpus on up to 16 threads (one per usable core).
// Notes that cannot be read stably are left out and counted (the step log says how
// many); they do not fail the scan. Those that are no note for what they are, and the
// entries under a note's name that are no file, are each named in a warning.
std::expected<StableActiveCorpusRevision, ActiveCorpusError> scan_active_corpus(const std::filesystem::path& root,
                                                                                ActiveCorpusBudget budget);
// The same scan, handing each admitted note to `visit` on the calling thread.
using ActiveCorpusVisitor = std::function<void(const StableActiveMarkdown&)>;
std::expected<StableActiveCorpusRevision, ActiveCorpusError> scan_active_corpus_visiting(
    const std::filesystem::path& root, ActiveCorpusBudget budget, const ActiveCorpusVisitor& visit);

// The same scan, handing each note read stably to `map` on the reader thread that read
// it, as soon as it is read: several calls run at once, in no fixed order, and the text
// is dropped after the call, so a scan holds no more text than its readers have in
// hand. `map` sees only notes whose bytes the budget admitted: when a ceiling cuts the
// scan, what it made is what was read before the cut.
using ActiveCorpusMapper = std::function<void(const StableActiveMarkdown&)>;
std::expected<StableActiveCorpusRevision, ActiveCorpusError> scan_active_corpus_mapping(
    const std::filesystem::path& root, ActiveCorpusBudget budget, const ActiveCorpusMapper& map);

// The same scan after `before`, telling whether its revision equals `before` without
// making it: a note that `before` took from one settled read and whose status (the same
// single-link file through the same path, no link on the way, its size and change time)
// is unchanged is taken as recorded without reading it again; any other note is read as
// a scan reads it and compared. Where the real-time clock was set back or forward since
// `before`'s scan began, every note is read. The first note that differs ends the scan.
std::expected<bool, ActiveCorpusError> active_corpus_unchanged(const std::filesystem::path& root,
                                                               ActiveCorpusBudget budget,
                                                               const StableActiveCorpusRevision& before);

// The note again, only while it is exactly what `revision` recorded; spends its budget.
std::optional<StableActiveMarkdown> read_corpus_candidate(const StableActiveCorpusRevision& revision,
                                                          const std::filesystem::path& note);

}  // namespace orvane::note::markdown
