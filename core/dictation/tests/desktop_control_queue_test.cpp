#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "orvane/base/data_files.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/util/file_lock.hpp"
#include "orvane/dictation/desktop_control.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::dictation::desktop_control {
namespace desktop_control_queue_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ScopedEnv;
using test_support::TempDir;

std::string request(std::string_view id, std::string_view created_at = "2025-03-04T09:15:27+01:00",
                    std::string_view action = R"({"type":"start-recording","mode":"meeting"})") {
  return R"({"id":")" + std::string(id) + R"(","created_at":")" + std::string(created_at) + R"(","action":)" +
         std::string(action) + "}";
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) names.insert(entry.path().filename().string());
  return names;
}

class DesktopControlQueue : public ::testing::Test {
 protected:
  TempDir home;
  ScopedEnv data{"ORVANE_DATA_DIR", home.path().string()};

  fs::path drop(const std::string& name, const std::string& text) {
    fs::create_directories(requests_dir());
    test_support::write_text(requests_dir() / name, text);
    return requests_dir() / name;
  }
};

TEST_F(DesktopControlQueue, ClaimsOnlyJsonFilesOldestFirst) {
  EXPECT_TRUE(claim_pending_requests("4242").empty());  // no folder

  drop("b-first.json", request("first", "2025-03-04T09:15:27+01:00"));
  drop("a-second.json", request("second", "2025-03-04T08:16:27Z"));
  for (const char* name : {"x.JSON", ".json", "x.json.tmp", "x.claimed-123"}) drop(name, request("never"));

  const auto claimed = claim_pending_requests("4242");
  ASSERT_EQ(claimed.size(), 2u);
  EXPECT_EQ(claimed[0].request.id, "first");
  EXPECT_EQ(claimed[1].request.id, "second");
  EXPECT_EQ(claimed[0].path, requests_dir() / "b-first.claimed-4242");
  EXPECT_EQ(names_in(requests_dir()), (std::set<std::string>{"x.JSON", ".json", "x.json.tmp", "x.claimed-123",
                                                              "a-second.claimed-4242", "b-first.claimed-4242"}));
  // A claimed file is never claimed again.
  EXPECT_TRUE(claim_pending_requests("4242").empty());

  ASSERT_TRUE(finish_claimed_request(claimed[0].path));
  EXPECT_FALSE(fs::exists(claimed[0].path));
  EXPECT_TRUE(finish_claimed_request(claimed[0].path));  // already gone
  EXPECT_FALSE(finish_claimed_request(home.path() / "x.claimed-123"));
}

// Requests come from other programs: whatever is not a small regular file holding a
// well-formed request is removed unanswered, and nothing behind a link is touched.
TEST_F(DesktopControlQueue, MalformedFifosAndLinksAreRemovedUnanswered) {
  const struct {
    const char* name;
    std::string text;
  } malformed[] = {
      {"not-json.json", "hello"},
      {"no-action.json", R"({"id":"a","created_at":"2025-03-04T09:15:27Z"})"},
      {"stop.json", request("s", "2025-03-04T09:15:27Z", R"({"type":"stop-recording"})")},
      {"mode.json", request("m", "2025-03-04T09:15:27Z", R"({"type":"start-recording","mode":"podcast"})")},
      {"dotdot.json", request("../x")},
      {"absolute.json", request("/tmp/x")},
      {"large.json", request("big", "2025-03-04T09:15:27Z",
                             R"({"type":"start-recording","mode":"meeting","title":")" +
                                 std::string(request_file_limit, 'a') + "\"}")},
  };
  for (const auto& m : malformed) drop(m.name, m.text);
  ASSERT_EQ(::mkfifo((requests_dir() / "fifo.json").c_str(), 0600), 0);
  const fs::path target = home.path() / "target.json";
  test_support::write_text(target, request("linked"));
  fs::create_symlink(target, requests_dir() / "link.json");
  drop("good.json", request("good"));

  const auto claimed = claim_pending_requests("7");
  ASSERT_EQ(claimed.size(), 1u);
  EXPECT_EQ(claimed[0].request.id, "good");
  EXPECT_EQ(names_in(requests_dir()), (std::set<std::string>{"good.claimed-7"}));
  EXPECT_EQ(test_support::read_text(target), request("linked"));
  EXPECT_TRUE(names_in(responses_dir()).empty());
}

