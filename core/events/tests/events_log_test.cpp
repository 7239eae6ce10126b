#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "orvane/events/log.hpp"
#include "tail.hpp"
#include "seam.hpp"
#include "orvane/test_support/captured_log.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/forked.hpp"

namespace orvane::events {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::write_text;

class EventLog : public ::testing::Test {
 protected:
  test_support::TempDir tmp;
  fs::path data = tmp.path() / "data" / "nested";
  test_support::ScopedEnv data_env{"ORVANE_DATA_DIR", data.string()};
  test_support::ScopedEnv home_env{"HOME", tmp.path().string()};

  fs::path file(const std::string& name) const { return data / name; }

  static void append(const std::string& source = "toggle") {
    auto appended = append_event_strict(MicMuted{source});
    ASSERT_TRUE(appended) << appended.error().text();
  }

  static std::vector<std::uint64_t> seqs(const std::vector<EventEnvelope>& events) {
    std::vector<std::uint64_t> out;
    for (const auto& e : events) out.push_back(e.seq);
    return out;
  }

  // Makes `events.jsonl` exactly `size` bytes long without writing them: a hole, then a
  // newline and a well-formed line with `seq`, so scans stay cheap.
  void grow_log_to(std::uint64_t size, std::uint64_t seq) const {
    const std::string line = fmt_line(seq, "pad") + "\n";
    const fs::path path = file("events.jsonl");
    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size - line.size() - 1)), 0);
    std::FILE* f = std::fopen(path.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    std::fputs(("\n" + line).c_str(), f);
    std::fclose(f);
    ASSERT_EQ(fs::file_size(path), size);
  }

  static std::string fmt_line(std::uint64_t seq, const std::string& source) {
    return R"({"v":1,"seq":)" + std::to_string(seq) +
           R"(,"timestamp":"2025-03-04T09:15:27Z","event_type":"MicMuted","source":")" + source + "\"}";
  }

  std::vector<fs::path> rotated() const {
    std::vector<fs::path> out;
    auto files = event_log_files();
    EXPECT_TRUE(files) << files.error().text();
    for (const auto& f : *files)
      if (f.filename() != "events.jsonl") out.push_back(f.filename());
    return out;
  }
};

using orvane::test_support::mode_of;

TEST_F(EventLog, FirstAppendCreatesThePrivateFilesAndNumbersFromOne) {
  append();
  EXPECT_EQ(mode_of(file("events.jsonl")), 0600u);
  EXPECT_EQ(mode_of(file("events.lock")), 0600u);
  EXPECT_EQ(read_text(file("events.seq")), "1\n");
  EXPECT_TRUE(read_text(file("events.jsonl")).starts_with(R"({"v":1,"seq":1,"timestamp":")"));
  EXPECT_TRUE(read_text(file("events.jsonl")).ends_with("\"event_type\":\"MicMuted\",\"source\":\"toggle\"}\n"));
  EXPECT_EQ(latest_event_seq(), 1u);

  append();
  EXPECT_EQ(seqs(read_events()), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(read_text(file("events.seq")), "2\n");
  // Only the log files are log files, and no temporary is left behind.
  EXPECT_EQ(event_log_files().value(), std::vector<fs::path>{file("events.jsonl")});
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(data)) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"events.jsonl", "events.lock", "events.seq"}));
}

TEST_F(EventLog, AnUnusableSidecarIsIgnoredAndTheLogDecides) {
  const std::pair<std::string, std::uint64_t> cases[] = {
      {"abc\n", 4}, {"", 4}, {"-5\n", 4}, {"+\n", 4}, {"99999999999999999999999\n", 4},
      {"\xff\xfe", 4},  // not text at all
      {std::string(5000, '7'), 4},  // far longer than any number
      {" +7 \n", 8},  // a valid number above the log's wins
      {"1\n", 4},  // behind the log (a writer stopped between line and sidecar): no duplicate
  };
  for (const auto& [content, next] : cases) {
    fs::remove_all(data);
    for (int i = 0; i < 3; ++i) append();
    write_text(file("events.seq"), content);
    append();
    EXPECT_EQ(read_events().back().seq, next) << content;
    EXPECT_EQ(read_text(file("events.seq")), std::to_string(next) + "\n") << content;
  }
}

