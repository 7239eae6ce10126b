// The readers that read only part of the log against the same questions answered from
// everything: on damaged, unnumbered and rotated logs the answers must not differ.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "orvane/events/log.hpp"
#include "orvane/test_support/captured_log.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::events {
namespace {

namespace fs = std::filesystem;
using base::timefmt::Clock;
using test_support::write_text;

std::string line(std::uint64_t seq, std::string_view type, std::string_view source, int minute = 15) {
  return fmt::format(R"({{"v":1,"seq":{},"timestamp":"2025-03-04T09:{:02}:27Z","event_type":"{}","source":"{}"}})",
                     seq, minute, type, source);
}

std::string unnumbered(std::string_view source) {
  return fmt::format(R"({{"timestamp":"2025-03-04T09:15:27+01:00","event_type":"MicMuted","source":"{}"}})", source);
}

// The questions answered from `read_all_events`, as the readers define them.
struct Full {
  std::vector<EventEnvelope> all;

  std::vector<EventEnvelope> sorted(std::optional<Clock::time_point> since) const {
    std::vector<EventEnvelope> out;
    for (const auto& e : all)
      if (!since || base::timefmt::to_time_point(e.timestamp) >= *since) out.push_back(e);
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.seq < b.seq; });
    return out;
  }
  std::vector<EventEnvelope> since_seq(std::uint64_t after, std::optional<std::size_t> limit) const {
    std::vector<EventEnvelope> out;
    for (auto& e : sorted(std::nullopt))
      if (e.seq > after) out.push_back(e);
    if (limit && *limit < out.size()) out.resize(*limit);
    return out;
  }
  std::vector<EventEnvelope> newest(std::optional<Clock::time_point> since, std::size_t limit) const {
    auto out = sorted(since);
    if (limit < out.size()) out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(limit));
    return out;
  }
  // The same answers counting only the events of one kind.
  std::vector<EventEnvelope> since_seq_of(EventKind kind, std::uint64_t after, std::optional<std::size_t> limit) const {
    auto out = since_seq(after, std::nullopt);
    std::erase_if(out, [&](const EventEnvelope& e) { return kind_of(e.event) != kind; });
    if (limit && *limit < out.size()) out.resize(*limit);
    return out;
  }
  std::vector<EventEnvelope> newest_of(EventKind kind, std::optional<Clock::time_point> since, std::size_t limit) const {
    auto out = of_kind(kind, since);
    if (limit < out.size()) out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(limit));
    return out;
  }
  std::vector<EventEnvelope> of_kind(EventKind kind, std::optional<Clock::time_point> since) const {
    std::vector<EventEnvelope> out;
    for (auto& e : sorted(since))
      if (kind_of(e.event) == kind) out.push_back(e);
    return out;
  }
};

struct LogCase {
  const char* name;
  // File name to content, written in the data directory.
  std::vector<std::pair<std::string, std::string>> files;
};