TEST_F(DesktopControlQueue, TwoClaimersNeverClaimOneRequestTwice) {
  constexpr int requests = 200;
  for (int i = 0; i < requests; ++i) drop("r" + std::to_string(i) + ".json", request("r" + std::to_string(i)));

  std::atomic<bool> go{false};
  std::vector<std::vector<ClaimedDesktopControlRequest>> got(4);
  std::vector<std::thread> claimers;
  for (int t = 0; t < 4; ++t)
    claimers.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (int pass = 0; pass < 3; ++pass) {
        auto some = claim_pending_requests(std::to_string(1000 + t));
        got[t].insert(got[t].end(), some.begin(), some.end());
      }
    });
  go = true;
  for (auto& c : claimers) c.join();

  std::multiset<std::string> ids;
  for (const auto& list : got)
    for (const auto& c : list) ids.insert(c.request.id);
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(requests));
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), static_cast<std::size_t>(requests));
}

TEST_F(DesktopControlQueue, ResponsesAreOwnerOnlyAndRenamedIntoPlace) {
  fs::create_directories(responses_dir());
  // A stale temporary (here a link out of the folder) is replaced, never followed.
  const fs::path outside = home.path() / "outside";
  test_support::write_text(outside, "keep");
  fs::create_symlink(outside, responses_dir() / "abc.json.tmp");

  const DesktopControlResponse response{"abc", base::timefmt::DateTime{2025, 3, 4, 9, 15, 27, 500'000'000, 3600},
                                        true, "Recording started."};
  ASSERT_TRUE(write_response(response));
  const fs::path path = responses_dir() / "abc.json";
  EXPECT_EQ(test_support::read_text(path), "{\n  \"id\": \"abc\",\n  \"handled_at\": \"2025-03-04T09:15:27.500+01:00\",\n"
                                      "  \"accepted\": true,\n  \"detail\": \"Recording started.\"\n}");
  EXPECT_EQ(names_in(responses_dir()), (std::set<std::string>{"abc.json"}));
  EXPECT_EQ(test_support::read_text(outside), "keep");
  EXPECT_EQ(test_support::mode_of(path), 0600u);
  EXPECT_EQ(test_support::mode_of(responses_dir()), 0700u);
  EXPECT_EQ(test_support::mode_of(requests_dir()), 0700u);

  auto refused = write_response({"../x", {}, false, ""});
  EXPECT_FALSE(refused);
  EXPECT_FALSE(fs::exists(control_dir() / "x.json"));
}

TEST_F(DesktopControlQueue, HeartbeatIsFreshForTenSecondsExactly) {
  const auto at = base::timefmt::Clock::now();
  ASSERT_TRUE(write_desktop_app_status(current_desktop_app_status(at)));
  EXPECT_EQ(test_support::mode_of(desktop_app_status_path()), 0600u);
  const auto status = read_desktop_app_status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->platform, "linux");
  EXPECT_EQ(status->pid, test_support::own_pid());

  // The stamp keeps its nanoseconds, so the window is measured from the instant written.
  const auto stamped = base::timefmt::to_time_point(status->updated_at);
  EXPECT_FALSE(desktop_app_owns_pid(test_support::own_pid(), stamped)) << "the program is not running";
  auto running = base::util::FileLock::take(base::data_dir() / base::data_files::desktop_instance_lock, 0ms);
  ASSERT_TRUE(running) << running.error().text();
  EXPECT_TRUE(desktop_app_owns_pid(test_support::own_pid(), stamped + 10s));
  EXPECT_FALSE(desktop_app_owns_pid(test_support::own_pid(), stamped + 10001ms));
  EXPECT_TRUE(desktop_app_owns_pid(test_support::own_pid(), stamped - 1h));  // from the future
  EXPECT_FALSE(desktop_app_owns_pid(test_support::own_pid() + 1, stamped));

  test_support::write_text(desktop_app_status_path(), "{not json");
  EXPECT_FALSE(desktop_app_owns_pid(test_support::own_pid(), stamped));
}