TEST_F(EventLog, LinesOfOldAndDamagedFilesAreNumberedOrSkipped) {
  fs::create_directories(data);
  const std::string no_seq = R"({"timestamp":"2025-03-04T09:15:27+01:00","event_type":"MicMuted","source":"old"})";
  write_text(file("events.2025-01-01-000000000.jsonl"), no_seq + "\n\n" + no_seq + "\r\n");
  write_text(file("events.jsonl"),
             no_seq + "\n" +                                                 // third parsed line: seq 3
                 R"({"v":1,"seq":9,"event_type":"MicMuted","source":"x"})" + "\n" +  // no timestamp
                 "  \t\n" +                                                  // blank
                 "not json\n" + fmt_line(7, "\xff") + "\n" +                 // invalid UTF-8 in a line
                 fmt_line(8, "ok") + "\r\n" +                                // carriage return
                 R"({"v":1,"seq":12,"timestamp")");                          // cut short by a crash
  auto all = read_all_events();
  ASSERT_TRUE(all) << all.error().text();
  EXPECT_EQ(seqs(*all), (std::vector<std::uint64_t>{1, 2, 3, 8}));
  EXPECT_EQ(std::get<MicMuted>(all->back().event).source, "ok");

  // The backward scan passes over the cut line and unnumbered lines alike.
  EXPECT_EQ(scan_latest_seq(file("events.jsonl")).value(), 8u);
  write_text(tmp.path() / "unnumbered.jsonl", no_seq + "\n");
  EXPECT_EQ(scan_latest_seq(tmp.path() / "unnumbered.jsonl").value(), std::nullopt);
  EXPECT_EQ(scan_latest_seq(file("missing.jsonl")).value(), std::nullopt);

  // Without a sidecar the next number comes from reading everything. The cut line does
  // not swallow the new one: it starts on a line of its own.
  append();
  auto after = read_all_events();
  ASSERT_TRUE(after) << after.error().text();
  EXPECT_EQ(after->back().seq, 9u);
  EXPECT_EQ(std::get<MicMuted>(after->back().event).source, "toggle");
}

TEST_F(EventLog, ScanFindsTheLastNumberedLineAcrossBlocks) {
  fs::create_directories(data);
  // After the numbered line: an unnumbered line and a damaged one, each longer than a
  // block, sized so that a block boundary (counted from the end) cuts the numbered line.
  const std::string numbered = fmt_line(41, "split");
  const std::string unnumbered =
      R"({"timestamp":"2025-03-04T09:15:27Z","event_type":"MicMuted","source":")" + std::string(150000, 'a') + "\"}";
  const std::size_t rest = 5 * 65536 - numbered.size() / 2;
  const std::string tail_start = "\n" + unnumbered + "\n";
  const std::string tail = tail_start + std::string(rest - tail_start.size() - 2, 'x') + "\n\n";
  write_text(file("events.jsonl"), std::string(1000, ' ') + "\n" + numbered + tail);
  EXPECT_EQ(scan_latest_seq(file("events.jsonl")).value(), 41u);
}

TEST_F(EventLog, RotatesAtTenMebibytesAndTheNumbersGoOn) {
  const std::pair<std::uint64_t, bool> cases[] = {{rotate_bytes - 1, false}, {rotate_bytes, true}};
  for (const auto& [size, rotates] : cases) {
    fs::remove_all(data);
    append();
    grow_log_to(size, 1);
    append();
    EXPECT_EQ(rotated().size(), rotates ? 1u : 0u) << size;
    if (rotates) {
      EXPECT_EQ(fs::file_size(data / rotated().front()), rotate_bytes);
      EXPECT_EQ(read_text(file("events.jsonl")).substr(0, 16), R"({"v":1,"seq":2,")");
    }
    EXPECT_EQ(read_events().back().seq, 2u);
  }
}

