// The authorized corpus operation: every corpus-wide search takes a bounded, stable
// snapshot of the meetings folder, computes its result only from notes of that
// snapshot that are still unchanged, then scans again and answers only when nothing
// changed meanwhile (one repetition allowed). Also the summaries of selected meetings.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/note/corpus.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::search {

// The revision of an attempt's first scan with the operation budget in place: every
// read the operation makes after the scan is charged to it.
using AuthorizedCorpusSnapshot = note::markdown::StableActiveCorpusRevision;

// The ceilings and lifetime an operation's scans get; thread-local so that a test can
// lower them for its own operations.
struct CorpusCeilings {
  note::markdown::ActiveCorpusBudget scan;  // its deadline is ignored
  std::chrono::steady_clock::duration lifetime = std::chrono::seconds(120);
};
CorpusCeilings& corpus_ceilings();

// The scan ceilings four times over (saturating), the same deadline, fresh counters.
note::markdown::ActiveCorpusBudget operation_budget(const note::markdown::ActiveCorpusBudget& scan);

// "meeting corpus could not be {verb} safely: {reason}".
SearchError corpus_verification_error(std::string_view verb, note::markdown::ActiveCorpusError kind);

// An I/O search error of kind "other" with a fixed message.
SearchError corpus_refusal(std::string message);

using CorpusBody = std::function<std::expected<void, SearchError>(const AuthorizedCorpusSnapshot&)>;

// Work done on each note as the first scan of an attempt reads it: `map` runs on the
// scan's reader threads, several at once and in no fixed order, on the very text the
// snapshot records (so the body need not read a note again for what `map` took from
// it); `begin` runs before each attempt's scan, to drop what a failed attempt made.
struct FirstScanMapping {
  std::function<void()> begin;
  note::markdown::ActiveCorpusMapper map;
};

// The procedure with a body that keeps its own result; only the last attempt's result
// may be used, and only when this succeeds. An answer rests on the notes that could be
// read: when this succeeds, `left_out` (if given) gets how many notes of the folder
// could not be read stably and were left out of it.
std::expected<void, SearchError> run_authorized_corpus_operation(const std::filesystem::path& meetings,
                                                                 const CorpusBody& body,
                                                                 std::uint64_t* left_out = nullptr,
                                                                 const FirstScanMapping* mapping = nullptr);

template <class T, class Body>
std::expected<T, SearchError> authorized_corpus_operation(const std::filesystem::path& meetings, Body&& body,
                                                          std::uint64_t* left_out = nullptr,
                                                          const FirstScanMapping* mapping = nullptr) {
  std::optional<T> result;
  auto done = run_authorized_corpus_operation(
      meetings,
      [&](const AuthorizedCorpusSnapshot& snapshot) -> std::expected<void, SearchError> {
        result.reset();
        auto r = body(snapshot);
        if (!r) return std::unexpected(std::move(r.error()));
        result.emplace(std::move(*r));
        return {};
      },
      left_out, mapping);
  if (!done) return std::unexpected(std::move(done.error()));
  return std::move(*result);
}

// What the listing's scans record of every note the walk found, read or not: enough to
// tell that it changed (identity, kind, links, size and both times), taken without
// opening it, so the listing's second scan costs a walk and a status per note.
struct ListingEntry {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t mode = 0;
  std::uint64_t links = 0;
  std::int64_t size = -1;  // -1: no status (the name was gone)
  std::int64_t modified_s = 0, modified_ns = 0;
  std::int64_t changed_s = 0, changed_ns = 0;
  bool operator==(const ListingEntry&) const = default;
};

// A listing scan's revision. Equality: the same root and the same entries. Hashed by
// path: the revision is built, compared and looked up in, never walked in order.
struct ListingRevision {
  std::filesystem::path root;  // canonical
  std::unordered_map<std::string, ListingEntry> entries;
  std::uint64_t left_out = 0;  // notes whose front could not be read stably
  std::vector<std::string> unread;  // their paths, as walked
  bool operator==(const ListingRevision& other) const;
};

// The first scan's revision with the operation budget, for the reads the listing makes
// after it.
struct ListingSnapshot {
  ListingRevision revision;
  note::markdown::ActiveCorpusBudget budget;
};

// At most this many readers take the listing's first scan; `map` hears which one calls.
inline constexpr std::size_t listing_readers = 8;

// The listing's variant of the operation: its first scan reads of each note only the
// front matter and hands it to `map` on the scan's reader threads (several at once, in
// no fixed order; each call names its reader, below `listing_readers`, so that a reader
// keeps what it makes apart from the others without a lock); `finish` then picks, on
// this thread, what the listing shows, reading in full only those notes
// (`read_listed_meeting`) and adding to `left_out` those that no reader takes; it
// returns what the diagnostic event counts as results. The rescan compares every
// note's status, not its text. `begin` runs before each attempt.
struct ListingSteps {
  std::function<void()> begin;
  std::function<void(const note::markdown::ActiveMarkdownHead&, std::size_t reader)> map;
  std::function<std::expected<std::size_t, SearchError>(const ListingSnapshot&, std::uint64_t& left_out)> finish;
  std::string mode;  // named in the diagnostic event
};
std::expected<void, SearchError> run_authorized_listing(const std::filesystem::path& meetings,
                                                        const ListingSteps& steps, std::uint64_t* left_out = nullptr);

// A note the listing shows, read in full and stably under the snapshot's budget, only
// while its identity is the one the scan recorded; none otherwise.
std::optional<note::markdown::StableActiveMarkdown> read_listed_meeting(const ListingSnapshot& snapshot,
                                                                        const std::filesystem::path& note);

// One allowlisted note read again for the body, charged to the operation budget; any
// change, absence or spent budget is "an allowlisted meeting changed while
// materializing the result".
std::expected<note::markdown::StableActiveMarkdown, SearchError> reread_allowlisted_meeting(
    const AuthorizedCorpusSnapshot& snapshot, const std::filesystem::path& note);

struct SelectedMeetingSummary {
  std::filesystem::path path;
  std::string sharing_id;
  std::optional<std::string> title;
  std::optional<std::string> date;
  bool readable = false;
};

// Each note read singly without the override; an unreadable one keeps its file stem
// as title and has no date.
std::vector<SelectedMeetingSummary> summarize_selected_meetings(
    const std::vector<std::pair<std::filesystem::path, std::string>>& selected, const config::Config& config);

}  // namespace orvane::search