const std::string huge_source(70'000, 'x');  // one line across two of the backward reader's blocks

// Logs the writer leaves, damage included, and logs whose files hold their numbers out
// of the files' order, which the fast readers must see for themselves.
std::vector<LogCase> cases() {
  const std::string r1 = "events.2025-03-01-090000000.jsonl", r2 = "events.2025-03-02-090000000.jsonl",
                    r2b = "events.2025-03-02-090000000-1.jsonl";
  return {
      {"numbered across rotations, with damaged lines",
       {{r1, line(1, "MicMuted", "a") + "\n" + "not json\n" + line(2, "MicUnmuted", "b", 10) + "\r\n"},
        // A torn line, its number given again by the next append.
        {r2b, line(3, "MicMuted", "c") + "\n" + R"({"v":1,"seq":4,"timestamp")" + "\n" + line(4, "MicMuted", "d")},
        {r2, "\n  \t\n" + line(5, "MicUnmuted", "e", 20) + "\n" + line(6, "MicMuted", "\xff") + "\n" +
                 R"({"v":1,"seq":7,"event_type":"MicMuted","source":"no time"})" + "\n" +
                 line(7, "MicMuted", huge_source) + "\n"},
        {"events.jsonl", line(8, "MicMuted", "f", 30) + "\n" + R"({"v":1,"seq":9,"timestamp":"2025-03-04T09:)" +
                             "\n" + line(9, "Mic\\u004duted", "escaped") + "\n" + line(10, "MicUnmuted", "g") +
                             "\n" + R"({"v":1,"seq":11,"timestamp":"2025-03-04T09:)"}}},
      {"older unnumbered lines first",
       {{r1, unnumbered("old1") + "\n\n" + unnumbered("old2") + "\n"},
        {"events.jsonl", unnumbered("old3") + "\n" + line(4, "MicMuted", "n4") + "\n" + line(5, "MicUnmuted", "n5")}}},
      {"an unnumbered line among numbered ones",
       {{r1, line(1, "MicMuted", "a") + "\n" + line(2, "MicMuted", "b") + "\n"},
        {"events.jsonl", line(3, "MicMuted", "c") + "\n" + unnumbered("foreign") + "\n" + line(4, "MicMuted", "d")}}},
      // A number 0 is no number: the full read numbers the line by its place.
      {"a line numbered 0 ahead of numbered ones",
       {{r1, line(0, "MicMuted", "a") + "\n" + line(2, "MicUnmuted", "b") + "\n"},
        {"events.jsonl", line(3, "MicMuted", "c") + "\n" + line(4, "MicMuted", "d")}}},
      {"a file of nothing readable between two",
       {{r1, line(1, "MicMuted", "a") + "\n"}, {r2, "garbage\n\n"}, {"events.jsonl", line(2, "MicMuted", "b") + "\n"}}},
      {"no log at all", {}},
      // Rotated last with the clock set back: its stamp sorts before the older file's.
      {"a rotation named before the one it followed",
       {{r1, line(10, "MicMuted", "late1") + "\n" + line(11, "MicUnmuted", "late2") + "\n"},
        {r2, line(1, "MicMuted", "a") + "\n" + line(2, "MicMuted", "b") + "\n" + line(9, "MicMuted", "c") + "\n"},
        {"events.jsonl", line(12, "MicMuted", "d") + "\n"}}},
      {"numbers repeated across files",
       {{r1, line(1, "MicMuted", "a") + "\n" + line(3, "MicMuted", "b") + "\n"},
        {"events.jsonl", line(3, "MicUnmuted", "again") + "\n" + line(4, "MicMuted", "c") + "\n"}}},
  };
}

// A log of generated shape: up to three rotated files and `events.jsonl`, numbers with
// gaps and repeats, rotated files sometimes named out of their numbers' order (either
// naming), lines an older version left unnumbered at the start, an unreadable line here
// and there, a torn last line.
LogCase generated_log(std::mt19937& random, std::vector<std::string>& names) {
  const auto chance = [&](unsigned one_in) { return random() % one_in == 0; };
  const std::size_t rotated = random() % 4;
  std::vector<std::string> texts(rotated + 1);
  std::uint64_t seq = 0;
  const std::size_t lines = random() % 12;
  for (std::size_t i = 0; i < lines; ++i) {
    if (!chance(6) || seq == 0) seq += chance(4) ? 2 + random() % 3 : 1;
    // Each later line lands in the same file or a later one, as rotation puts it.
    const std::size_t file = std::min(rotated, i * (rotated + 1) / std::max<std::size_t>(lines, 1) + (chance(5) ? 1 : 0));
    std::string& text = texts[file];
    if (chance(10)) text += "not json\n";
    text += line(seq, chance(2) ? "MicMuted" : "MicUnmuted", fmt::format("s{}", i), static_cast<int>(random() % 60)) + "\n";
  }
  // Lines an older version wrote without numbers come before every numbered one.
  if (chance(6)) texts.front().insert(0, unnumbered("older") + "\n");
  if (chance(4)) texts.back() += fmt::format(R"({{"v":1,"seq":{},"timestamp":"2025-)", seq + 1);
  // The rotated files' names, in their numbers' order unless the clock went back.
  std::vector<std::string> rotated_names;
  const bool new_names = chance(2);
  for (std::size_t i = 0; i < rotated; ++i)
    rotated_names.push_back(new_names ? fmt::format("events.upto-{:020}-2025-03-0{}-090000000.jsonl", i, i + 1)
                                      : fmt::format("events.2025-03-0{}-090000000.jsonl", i + 1));
  if (chance(3)) std::shuffle(rotated_names.begin(), rotated_names.end(), random);
  LogCase shape{"generated", {}};
  for (std::size_t i = 0; i < rotated; ++i) shape.files.emplace_back(rotated_names[i], texts[i]);
  shape.files.emplace_back("events.jsonl", texts.back());
  std::string name;
  for (const auto& [file, text] : shape.files) name += file + ":\n" + text + "\n";
  names.push_back(std::move(name));
  return shape;
}

std::vector<std::uint64_t> seqs(const std::vector<EventEnvelope>& events) {
  std::vector<std::uint64_t> out;
  for (const auto& e : events) out.push_back(e.seq);
  return out;
}

class FastRead : public ::testing::Test {
 protected:
  test_support::TempDir tmp;
  fs::path data = tmp.path() / "data";
  test_support::ScopedEnv data_env{"ORVANE_DATA_DIR", data.string()};
  test_support::ScopedEnv home_env{"HOME", tmp.path().string()};

  // Every question the fast readers answer, beside the full read's answer.
  void expect_same_answers(const std::string& name) {
    auto all = read_all_events();
    ASSERT_TRUE(all) << all.error().text();
    const Full full{*all};
    std::uint64_t top = 0;
    for (const auto& e : full.all) top = std::max(top, e.seq);
    const auto since = base::timefmt::to_time_point(*base::timefmt::parse_rfc3339("2025-03-04T09:15:27Z"));
    const EventFilter muted = [](const EventEnvelope& e) { return kind_of(e.event) == EventKind::MicMuted; };
    for (std::uint64_t after : {std::uint64_t{0}, std::uint64_t{1}, top / 2, top > 0 ? top - 1 : 0, top, top + 5})
      for (std::optional<std::size_t> limit : {std::optional<std::size_t>{}, {0}, {1}, {2}, {50}}) {
        EXPECT_EQ(read_events_since_seq(after, limit), full.since_seq(after, limit))
            << name << ": after " << after << " limit " << limit.value_or(999);
        EXPECT_EQ(read_events_since_seq(after, limit, muted), full.since_seq_of(EventKind::MicMuted, after, limit))
            << name << ": muted after " << after << " limit " << limit.value_or(999);
      }
    for (std::optional<Clock::time_point> from : {std::optional<Clock::time_point>{}, {since}}) {
      for (std::size_t limit : {0, 1, 2, 5, 50}) {
        EXPECT_EQ(read_events(from, limit), full.newest(from, limit)) << name << ": newest " << limit;
        EXPECT_EQ(read_events(from, limit, muted), full.newest_of(EventKind::MicMuted, from, limit))
            << name << ": newest muted " << limit;
      }
      for (EventKind kind : {EventKind::MicMuted, EventKind::MicUnmuted})
        EXPECT_EQ(read_events_of_kind(kind, from), full.of_kind(kind, from))
            << name << ": kind " << event_type_of(kind);
    }
  }
};

TEST_F(FastRead, AnswersAsTheFullReadOnEveryLog) {
  for (const auto& c : cases()) {
    fs::remove_all(data);
    fs::create_directories(data);
    for (const auto& [file, text] : c.files) write_text(data / file, text);
    expect_same_answers(c.name);
  }
}

// Every question on every generated shape: the fast readers answer as the full read,
// or hand the question to it.
TEST_F(FastRead, AnswersAsTheFullReadOnGeneratedLogs) {
  std::mt19937 random(20270101);
  std::vector<std::string> names;
  for (int i = 0; i < 150; ++i) {
    const LogCase shape = generated_log(random, names);
    fs::remove_all(data);
    fs::create_directories(data);
    for (const auto& [file, text] : shape.files) write_text(data / file, text);
    expect_same_answers(names.back());
    if (HasFailure()) break;  // one shape's failures say enough
  }
}

// A line past the limit (a crash can leave a tail of NUL bytes with no newline) is passed
// over to its newline and never held, by every reader, the one from the end too; each
// file that holds one is named once however many reads meet it. A line of exactly the
// limit is read.
TEST_F(FastRead, ALineTooLongIsPassedOverAndItsFileNamedOnce) {
  fs::create_directories(data);
  const std::string rotated = "events.upto-00000000000000000003-2025-03-01-090000000.jsonl";
  std::string at_limit = line(3, "MicMuted", "at the limit");
  at_limit += std::string(line_limit - at_limit.size(), ' ');
  write_text(data / rotated, line(1, "MicMuted", "a") + "\n" + std::string(line_limit + 1, '\0') + "\n" +
                                 line(2, "MicUnmuted", "b") + "\n" + at_limit + "\n");
  write_text(data / "events.jsonl", line(4, "MicMuted", "c") + "\n");
  fs::resize_file(data / "events.jsonl", fs::file_size(data / "events.jsonl") + 4 * line_limit);
  test_support::CapturedWarnings log;
  const std::vector<std::uint64_t> all = {1, 2, 3, 4};
  EXPECT_EQ(seqs(*read_all_events()), all);
  EXPECT_EQ(seqs(read_events(std::nullopt, 10)), all);
  EXPECT_EQ(seqs(read_events_since_seq(0)), all);
  EXPECT_EQ(seqs(read_events_since_seq(1, 2)), (std::vector<std::uint64_t>{2, 3}));
  EXPECT_EQ(latest_event_seq(), 4u);
  const std::string text = log.text();
  for (const std::string& file : {rotated, std::string("events.jsonl")}) {
    const std::string named = "skipping event log lines longer than 256 KiB path=" + (data / file).string() + " ";
    std::size_t times = 0;
    for (auto at = text.find(named); at != std::string::npos; at = text.find(named, at + 1)) ++times;
    EXPECT_EQ(times, 1u) << file << "\n" << text;
  }
}

// An event whose line would pass the limit is refused, not written for every reader to
// pass over; the log is as it was.
TEST_F(FastRead, TheWriterRefusesALineNoReaderWouldRead) {
  ASSERT_TRUE(append_event_strict(MicMuted{"short"}));
  const auto refused = append_event_strict(MicMuted{std::string(line_limit, 'x')});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("a line of the event log holds"), std::string::npos) << refused.error().text();
  EXPECT_EQ(seqs(*read_all_events()), (std::vector<std::uint64_t>{1}));
  ASSERT_TRUE(append_event_strict(MicMuted{"next"}));
  EXPECT_EQ(seqs(*read_all_events()), (std::vector<std::uint64_t>{1, 2}));
}

// An entry of the log that is no file is named once in a run, however often a follower
// polls past it.
TEST_F(FastRead, AnEntryThatIsNoFileIsNamedOnce) {
  fs::create_directories(data);
  write_text(data / "events.jsonl", line(1, "MicMuted", "a") + "\n");
  ASSERT_EQ(::mkfifo((data / "events.stuck.jsonl").c_str(), 0600), 0);
  test_support::CapturedWarnings log;
  for (int poll = 0; poll < 5; ++poll) EXPECT_EQ(seqs(read_events_since_seq(0)), (std::vector<std::uint64_t>{1}));
  const std::string text = log.text();
  const std::string named = "skipping event log entry that is not a regular file path=" + (data / "events.stuck.jsonl").string();
  EXPECT_NE(text.find(named), std::string::npos) << text;
  EXPECT_EQ(text.find(named), text.rfind(named)) << text;
}

// The writer's own rotation, after numbering that had to read every file, and a poll
// from each number on.
TEST_F(FastRead, FollowsTheWritersRotationAndFindsEachLaterLineOnce) {
  fs::create_directories(data);
  write_text(data / "events.jsonl", unnumbered("old") + "\n" + std::string(rotate_bytes, ' ') + "\n");
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(append_event_strict(MicMuted{fmt::format("m{}", i)}));
  ASSERT_EQ(event_log_files()->size(), 2u);
  expect_same_answers("after a rotation");
  const std::uint64_t latest = latest_event_seq();
  EXPECT_EQ(latest, 5u);
  for (std::uint64_t after = 1; after <= latest; ++after) {
    const auto later = read_events_since_seq(after, 1);
    if (after == latest) EXPECT_TRUE(later.empty());
    else {
      ASSERT_EQ(later.size(), 1u);
      EXPECT_EQ(later.front().seq, after + 1);
    }
  }
}

// An entry under a log's name that is not a regular file is passed over by every
// reader alike, wherever it sorts: none hangs on it, reads it without end, or lets it
// hide the other files' events.
TEST_F(FastRead, EntriesThatAreNotFilesArePassedOverByEveryReader) {
  const fs::path elsewhere = tmp.path() / "elsewhere.jsonl";
  write_text(elsewhere, line(50, "MicMuted", "foreign") + "\n");
  struct Entry {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  const Entry entries[] = {
      {"a folder", [](const fs::path& at) { fs::create_directory(at); }},
      {"a FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"a link to an endless device", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); }},
      {"a link to a log elsewhere", [&](const fs::path& at) { fs::create_symlink(elsewhere, at); }},
  };
  for (const Entry& entry : entries) {
    for (const char* name : {"events.2025-01-01-000000000.jsonl", "events.upto-99999999999999999999-x.jsonl"}) {
      SCOPED_TRACE(std::string(entry.name) + " named " + name);
      fs::remove_all(data);
      fs::create_directories(data);
      write_text(data / "events.2025-03-01-090000000.jsonl", line(1, "MicMuted", "a") + "\n");
      write_text(data / "events.jsonl", line(2, "MicUnmuted", "b") + "\n" + line(3, "MicMuted", "c") + "\n");
      entry.make(data / name);
      const std::vector<std::uint64_t> every = {1, 2, 3};
      auto all = read_all_events();
      ASSERT_TRUE(all) << all.error().text();
      EXPECT_EQ(seqs(*all), every);
      EXPECT_EQ(seqs(read_events()), every);
      EXPECT_EQ(seqs(read_events(std::nullopt, 2)), (std::vector<std::uint64_t>{2, 3}));
      EXPECT_EQ(seqs(read_events_since_seq(0)), every);
      EXPECT_EQ(seqs(read_events_since_seq(1, 1)), std::vector<std::uint64_t>{2});
      EXPECT_EQ(seqs(read_events_of_kind(EventKind::MicMuted)), (std::vector<std::uint64_t>{1, 3}));
      EXPECT_EQ(latest_event_seq(), 3u);
      expect_same_answers(entry.name);
    }
  }
}

}  // namespace
}  // namespace orvane::events