TEST_F(EventLog, TwoRotationsInOneMillisecondGetDistinctNames) {
  test_support::ScopedTz tz("UTC0");
  const auto instant = base::timefmt::to_time_point(base::timefmt::DateTime{2025, 3, 4, 9, 15, 27, 118'400'000, 0});
  seam::ScopedClock clock([instant] { return instant; });
  append();
  grow_log_to(rotate_bytes, 1);
  append();
  grow_log_to(rotate_bytes, 2);
  append();
  EXPECT_EQ(rotated(), (std::vector<fs::path>{"events.upto-00000000000000000001-2025-03-04-091527118.jsonl",
                                               "events.upto-00000000000000000002-2025-03-04-091527118.jsonl"}));
  auto current = read_text(file("events.jsonl"));
  EXPECT_EQ(current, R"({"v":1,"seq":3,"timestamp":"2025-03-04T09:15:27.118400Z","event_type":"MicMuted","source":"toggle"})"
                     "\n");
}

// A clock set back between two rotations stamps the later one earlier: the names still
// sort as the numbers do, after the names of the older form, so a poll from any number
// finds every later line.
TEST_F(EventLog, RotationsSortByTheirNumbersWhateverTheClockDid) {
  test_support::ScopedTz tz("UTC0");
  fs::create_directories(data);
  write_text(file("events.2025-01-01-000000000.jsonl"), fmt_line(1, "old") + "\n");
  write_text(file("events.seq"), "1\n");
  auto instant = base::timefmt::to_time_point(base::timefmt::DateTime{2025, 3, 4, 9, 15, 27, 0, 0});
  seam::ScopedClock clock([&instant] { return instant; });
  append();
  grow_log_to(rotate_bytes, 2);
  append();  // 3: rotates the file ending at 2, stamped 4 March
  instant -= std::chrono::hours(24);
  grow_log_to(rotate_bytes, 3);
  append();  // 4: rotates the file ending at 3, stamped 3 March
  EXPECT_EQ(rotated(), (std::vector<fs::path>{"events.2025-01-01-000000000.jsonl",
                                               "events.upto-00000000000000000002-2025-03-04-091527000.jsonl",
                                               "events.upto-00000000000000000003-2025-03-03-091527000.jsonl"}));
  for (std::uint64_t after = 0; after < 4; ++after) {
    std::vector<std::uint64_t> seqs;
    for (const auto& e : read_events_since_seq(after)) seqs.push_back(e.seq);
    std::vector<std::uint64_t> expected;
    for (std::uint64_t n = std::max<std::uint64_t>(after + 1, 2); n <= 4; ++n) expected.push_back(n);
    if (after == 0) expected.insert(expected.begin(), 1);
    EXPECT_EQ(seqs, expected) << after;
  }
}

TEST_F(EventLog, ARotationNeverReplacesAFileThatTookItsName) {
  test_support::ScopedTz tz("UTC0");
  const auto instant = base::timefmt::to_time_point(base::timefmt::DateTime{2025, 3, 4, 9, 15, 27, 118'000'000, 0});
  seam::ScopedClock clock([instant] { return instant; });
  append();
  grow_log_to(rotate_bytes, 1);
  const std::string full_log = read_text(file("events.jsonl"));
  // Another writer takes the rotation's name at the last moment.
  const fs::path taken = file("events.upto-00000000000000000001-2025-03-04-091527118.jsonl");
  const std::string theirs = fmt_line(7, "theirs") + "\n";
  seam::ScopedHook hook([&](std::string_view point) {
    if (point == "rotation.before_rename" && !fs::exists(taken)) write_text(taken, theirs);
  });
  append();
  // Compared whole without printing: the rotated log is 10 MiB.
  EXPECT_TRUE(read_text(taken) == theirs) << "the file that took the name was replaced";
  EXPECT_TRUE(read_text(file("events.upto-00000000000000000001-2025-03-04-091527118-1.jsonl")) == full_log);
  EXPECT_EQ(read_text(file("events.jsonl")).substr(0, 16), R"({"v":1,"seq":2,")");
}

