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
#include <optional>
#include <string>
#include <string_view>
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

// The listing's variant: the first scan itself hands every stable note to `visit`
// (no body, no re-read), or, when `map` is set, to `map` on its reader threads instead.
// `begin` runs before each attempt, `finish` after its first scan; `finish` returns what
// the diagnostic event counts as results.
struct ListingSteps {
  std::function<void()> begin;
  note::markdown::ActiveCorpusVisitor visit;
  note::markdown::ActiveCorpusMapper map;
  std::function<std::size_t()> finish;
  std::string mode;  // named in the diagnostic event
};
std::expected<void, SearchError> run_authorized_listing(const std::filesystem::path& meetings,
                                                        const ListingSteps& steps, std::uint64_t* left_out = nullptr);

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