// Each file the queue publishes (the heartbeat, an answer, a request) is written as what
// stands at its name: a folder or a link Pellum never made there is set aside whole, the
// file the link led to keeps its bytes, and the write lands as with nothing there.
TEST_F(DesktopControlQueue, WhatStandsWhereAFileIsPublishedIsSetAside) {
  const DesktopControlRequest asked{"cli-2", base::timefmt::DateTime{2025, 3, 4, 9, 15, 27, 0, 3600}, {}};
  const struct {
    std::string what;
    std::function<fs::path()> place;
    std::function<bool()> publish;
  } writers[] = {
      {"the heartbeat", [] { return desktop_app_status_path(); },
       [] { return write_desktop_app_status(current_desktop_app_status()).has_value(); }},
      {"an answer", [] { return *response_path("cli-2"); },
       [] { return write_response({"cli-2", base::timefmt::DateTime{2025, 3, 4, 9, 15, 30, 0, 3600}, true, "Ok."}).has_value(); }},
      {"a request", [] { return requests_dir() / "cli-2.json"; }, [&] { return submit_request(asked).has_value(); }},
  };
  const fs::path mine = home / "mine.txt";
  const struct {
    std::string what;
    std::function<void(const fs::path&)> lay;
    bool link = false;
  } standings[] = {
      {"a folder",
       [](const fs::path& at) {
         fs::create_directories(at / "inside");
         test_support::write_text(at / "inside" / "kept", "kept");
       }},
      {"a link to a file of the user's", [&](const fs::path& at) { fs::create_symlink(mine, at); }, true},
  };
  for (const auto& writer : writers)
    for (const auto& standing : standings) {
      SCOPED_TRACE(writer.what + ", " + standing.what);
      test_support::write_text(mine, "the user's");
      const fs::path at = writer.place();
      fs::create_directories(at.parent_path());
      standing.lay(at);
      ASSERT_TRUE(writer.publish());
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at)));
      EXPECT_EQ(test_support::read_text(mine), "the user's");
      std::size_t kept = 0;
      for (const auto& entry : fs::directory_iterator(at.parent_path()))
        if (entry.path().filename().string().starts_with(at.filename().string() + ".broken-")) {
          EXPECT_EQ(fs::is_symlink(fs::symlink_status(entry.path())), standing.link);
          fs::remove_all(entry.path());
          ++kept;
        }
      EXPECT_EQ(kept, 1u);
      fs::remove(at);
    }
}

// A producer's road: the request appears whole under its ".json" name, the app's
// answer is read once and removed, and only an unclaimed request can be taken back.
TEST_F(DesktopControlQueue, AProducerSubmitsTakesTheAnswerAndWithdrawsOnlyWhatIsUnclaimed) {
  DesktopControlRequest asked{"cli-1", base::timefmt::DateTime{2025, 3, 4, 9, 15, 27, 0, 3600},
                              {storage::RecordingMode::QuickThought, "room", "Standup", true, "de"}};
  ASSERT_TRUE(submit_request(asked));
  EXPECT_EQ(names_in(requests_dir()), (std::set<std::string>{"cli-1.json"}));
  EXPECT_EQ(test_support::mode_of(requests_dir() / "cli-1.json"), 0600u);
  EXPECT_TRUE(fs::is_directory(responses_dir()));
  ASSERT_TRUE(take_response("cli-1"));
  EXPECT_FALSE(*take_response("cli-1")) << "no answer yet";

  const auto claimed = claim_pending_requests("77");
  ASSERT_EQ(claimed.size(), 1u);
  EXPECT_EQ(claimed[0].request.id, asked.id);
  EXPECT_EQ(claimed[0].request.action, asked.action);
  EXPECT_FALSE(withdraw_request("cli-1")) << "a claimed request is the app's";

  ASSERT_TRUE(write_response({"cli-1", base::timefmt::DateTime{2025, 3, 4, 9, 15, 30, 0, 3600}, false, "Busy."}));
  const auto answer = take_response("cli-1");
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ((*answer)->detail, "Busy.");
  EXPECT_FALSE((*answer)->accepted);
  EXPECT_FALSE(fs::exists(responses_dir() / "cli-1.json")) << "an answer is read once";

  ASSERT_TRUE(submit_request({"cli-2", {}, {}}));
  EXPECT_TRUE(withdraw_request("cli-2"));
  EXPECT_TRUE(claim_pending_requests("77").empty());

  test_support::write_text(responses_dir() / "cli-3.json", "{not json");
  EXPECT_FALSE(take_response("cli-3")) << "an answer that does not read is an error";
  EXPECT_FALSE(fs::exists(responses_dir() / "cli-3.json"));
  EXPECT_FALSE(submit_request({"../x", {}, {}}));
  EXPECT_FALSE(take_response("../x"));
}

}  // namespace desktop_control_queue_test
}  // namespace orvane::dictation::desktop_control