// A read stops at the size each file had when it was opened: what a writer appends
// meanwhile, a whole line or the half of one it has written so far, waits for the next
// read, by every reader that reads forward.
TEST_F(EventLog, AReadEndsWhereTheLogEndedWhenItWasOpened) {
  for (int i = 0; i < 3; ++i) append();
  const std::string later = fmt_line(4, "later") + "\n" + fmt_line(5, "later").substr(0, 20);
  const std::vector<std::pair<std::string, std::function<std::vector<EventEnvelope>()>>> readers = {
      {"read_all_events", [] { return read_all_events().value_or(std::vector<EventEnvelope>{}); }},
      {"read_events", [] { return read_events(); }},
      {"read_events_since_seq", [] { return read_events_since_seq(0); }},
      {"read_events_of_kind", [] { return read_events_of_kind(EventKind::MicMuted); }},
  };
  for (const auto& [name, read] : readers) {
    SCOPED_TRACE(name);
    const std::string before = read_text(file("events.jsonl"));
    bool grown = false;
    std::vector<EventEnvelope> seen;
    {
      seam::ScopedHook hook([&](std::string_view point) {
        if (point != "read.opened" || grown) return;
        grown = true;
        std::FILE* f = std::fopen(file("events.jsonl").c_str(), "ab");
        ASSERT_NE(f, nullptr);
        std::fputs(later.c_str(), f);
        std::fclose(f);
      });
      seen = read();
    }
    ASSERT_TRUE(grown) << "the log was not grown while read";
    EXPECT_EQ(seqs(seen), (std::vector<std::uint64_t>{1, 2, 3}));
    write_text(file("events.jsonl"), before);
  }
}

TEST_F(EventLog, ReadersFilterSortAndLimit) {
  test_support::ScopedTz tz("UTC0");
  auto at = base::timefmt::to_time_point(base::timefmt::DateTime{2025, 3, 4, 9, 0, 0, 0, 0});
  seam::ScopedClock clock([&at] { return at; });
  for (int i = 0; i < 10; ++i) {
    append(std::to_string(i));
    at += std::chrono::minutes(1);
  }
  EXPECT_EQ(seqs(read_events(std::nullopt, 5)), (std::vector<std::uint64_t>{6, 7, 8, 9, 10}));
  EXPECT_EQ(seqs(read_events(std::nullopt, 0)), std::vector<std::uint64_t>{});
  const auto since = base::timefmt::to_time_point(base::timefmt::DateTime{2025, 3, 4, 10, 7, 0, 0, 3600});  // 09:07Z
  EXPECT_EQ(seqs(read_events(since)), (std::vector<std::uint64_t>{8, 9, 10}));
  EXPECT_EQ(seqs(read_events(since, 2)), (std::vector<std::uint64_t>{9, 10}));
  EXPECT_EQ(seqs(read_events_since_seq(7, 2)), (std::vector<std::uint64_t>{8, 9}));
  EXPECT_EQ(seqs(read_events_since_seq(7)), (std::vector<std::uint64_t>{8, 9, 10}));
  EXPECT_EQ(seqs(read_events_since_seq(10)), std::vector<std::uint64_t>{});

  fs::remove_all(data);
  for (int i = 0; i < 3; ++i) append();
  EXPECT_EQ(seqs(read_events(std::nullopt, 5)), (std::vector<std::uint64_t>{1, 2, 3}));
}

TEST_F(EventLog, ReadersSortBySeqNotByFileOrder) {
  fs::create_directories(data);
  write_text(file("events.jsonl"), fmt_line(5, "b") + "\n" + fmt_line(2, "a") + "\n" + fmt_line(5, "c") + "\n");
  std::vector<std::string> sources;
  for (const auto& e : read_events()) sources.push_back(std::get<MicMuted>(e.event).source);
  EXPECT_EQ(sources, (std::vector<std::string>{"a", "b", "c"}));  // stable among equal seqs
}

