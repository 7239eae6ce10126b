// The event log's fast readers over outside bytes. The input is the log: pieces split
// at "@@FILE@@\n" are the rotated files, oldest first, and the last piece is
// `events.jsonl`; each "@@BIG@@" becomes a 70,000-byte source text, so a line crosses
// the backward reader's 64 KiB blocks. The properties:
// - every answer is in `seq` order and within its limit;
// - one kind's events are the full read's events of that kind, whatever the log holds;
// - on a log whose numbered lines run in file order after any unnumbered ones (what
//   the single writer leaves after older versions), the polls and the newest lines are
//   the full read's answers;
// - the latest-seq scan, reading backwards in blocks, finds the last numbered line a
//   plain split finds.
// The whole input is also read as the webhook delivery log: a line it accepts reads
// back the same from the line the log writes for it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "fuzz_home.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/events/delivery.hpp"
#include "orvane/events/envelope.hpp"
#include "orvane/events/log.hpp"

namespace {

namespace fs = std::filesystem;
namespace ev = orvane::events;
using Clock = orvane::base::timefmt::Clock;

constexpr std::string_view file_mark = "@@FILE@@\n";
constexpr std::string_view big_mark = "@@BIG@@";
constexpr std::size_t most_files = 4;
constexpr std::size_t most_bigs = 3;

void check(bool holds) {
  if (!holds) std::abort();
}

std::vector<std::string> split_files(std::string_view input) {
  std::vector<std::string> files;
  std::size_t bigs = 0;
  for (;;) {
    const auto mark = files.size() + 1 < most_files ? input.find(file_mark) : std::string_view::npos;
    std::string text(input.substr(0, mark));
    for (std::size_t at; bigs < most_bigs && (at = text.find(big_mark)) != std::string::npos; ++bigs)
      text.replace(at, big_mark.size(), std::string(70'000, 'x'));
    files.push_back(std::move(text));
    if (mark == std::string_view::npos) return files;
    input.remove_prefix(mark + file_mark.size());
  }
}

// The log's lines as its readers split them: at each newline, a carriage return before
// it dropped, the text after the last one a line when it is not empty.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (newline == std::string_view::npos) break;
    text.remove_prefix(newline + 1);
  }
  return lines;
}

// The full read's rule for one line: its `seq`, 0 when it has none, none when skipped.
std::optional<std::uint64_t> strict_seq(std::string_view line) {
  if (!orvane::base::text::valid_utf8(line)) return std::nullopt;
  line = orvane::base::text::trim_white_space(line);
  if (line.empty()) return std::nullopt;
  auto envelope = ev::parse_event_line(line);
  if (!envelope) return std::nullopt;
  return envelope->seq;
}

// The latest-seq scan's rule: the last non-blank line that parses and has a `seq`.
std::optional<std::uint64_t> last_numbered(std::string_view text) {
  std::optional<std::uint64_t> last;
  for (std::string_view line : lines_of(text)) {
    if (line.find_first_not_of(" \t\n\r\f") == std::string_view::npos) continue;
    if (auto envelope = ev::parse_event_line(line); envelope && envelope->seq != 0) last = envelope->seq;
  }
  return last;
}

bool in_seq_order(const std::vector<ev::EventEnvelope>& events) {
  return std::is_sorted(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.seq < b.seq; });
}

std::vector<ev::EventEnvelope> sorted_since(std::vector<ev::EventEnvelope> all, std::optional<Clock::time_point> since) {
  std::erase_if(all, [&](const auto& e) { return since && orvane::base::timefmt::to_time_point(e.timestamp) < *since; });
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.seq < b.seq; });
  return all;
}

void check_kinds(const std::vector<ev::EventEnvelope>& all, std::optional<Clock::time_point> since) {
  for (auto kind : {ev::EventKind::MicMuted, ev::EventKind::MicUnmuted, ev::EventKind::MeetingReady}) {
    std::vector<ev::EventEnvelope> expected;
    for (auto& e : sorted_since(all, since))
      if (ev::kind_of(e.event) == kind) expected.push_back(e);
    check(ev::read_events_of_kind(kind, since) == expected);
  }
}

