// `setup`'s model downloads against a loopback hub that sends exactly what each case
// needs: what lands under the final name, that no temporary is left, the message in
// the command's words.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "loopback_hub.hpp"
#include "commands/download.hpp"
#include "program.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::cli_app {
namespace {

namespace fs = std::filesystem;
using test_support::LoopbackHub;
using testing::response;

using testing::slurp;

// What a download leaves in its folder besides the lock: the names, sorted.
std::vector<std::string> left_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename() != ".orvane-model-setup.lock") names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct Served {
  std::string name;
  std::string reply;  // the whole response
  std::optional<std::string> sha1;
  bool saved = false;
  std::string message;  // part of the error when not saved
};

TEST(Download, WhatReachesTheFinalName) {
  const std::string body(1000, 'a');
  const std::string sha1_of_body = "291e9a6c66994949b57ba5e650361e98fc36b1ba";
  const std::vector<Served> cases = {
      {"declared and sent alike", response("200 OK", "Content-Length: 1000\r\n", body), std::nullopt, true, ""},
      {"one byte more than declared", response("200 OK", "Content-Length: 1000\r\n", body + "b"), std::nullopt, false,
       "sent more than the 1000 bytes it declared. Nothing was saved."},
      {"no declaration", response("200 OK", "", body), std::nullopt, true, ""},
      {"plus sign declaration", response("200 OK", "Content-Length: +999\r\n", body), std::nullopt, false,
       "sent more than the 999 bytes it declared"},
      {"unusable declaration", response("200 OK", "Content-Length: 12a4\r\n", body), std::nullopt, true, ""},
      {"error status", response("404 Not Found", "Content-Length: 0\r\n", ""), std::nullopt, false,
       "download failed: "},
      {"redirect to a file", response("302 Found", "Location: file:///etc/passwd\r\nContent-Length: 0\r\n", ""),
       std::nullopt, false, "download failed: "},
      {"digest matches", response("200 OK", "Content-Length: 1000\r\n", body), sha1_of_body, true, ""},
      {"digest differs", response("200 OK", "Content-Length: 1000\r\n", body), std::string(40, '0'), false,
       "does not match its published SHA-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    orvane::test_support::TempDir dir;
    const fs::path dest = dir / "ggml-tiny.bin";
    std::ofstream(dest) << "old";
    LoopbackHub hub([&](int fd, const std::string&) { test_support::send_all(fd, c.reply); });
    auto lock = lock_models(dir.path());
    ASSERT_TRUE(lock);
    auto result = download_model_file(*lock, hub.url("/ggml-tiny.bin"), "ggml-tiny.bin", c.sha1);
    EXPECT_EQ(left_in(dir.path()), std::vector<std::string>{"ggml-tiny.bin"}) << "no temporary is left";
    if (c.saved) {
      ASSERT_TRUE(result) << result.error().report();
      EXPECT_EQ(slurp(dest), body);
      EXPECT_EQ(fs::status(dest).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    } else {
      ASSERT_FALSE(result);
      EXPECT_NE(result.error().message().find(c.message), std::string::npos) << result.error().message();
      EXPECT_EQ(slurp(dest), "old") << "a failed download never replaces what was there";
    }
  }
}

// `setup` on a terminal: the bytes come in on one redrawn line, which is erased before
// the command's next line (here the refusal of a body whose digest is not the model's).
TEST(Download, OnATerminalTheBytesShowOnOneLine) {
  const std::string body(3 << 20, 'a');
  LoopbackHub hub([&](int fd, const std::string&) {
    test_support::send_all(fd, response("200 OK", "Content-Length: " + std::to_string(body.size()) + "\r\n", body));
  });
  testing::Home home;
  home.write_config("[transcription]\nmodel_path = \"" + (home.root() / "models").string() + "\"\n");
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  testing::Running running = home.start({"setup", "--model", "tiny"}, {{"ORVANE_MODEL_HUB_URL", hub.base()}, {"TERM", "xterm"}},
                                        std::nullopt, false, -1, slave);
  ::close(slave);
  const std::string seen = testing::read_terminal(master);
  EXPECT_EQ(running.finish().code(), 1) << seen;
  EXPECT_NE(seen.find("\r  Downloading  0:00 elapsed"), std::string::npos) << seen;
  // The first block's percent at once, with the bytes of the declared length.
  const auto drawn = seen.find("%  0/3 MB  0:");
  ASSERT_NE(drawn, std::string::npos) << seen;
  const auto error = seen.find("Error: downloaded file from ");
  ASSERT_NE(error, std::string::npos) << seen;
  EXPECT_LT(drawn, error);
  EXPECT_EQ(seen[error - 1], '\r') << "the line was erased first: " << seen;
  EXPECT_NE(seen.find("does not match its published SHA-1"), std::string::npos) << seen;
}

TEST(Download, RedirectWithinTheWebIsFollowed) {
  LoopbackHub hub([](int fd, const std::string& request) {
    if (request.starts_with("GET /old "))
      test_support::send_all(fd, response("302 Found", "Location: /new\r\nContent-Length: 0\r\n", ""));
    else
      test_support::send_all(fd, response("200 OK", "Content-Length: 2\r\n", "ok"));
  });
  orvane::test_support::TempDir dir;
  auto lock = lock_models(dir.path());
  ASSERT_TRUE(lock);
  ASSERT_TRUE(download_model_file(*lock, hub.url("/old"), "m.bin"));
  EXPECT_EQ(slurp(dir / "m.bin"), "ok");
}

TEST(Download, AStalledTransferEnds) {
  LoopbackHub hub([](int fd, const std::string&) {
    test_support::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\nabc");
    std::this_thread::sleep_for(std::chrono::seconds(3));
  });
  orvane::test_support::TempDir dir;
  DownloadLimits limits;
  limits.stall = std::chrono::seconds(1);
  auto lock = lock_models(dir.path());
  ASSERT_TRUE(lock);
  const auto started = std::chrono::steady_clock::now();
  auto result = download_model_file(*lock, hub.url("/m.bin"), "m.bin", std::nullopt, limits);
  ASSERT_FALSE(result);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_NE(result.error().message().find("download failed: "), std::string::npos);
  EXPECT_EQ(left_in(dir.path()), std::vector<std::string>{});
}

TEST(Download, AServerThatNeverAnswersIsGivenUp) {
  LoopbackHub hub([](int, const std::string&) { std::this_thread::sleep_for(std::chrono::seconds(3)); });
  orvane::test_support::TempDir dir;
  DownloadLimits limits;
  limits.response_head = std::chrono::seconds(1);
  auto lock = lock_models(dir.path());
  ASSERT_TRUE(lock);
  auto result = download_model_file(*lock, hub.url("/m.bin"), "m.bin", std::nullopt, limits);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message().find("no response within 1 seconds"), std::string::npos)
      << result.error().message();
}

}  // namespace
}  // namespace orvane::cli_app