TEST_F(EventLog, ConcurrentAppendsFromSeveralProcessesGetUniqueConsecutiveNumbers) {
  append();  // the files exist before the race, as they usually do
  constexpr int children = 4, each = 25;
  std::vector<std::unique_ptr<test_support::ForkedChild>> forks;
  for (int c = 0; c < children; ++c)
    forks.push_back(std::make_unique<test_support::ForkedChild>([c] {
      for (int i = 0; i < each; ++i)
        if (!append_event_strict(MicMuted{std::to_string(c)})) return 1;
      return 0;
    }));
  for (auto& f : forks) EXPECT_EQ(f->wait(), 0);
  auto numbers = seqs(read_events());
  std::vector<std::uint64_t> want(children * each + 1);
  std::iota(want.begin(), want.end(), 1);
  EXPECT_EQ(numbers, want);
  EXPECT_EQ(read_text(file("events.seq")), std::to_string(want.size()) + "\n");
}

TEST_F(EventLog, AFailedWriteLeavesTheSidecarAlone) {
  append();
  const std::string before = read_text(file("events.jsonl"));
  // The file may not grow in the child: the write fails as on a full disk.
  test_support::ForkedChild child([size = before.size()] {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{static_cast<rlim_t>(size), static_cast<rlim_t>(size)};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    return append_event_strict(MicMuted{"lost"}) ? 1 : 0;
  });
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(read_text(file("events.jsonl")), before);
  EXPECT_EQ(read_text(file("events.seq")), "1\n");
  append();
  EXPECT_EQ(seqs(read_events()), (std::vector<std::uint64_t>{1, 2}));
}

// The line was written and only events.seq could not be (a full disk): the warning
// names the numbers it lacks, and the next append records them.
TEST_F(EventLog, ANumberTheSidecarCouldNotTakeIsNamedAndRecordedNext) {
  append();
  test_support::ForkedChild child([] {
    test_support::CapturedWarnings warnings;
    ::signal(SIGXFSZ, SIG_IGN);
    seam::ScopedHook full([](std::string_view point) {
      if (point != "sidecar.before_write") return;
      rlimit limit{0, 0};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    if (!append_event_strict(MicMuted{"kept"})) return 1;
    return warnings.text().find("failed to update event seq sidecar") != std::string::npos &&
                   warnings.text().find("seq=2 unrecorded=2..2") != std::string::npos
               ? 0
               : 2;
  });
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(read_text(file("events.seq")), "1\n");
  test_support::CapturedWarnings log;
  append();
  EXPECT_EQ(seqs(read_events()), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(read_text(file("events.seq")), "3\n");
  EXPECT_NE(log.text().find("event seq sidecar caught up from=2 to=3"), std::string::npos) << log.text();
}

TEST_F(EventLog, TheSidecarIsReplacedWholeAndOwnerOnly) {
  const mode_t old_mask = ::umask(0);
  append();
  // Whatever stands at the name is replaced, never written through.
  const fs::path outside = tmp.path() / "outside";
  const std::pair<const char*, std::function<void()>> plants[] = {
      {"a link", [&] { fs::create_symlink(outside, file("events.seq")); }},
      {"a second name of another file", [&] { fs::create_hard_link(outside, file("events.seq")); }},
  };
  for (const auto& [name, plant] : plants) {
    SCOPED_TRACE(name);
    write_text(outside, "41\n");
    fs::remove(file("events.seq"));
    plant();
    append();
    EXPECT_EQ(read_text(outside), "41\n");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file("events.seq"))));
    EXPECT_EQ(read_text(file("events.seq")), std::to_string(read_events().back().seq) + "\n");
    EXPECT_EQ(mode_of(file("events.seq")), 0600u);
    for (const auto& entry : fs::directory_iterator(data))
      EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp")) << entry.path();
  }
  ::umask(old_mask);
}

