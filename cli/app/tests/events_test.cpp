// `pellum events` through the real binary: the record as the log holds it, the `--since`
// forms, paging by cursor, the type filter with its limit, the deny policy in both modes,
// and `--follow` seeing another process's appends exactly once and ending quietly when
// its reader goes away.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "program.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/events/log.hpp"
#include "orvane/test_support/forked.hpp"

namespace orvane::cli_app {
namespace {

using testing::Home;
using testing::Running;

class EventsCommand : public ::testing::Test {
 protected:
  Home home;
  std::uint64_t seq = 0;

  // One raw log line, as the writer would leave it.
  std::string line(const std::string& type, const std::string& timestamp) {
    nlohmann::ordered_json entry = {{"v", 1}, {"seq", ++seq}, {"timestamp", timestamp}, {"event_type", type}};
    if (type == "meeting.ready") {
      entry["path"] = "/m/standup.md";
      entry["meeting_id"] = "standup";
      entry["title"] = "Standup";
      entry["restricted"] = false;
    } else if (type == "AudioProcessed") {
      entry["path"] = "/m/call.md";
      entry["title"] = "Call";
      entry["word_count"] = 12;
      entry["content_type"] = "meeting";
      entry["source_path"] = "/a/call.wav";
    } else {
      entry["source"] = "mic";
    }
    return entry.dump();
  }
  void log(const std::string& type, const std::string& timestamp = "2026-03-17T09:00:00Z") {
    std::ofstream(home.data() / "events.jsonl", std::ios::app) << line(type, timestamp) << "\n";
  }