void check_polls(const std::vector<ev::EventEnvelope>& all, bool ordered) {
  const auto by_seq = sorted_since(all, std::nullopt);
  const std::uint64_t top = by_seq.empty() ? 0 : by_seq.back().seq;
  for (std::uint64_t after : {std::uint64_t{0}, std::uint64_t{1}, top / 2, top > 0 ? top - 1 : 0, top}) {
    for (std::optional<std::size_t> limit : {std::optional<std::size_t>{}, {1}, {3}}) {
      const auto got = ev::read_events_since_seq(after, limit);
      check(in_seq_order(got) && (!limit || got.size() <= *limit));
      for (const auto& e : got) check(e.seq > after);
      if (!ordered) continue;
      std::vector<ev::EventEnvelope> expected;
      for (const auto& e : by_seq)
        if (e.seq > after) expected.push_back(e);
      if (limit && *limit < expected.size()) expected.resize(*limit);
      check(got == expected);
    }
  }
}

void check_newest(const std::vector<ev::EventEnvelope>& all, std::optional<Clock::time_point> since, bool ordered) {
  for (std::size_t limit : {1, 2, 5}) {
    const auto got = ev::read_events(since, limit);
    check(in_seq_order(got) && got.size() <= limit);
    if (!ordered) continue;
    auto expected = sorted_since(all, since);
    if (limit < expected.size()) expected.erase(expected.begin(), expected.end() - static_cast<std::ptrdiff_t>(limit));
    check(got == expected);
  }
}

void check_deliveries(std::string_view input) {
  for (std::string_view line : lines_of(input)) {
    auto delivery = ev::automations::read_delivery(line);
    if (!delivery) continue;
    auto again = ev::automations::read_delivery(ev::automations::delivery_line(*delivery));
    check(again && *again == *delivery);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto files = split_files(input);
  const fs::path dir = orvane::fuzz::Home::get().fresh("data");
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string name =
        i + 1 == files.size() ? "events.jsonl" : "events.2025-03-0" + std::to_string(i + 1) + "-090000000.jsonl";
    std::ofstream(dir / name, std::ios::binary).write(files[i].data(), static_cast<std::streamsize>(files[i].size()));
  }

  auto all = ev::read_all_events();
  check(all.has_value());
  // Numbered lines in file order, each above the one before, and unnumbered ones (from
  // before numbering) only ahead of them: the writer's promise the fast readers build
  // on. The full read numbers an unnumbered line by its place among the lines read, so
  // one appended after numbered lines can sort before lines the fast readers stop at
  // or pass over; they answer as the full read only where they read that far.
  // The writer numbers its first line above the full read's numbers, so a numbered
  // line at or below the count of unnumbered ones ahead of it is no such log either.
  bool ordered = true;
  std::uint64_t previous = 0, unnumbered = 0;
  for (const auto& text : files)
    for (std::string_view line : lines_of(text))
      if (auto seq = strict_seq(line)) {
        ordered = ordered && (*seq == 0 ? previous == 0 : *seq > std::max(previous, unnumbered));
        if (*seq != 0) previous = *seq;
        else ++unnumbered;
      }

  const auto since = orvane::base::timefmt::to_time_point(*orvane::base::timefmt::parse_rfc3339("2025-03-04T09:15:27Z"));
  check_polls(*all, ordered);
  for (std::optional<Clock::time_point> from : {std::optional<Clock::time_point>{}, {since}}) {
    check_newest(*all, from, ordered);
    check_kinds(*all, from);
  }
  auto scanned = ev::scan_latest_seq(dir / "events.jsonl");
  check(scanned.has_value() && *scanned == last_numbered(files.back()));
  check_deliveries(input);
  return 0;
}