TEST_F(EventLog, FailuresReachTheCallerOrBecomeEmptyAnswers) {
  fs::create_directories(data);
  // A link planted at the log's name is not followed.
  const fs::path elsewhere = tmp.path() / "elsewhere";
  write_text(elsewhere, "");
  fs::create_symlink(elsewhere, file("events.jsonl"));
  EXPECT_FALSE(append_event_strict(MicMuted{"x"}));
  append_event(MicMuted{"x"});  // only logged
  EXPECT_EQ(read_text(elsewhere), "");
  fs::remove(file("events.jsonl"));

  // A sidecar that cannot be read stops appends; pollers see 0 and no events.
  fs::create_directory(file("events.seq"));
  EXPECT_FALSE(append_event_strict(MicMuted{"x"}));
  EXPECT_EQ(latest_event_seq(), 0u);
  fs::remove(file("events.seq"));

  // A FIFO at the log's name is neither waited on nor written into: the append fails,
  // readers and the follower pass it over, and the numbers go on from the sidecar's.
  append();
  fs::remove(file("events.jsonl"));
  ASSERT_EQ(::mkfifo(file("events.jsonl").c_str(), 0600), 0);
  EXPECT_FALSE(append_event_strict(MicMuted{"into the pipe"}));
  EXPECT_TRUE(read_events().empty());
  EXPECT_EQ(latest_event_seq(), 1u);
  auto tail = EventLogTail::open_at_end();
  ASSERT_TRUE(tail) << tail.error().text();
  EXPECT_FALSE(tail->current);
  auto polled = tail->poll();
  ASSERT_TRUE(polled) << polled.error().text();
  EXPECT_TRUE(polled->empty());
}

// The relay's side of the follower's contract, kept as plain as possible: read each
// held file to its end, take the queued ones in order, refresh when all are drained,
// deliver what is above the last seq.
std::vector<std::uint64_t> drain(EventLogTail& tail) {
  std::vector<std::uint64_t> delivered;
  auto read_to_end = [&](TailedFile& f) {
    char buffer[1 << 16];
    for (ssize_t n; (n = ::pread(f.file.get(), buffer, sizeof buffer, static_cast<off_t>(f.position))) > 0;) {
      f.position += static_cast<std::uint64_t>(n);
      f.partial.append(buffer, static_cast<std::size_t>(n));
    }
    std::size_t start = 0;
    for (std::size_t nl; (nl = f.partial.find('\n', start)) != std::string::npos; start = nl + 1) {
      auto e = parse_event_line(std::string_view(f.partial).substr(start, nl - start));
      if (e && e->seq > tail.last_seq) {
        delivered.push_back(e->seq);
        tail.last_seq = e->seq;
      }
    }
    f.partial.erase(0, start);
  };
  for (;;) {
    if (tail.current) read_to_end(*tail.current);
    if (!tail.queue.empty()) {
      tail.current = std::move(tail.queue.front());
      tail.queue.pop_front();
      continue;
    }
    auto refreshed = tail.refresh();
    EXPECT_TRUE(refreshed) << refreshed.error().text();
    if (tail.queue.empty()) return delivered;
  }
}

TEST_F(EventLog, AFollowerSeesEachLaterLineOnceAcrossARotation) {
  append();
  append();
  auto early = EventLogTail::open_at_end();  // reads nothing until after the rotation
  auto reading = EventLogTail::open_at_end();  // reads the old file before it moves
  ASSERT_TRUE(early && reading);
  EXPECT_EQ(early->last_seq, 2u);

  append();
  EXPECT_EQ(drain(*reading), std::vector<std::uint64_t>{3});
  // The old file grows past the limit (a hole keeps the test cheap) and moves aside.
  ASSERT_EQ(::truncate(file("events.jsonl").c_str(), static_cast<off_t>(rotate_bytes + 100)), 0);
  append();
  append();
  ASSERT_EQ(rotated().size(), 1u);

  EXPECT_EQ(drain(*reading), (std::vector<std::uint64_t>{4, 5}));
  EXPECT_EQ(drain(*early), (std::vector<std::uint64_t>{3, 4, 5}));
  EXPECT_EQ(drain(*early), std::vector<std::uint64_t>{});
  append();
  EXPECT_EQ(drain(*early), std::vector<std::uint64_t>{6});
  EXPECT_EQ(drain(*reading), std::vector<std::uint64_t>{6});
}

TEST_F(EventLog, AFollowerOpenedBeforeTheFirstLineWaitsForIt) {
  auto tail = EventLogTail::open_at_end();
  ASSERT_TRUE(tail) << tail.error().text();
  EXPECT_FALSE(tail->current);
  EXPECT_EQ(drain(*tail), std::vector<std::uint64_t>{});
  append();
  EXPECT_EQ(drain(*tail), std::vector<std::uint64_t>{1});
}

}  // namespace
}  // namespace orvane::events