  // The seqs printed by a listing that succeeded.
  std::vector<std::uint64_t> seqs(const std::vector<std::string>& args,
                                  const std::map<std::string, std::string>& env = {}) {
    std::vector<std::string> argv = {"events"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto run = home.run(argv, env);
    EXPECT_EQ(run.code(), 0) << run.err;
    std::vector<std::uint64_t> out;
    for (const auto& event : nlohmann::json::parse(run.out)) out.push_back(event["seq"]);
    return out;
  }

  // Another process appending through the log's own writer.
  void append_from_another_process(int count, const events::OrvaneEvent& event = events::MicMuted{"mic"}) {
    const std::string data = home.data().string();
    orvane::test_support::ForkedChild child([&] {
      ::setenv("ORVANE_DATA_DIR", data.c_str(), 1);
      for (int i = 0; i < count; ++i)
        if (!events::append_event_strict(event)) return 1;
      return 0;
    });
    ASSERT_EQ(child.wait(), 0);
  }
};

// Reads whole lines from `fd` until `count` have come or the deadline passes.
std::vector<std::string> read_lines(int fd, std::size_t count, std::string& pending,
                                    std::chrono::seconds within = std::chrono::seconds(30)) {
  std::vector<std::string> lines;
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (lines.size() < count) {
    for (std::size_t nl; lines.size() < count && (nl = pending.find('\n')) != std::string::npos;) {
      lines.push_back(pending.substr(0, nl));
      pending.erase(0, nl + 1);
    }
    if (lines.size() == count) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
  }
  return lines;
}

std::uint64_t seq_of(const std::string& text) { return nlohmann::json::parse(text)["seq"]; }

// The exit status of a process we started, or -1 (and it is killed) when it does not end
// within the deadline.
int exit_code_within(pid_t pid, std::chrono::seconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    ::usleep(20'000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(EventsCommand, ListsTheLogLinesUnchangedAndAnEmptyLogAsEmptyArray) {
  auto empty = home.run({"events"});
  EXPECT_EQ(empty.code(), 0) << empty.err;
  EXPECT_EQ(empty.out, "[]\n");

  log("meeting.ready");
  log("AudioProcessed");
  const auto run = home.run({"events"});
  ASSERT_EQ(run.code(), 0) << run.err;
  const auto printed = nlohmann::ordered_json::parse(run.out);
  ASSERT_EQ(printed.size(), 2u);
  seq = 0;
  EXPECT_EQ(printed[0].dump(), line("meeting.ready", "2026-03-17T09:00:00Z"));
  EXPECT_EQ(printed[1].dump(), line("AudioProcessed", "2026-03-17T09:00:00Z"));
  EXPECT_NE(run.out.find("\n  {\n    \"v\": 1,"), std::string::npos) << "indented: " << run.out;
}

TEST_F(EventsCommand, SinceTakesAnInstantOrALocalMidnight) {
  log("MicMuted", "2026-03-16T22:59:59Z");
  log("MicMuted", "2026-03-16T23:00:00Z");  // midnight on the 17th at UTC+1
  log("MicMuted", "2026-03-17T10:00:00Z");
  log("MicMuted", "2026-03-17T12:00:00Z");
  const std::map<std::string, std::string> utc_plus_one = {{"TZ", "CET-1"}};
  struct Case {
    std::string since;
    std::vector<std::uint64_t> seqs;
  };
  for (const Case& c : std::vector<Case>{{"2026-03-17", {2, 3, 4}},
                                         {"2026-03-17T10:00:00Z", {3, 4}},
                                         {"2026-03-17T11:00:01+01:00", {4}},
                                         {"2026-03-18", {}}})
    EXPECT_EQ(seqs({"--since", c.since}, utc_plus_one), c.seqs) << c.since;
}

TEST_F(EventsCommand, RefusesBadSinceAndBothBoundsBeforePrinting) {
  log("MicMuted");
  struct Case {
    std::vector<std::string> args;
    std::string error;
    int status;  // a value that cannot be read is a usage error, as the parser's own
  };
  const auto usage = [](const std::string& error) {
    return "error: " + error + "\n\nUsage: pellum events [OPTIONS]\n\nFor more information, try '--help'.\n";
  };
  for (const Case& c : std::vector<Case>{
           {{"--since", "yesterday"}, usage("invalid --since value 'yesterday' (expected YYYY-MM-DD or RFC3339)"), 2},
           {{"--since", "2026-02-30"}, usage("invalid --since value '2026-02-30' (expected YYYY-MM-DD or RFC3339)"), 2},
           {{"--follow", "--since", "soon"}, usage("invalid --since value 'soon' (expected YYYY-MM-DD or RFC3339)"), 2},
           {{"--since", "2026-03-17", "--since-seq", "0"}, "Error: use either --since or --since-seq, not both\n", 1}}) {
    std::vector<std::string> argv = {"events"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto run = home.run(argv);
    EXPECT_EQ(run.code(), c.status) << c.error;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.error);
  }
}

TEST_F(EventsCommand, SinceSeqPagesForwardFromTheCursor) {
  for (int i = 0; i < 7; ++i) log("MicMuted");
  EXPECT_EQ(seqs({"--since-seq", "0", "--limit", "3"}), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(seqs({"--since-seq", "3", "--limit", "3"}), (std::vector<std::uint64_t>{4, 5, 6}));
  EXPECT_EQ(seqs({"--since-seq", "6", "--limit", "3"}), (std::vector<std::uint64_t>{7}));
  EXPECT_EQ(seqs({"--since-seq", "7"}), (std::vector<std::uint64_t>{}));
  // Without a cursor the limit keeps the newest.
  EXPECT_EQ(seqs({"--limit", "2"}), (std::vector<std::uint64_t>{6, 7}));
  EXPECT_EQ(seqs({"--limit", "0"}), (std::vector<std::uint64_t>{}));
}

TEST_F(EventsCommand, EventTypeLimitCountsOnlyMatchingEvents) {
  for (int i = 0; i < 4; ++i) log("meeting.ready");
  log("AudioProcessed");
  for (int i = 0; i < 10; ++i) log("MicMuted");
  EXPECT_EQ(seqs({"--event-type", "meeting.ready", "--limit", "3"}), (std::vector<std::uint64_t>{2, 3, 4}));
  EXPECT_EQ(seqs({"--event-type", "meeting.ready", "--since-seq", "1", "--limit", "2"}),
            (std::vector<std::uint64_t>{2, 3}));
  EXPECT_EQ(seqs({"--event-type", "AudioProcessed"}), (std::vector<std::uint64_t>{5}));
  EXPECT_EQ(seqs({"--event-type", "meeting.Ready"}), (std::vector<std::uint64_t>{}));
  EXPECT_EQ(seqs({"--event-type", "no.such.kind"}), (std::vector<std::uint64_t>{}));
}

// An entry under a rotated log's name that is not a file is named and passed over by
// every form of the listing: none hangs on a FIFO, reads a device without end, or lets a
// folder hide the events.
TEST_F(EventsCommand, AnEntryThatIsNotAFileIsNamedAndPassedOver) {
  log("MicMuted");
  log("meeting.ready");
  const std::filesystem::path stray = home.data() / "events.2026-01-01-000000000.jsonl";
  struct Entry {
    const char* name;
    void (*make)(const std::filesystem::path&);
  };
  const Entry entries[] = {
      {"a folder", [](const std::filesystem::path& at) { std::filesystem::create_directory(at); }},
      {"a FIFO", [](const std::filesystem::path& at) { ::mkfifo(at.c_str(), 0600); }},
      {"a link to /dev/zero", [](const std::filesystem::path& at) { std::filesystem::create_symlink("/dev/zero", at); }},
  };
  const std::vector<std::vector<std::string>> forms = {
      {"events"}, {"events", "--limit", "1"}, {"events", "--since-seq", "0"}, {"events", "--event-type", "MicMuted"}};
  for (const Entry& entry : entries) {
    std::filesystem::remove_all(stray);
    entry.make(stray);
    for (const auto& form : forms) {
      SCOPED_TRACE(std::string(entry.name) + ": " + form.back());
      Running running = home.start(form);
      const int code = exit_code_within(running.pid, std::chrono::seconds(30));
      const std::string out = testing::drain(running.out), err = testing::drain(running.err);
      ASSERT_EQ(code, 0) << err;
      EXPECT_FALSE(nlohmann::json::parse(out).empty()) << out;
      EXPECT_NE(err.find(stray.filename().string()), std::string::npos) << err;
    }
  }
}

TEST_F(EventsCommand, DenyPolicyRefusesBothModesBeforeAnyOutput) {
  log("MicMuted");
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"events"}, {"events", "--follow"}, {"events", "--since-seq", "0"}}) {
    const auto run = home.run(args, {{"ORVANE_CLI_RESTRICTED_POLICY", " Deny "}});
    EXPECT_EQ(run.code(), 1) << args.back();
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error: event reads and subscriptions are unavailable under the active assistant policy\n");
  }
}

TEST_F(EventsCommand, FollowPrintsTheNewestThenEachNewEventOnceAndEndsQuietlyWhenTheReaderLeaves) {
  for (int i = 0; i < 3; ++i) log("MicMuted");
  Running follow = home.start({"events", "--follow", "--limit", "2"});
  ASSERT_GT(follow.pid, 0);
  std::string pending;
  auto first = read_lines(follow.out, 2, pending);
  ASSERT_EQ(first.size(), 2u) << pending;
  EXPECT_EQ(seq_of(first[0]), 2u);
  EXPECT_EQ(seq_of(first[1]), 3u);
  EXPECT_EQ(first[0].find(' '), std::string::npos) << "compact: " << first[0];
  append_from_another_process(2);
  auto next = read_lines(follow.out, 2, pending);
  ASSERT_EQ(next.size(), 2u) << pending;
  EXPECT_EQ(seq_of(next[0]), 4u);
  EXPECT_EQ(seq_of(next[1]), 5u);
  append_from_another_process(1);
  auto last = read_lines(follow.out, 1, pending);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(seq_of(last[0]), 6u);
  // Later polls print nothing again.
  EXPECT_TRUE(read_lines(follow.out, 1, pending, std::chrono::seconds(1)).empty()) << pending;

  ::close(follow.out);
  append_from_another_process(1);  // the next write meets the closed pipe
  EXPECT_EQ(exit_code_within(follow.pid, std::chrono::seconds(30)), 0);
  EXPECT_EQ(testing::drain(follow.err), "");
}

TEST_F(EventsCommand, FollowWithAnEmptySelectionStartsAtTheEndOfTheLog) {
  for (int i = 0; i < 3; ++i) log("MicMuted");
  Running follow = home.start({"events", "--follow", "--event-type", "meeting.ready"});
  ASSERT_GT(follow.pid, 0);
  std::string pending;
  EXPECT_TRUE(read_lines(follow.out, 1, pending, std::chrono::seconds(1)).empty()) << pending;
  append_from_another_process(1);
  append_from_another_process(1, events::MeetingReady{"/m/standup.md", "standup", "Standup", false});
  auto lines = read_lines(follow.out, 1, pending);
  ASSERT_EQ(lines.size(), 1u) << pending;
  EXPECT_EQ(seq_of(lines[0]), 5u);
  EXPECT_EQ(nlohmann::json::parse(lines[0])["event_type"], "meeting.ready");
  ::kill(follow.pid, SIGTERM);
  (void)follow.finish();
}

TEST_F(EventsCommand, FollowFromCursorPrintsTheLimitAtOnceThenTheRestFiltered) {
  for (int i = 0; i < 3; ++i) log("meeting.ready");
  for (int i = 0; i < 3; ++i) log("MicMuted");
  log("meeting.ready");
  Running follow = home.start({"events", "--follow", "--since-seq", "1", "--limit", "1", "--event-type", "meeting.ready"});
  ASSERT_GT(follow.pid, 0);
  std::string pending;
  auto lines = read_lines(follow.out, 3, pending);
  ASSERT_EQ(lines.size(), 3u) << pending;
  EXPECT_EQ(seq_of(lines[0]), 2u);
  EXPECT_EQ(seq_of(lines[1]), 3u);
  EXPECT_EQ(seq_of(lines[2]), 7u);
  append_from_another_process(1);  // another type: not printed
  EXPECT_TRUE(read_lines(follow.out, 1, pending, std::chrono::seconds(1)).empty()) << pending;
  ::kill(follow.pid, SIGTERM);
  (void)follow.finish();
}

}  // namespace
}  // namespace orvane::cli_app
