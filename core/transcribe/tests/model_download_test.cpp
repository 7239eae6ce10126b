// The model downloader against a loopback hub that sends exactly what each case needs
// (a short body, a lying declaration, a stall): what reaches the final name, that no
// temporary is ever left, and the lock a second download waits on.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "orvane/transcribe/model_download.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/loopback_hub.hpp"

namespace orvane::transcribe::speech_models {
namespace {

namespace fs = std::filesystem;
using orvane::test_support::LoopbackHub;
using orvane::test_support::read_text;
using orvane::test_support::response;
using orvane::test_support::send_all;
using orvane::test_support::TempDir;
using orvane::test_support::write_text;

TEST(ContentLength, OnlyPlainDecimalCounts) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> expected;
  } cases[] = {{"1000", 1000},
               {"+1234", 1234},
               {"12a4", std::nullopt},
               {"-5", std::nullopt},
               {"+", std::nullopt},
               {"", std::nullopt},
               {"18446744073709551616", std::nullopt},
               {"18446744073709551615", UINT64_MAX},
               {"12 4", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parse_content_length(c.text), c.expected) << c.text;
}

// The names in a models folder besides its lock, sorted.
std::vector<std::string> left_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename() != ".orvane-model-setup.lock") names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Holds a responder until the download has returned, so a stalled or silent server
// never outlives its case.
std::atomic<bool> released{false};
void hold() {
  for (int i = 0; i < 1000 && !released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST(ModelDownload, WhatReachesTheFinalName) {
  const std::string body(1000, 'a');
  const Digest sha256{DigestKind::Sha256, "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"};
  const Digest sha1{DigestKind::Sha1, "291e9a6c66994949b57ba5e650361e98fc36b1ba"};
  const auto reply = [](std::string status, std::string headers, std::string sent) {
    return [=](int fd, const std::string&) { send_all(fd, response(status, headers, sent)); };
  };
  const auto ok = [&](std::string headers, std::string sent) { return reply("200 OK", headers, sent); };
  DownloadLimits quick;
  quick.stall = std::chrono::seconds(1);
  quick.response_head = std::chrono::seconds(1);
  struct Case {
    std::string name;
    orvane::test_support::Responder respond;
    std::optional<std::uint64_t> size_bytes;
    std::optional<Digest> digest;
    std::optional<std::string> saved;  // what the final name holds; none: the download fails
    std::string error;                 // the failure's text starts so (the client names its own failures)
  };
  const Case cases[] = {
      {"published size and SHA-256", ok("Content-Length: 1000\r\n", body), 1000, sha256, body, ""},
      {"a SHA-1 digest is checked as SHA-1", ok("", body), std::nullopt, sha1, body, ""},
      {"a short body without a published size is the caller's to judge", ok("Content-Length: 1000\r\n", "aaa"),
       std::nullopt, std::nullopt, "aaa", ""},
      {"wrong SHA-256", ok("", std::string(1000, 'b')), 1000, sha256, std::nullopt,
       "the downloaded file does not match the published checksum"},
      {"wrong SHA-1", ok("", std::string(1000, 'b')), std::nullopt, sha1, std::nullopt,
       "the downloaded file does not match the published checksum"},
      {"truncated body", ok("Content-Length: 1000\r\n", body.substr(0, 600)), 1000, sha256, std::nullopt,
       "the download stopped at 0 of 0 MB"},
      {"longer than published", ok("", body + "b"), 1000, sha256, std::nullopt,
       "the download is larger than the published 1000 bytes"},
      {"longer than declared", ok("Content-Length: 999\r\n", body), std::nullopt, std::nullopt, std::nullopt,
       "download aborted: http://127.0.0.1:"},
      {"error status", reply("404 Not Found", "Content-Length: 0\r\n", ""), std::nullopt, std::nullopt, std::nullopt,
       ""},
      {"redirect within the web",
       [&](int fd, const std::string& request) {
         if (request.starts_with("GET /m.bin "))
           send_all(fd, response("302 Found", "Location: /elsewhere/m.bin\r\nContent-Length: 0\r\n", ""));
         else
           send_all(fd, response("200 OK", "Content-Length: 1000\r\n", body));
       },
       1000, sha256, body, ""},
      {"redirect to a file", reply("302 Found", "Location: file:///etc/passwd\r\nContent-Length: 0\r\n", ""),
       std::nullopt, std::nullopt, std::nullopt, ""},
      {"endless redirects",
       [](int fd, const std::string&) {
         send_all(fd, response("302 Found", "Location: /m.bin\r\nContent-Length: 0\r\n", ""));
       },
       std::nullopt, std::nullopt, std::nullopt, ""},
      {"a stall",
       [](int fd, const std::string&) {
         send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\nabc");
         hold();
       },
       std::nullopt, std::nullopt, std::nullopt, "Timeout was reached"},
      {"no response", [](int, const std::string&) { hold(); }, std::nullopt, std::nullopt, std::nullopt,
       "the server sent no response within 1 seconds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_text(dir / "m.bin", "old");
    released = false;
    LoopbackHub hub(c.respond);
    auto lock = ModelsLock::acquire(dir.path());
    ASSERT_TRUE(lock);
    auto result = download_model(*lock, ModelDownload{hub.url("/m.bin"), "m.bin", c.size_bytes, c.digest, quick}, {});
    released = true;
    EXPECT_EQ(left_in(dir.path()), std::vector<std::string>{"m.bin"}) << "no temporary is ever left";
    if (c.saved) {
      ASSERT_TRUE(result) << result.error().text();
      EXPECT_EQ(*result, dir / "m.bin");
      EXPECT_EQ(read_text(dir / "m.bin"), *c.saved);
      EXPECT_EQ(orvane::test_support::mode_of(dir / "m.bin") & 0777, 0600u);
    } else {
      ASSERT_FALSE(result);
      EXPECT_TRUE(result.error().text().starts_with(c.error)) << result.error().text();
      EXPECT_EQ(read_text(dir / "m.bin"), "old") << "a failed download never replaces what was there";
    }
  }
}

// The rules a caller may add for a source that publishes no length or digest: an
// accepted size, no pages, every redirect hop asked about, a final name that may stand.
TEST(ModelDownload, TheRulesACallerAdds) {
  const std::string body(1000, 'a');
  const auto ok = [](std::string headers, std::string sent) {
    return [=](int fd, const std::string&) { send_all(fd, response("200 OK", headers, sent)); };
  };
  // "/hop/N" sends to "/hop/N+1" up to `last`, which serves the body.
  const auto chain = [&](int last, std::string next_host = "") {
    return [=](int fd, const std::string& request) {
      const int at = std::atoi(request.c_str() + std::string_view("GET /hop/").size());
      if (at < last)
        send_all(fd, response("302 Found",
                              fmt::format("Location: {}/hop/{}\r\nContent-Length: 0\r\n", next_host, at + 1), ""));
      else
        send_all(fd, response("200 OK", "", body));
    };
  };
  struct Case {
    std::string name;
    orvane::test_support::Responder respond;
    std::function<void(ModelDownload&)> rules;
    std::optional<std::string> saved;  // what the final name holds; none: the download fails
    std::string error;
  };
  const auto range = [](ModelDownload& r) { r.accepted = SizeRange{500, 2000}; };
  const auto pages = [](ModelDownload& r) { r.refuse_pages = true; };
  const auto hops = [](ModelDownload& r) {
    r.limits.max_redirects = 5;
    r.limits.allow_redirect = [](std::string_view url) { return url.starts_with("http://127.0.0.1:"); };
  };
  const Case cases[] = {
      {"inside the range without a declaration", ok("", body), range, body, ""},
      {"a declaration below the range", ok("Content-Length: 499\r\n", std::string(499, 'a')), range, std::nullopt,
       "the server declared 499 bytes, outside the accepted size"},
      {"a declaration above the range", ok("Content-Length: 2001\r\n", ""), range, std::nullopt,
       "the server declared 2001 bytes, outside the accepted size"},
      {"an undeclared body below the range", ok("", "aaa"), range, std::nullopt, "the download stopped at"},
      {"short of its declaration", ok("Content-Length: 1000\r\n", body.substr(0, 600)), range, std::nullopt,
       "the download stopped at"},
      {"an undeclared body past the range", ok("", std::string(2001, 'a')), range, std::nullopt, "download aborted"},
      {"bytes", ok("Content-Type: application/octet-stream\r\n", body), pages, body, ""},
      {"a page with a charset", ok("Content-Type: text/html; charset=utf-8\r\n", body), pages, std::nullopt,
       "the server sent a page (text/html; charset=utf-8), not the file"},
      {"a problem report", ok("Content-Type: application/problem+json\r\n", body), pages, std::nullopt,
       "the server sent a page"},
      {"the case is exact", ok("Content-Type: Text/HTML\r\n", body), pages, body, ""},
      {"five hops", chain(5), hops, body, ""},
      {"a sixth hop is the answer", chain(6), hops, std::nullopt, "the server answered 302 Found"},
      {"a hop elsewhere is the answer", chain(1, "http://localhost:1"), hops, std::nullopt,
       "the server answered 302 Found"},
      {"a file that came meanwhile stands", ok("", body),
       [](ModelDownload& r) { r.keep_destination = [] { return true; }; }, "old", ""},
      {"a final name that cannot be checked", ok("", body),
       [](ModelDownload& r) {
         r.keep_destination = []() -> std::expected<bool, DownloadError> {
           return std::unexpected(DownloadError::Destination{"linked"});
         };
       },
       std::nullopt, "linked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_text(dir / "m.bin", "old");
    LoopbackHub hub(c.respond);
    auto lock = ModelsLock::acquire(dir.path());
    ASSERT_TRUE(lock);
    ModelDownload request{hub.url("/hop/0"), "m.bin", std::nullopt, std::nullopt, {}};
    c.rules(request);
    auto result = download_model(*lock, request, {});
    EXPECT_EQ(left_in(dir.path()), std::vector<std::string>{"m.bin"}) << "no temporary is ever left";
    if (c.saved) {
      ASSERT_TRUE(result) << result.error().text();
      EXPECT_EQ(read_text(dir / "m.bin"), *c.saved);
    } else {
      ASSERT_FALSE(result);
      EXPECT_TRUE(result.error().text().starts_with(c.error)) << result.error().text();
      EXPECT_EQ(read_text(dir / "m.bin"), "old");
    }
  }
}

TEST(ModelsLock, ASecondDownloadWaitsOnTheLockAndTheLockIsOwnerOnly) {
  TempDir dir;
  LoopbackHub hub([](int fd, const std::string&) { send_all(fd, response("200 OK", "", "model")); });
  auto first = ModelsLock::acquire(dir.path());
  ASSERT_TRUE(first);
  EXPECT_EQ(orvane::test_support::mode_of(dir / ".orvane-model-setup.lock") & 0777, 0600u);
  std::atomic<bool> second_held{false};
  std::expected<fs::path, DownloadError> second_result = std::unexpected(DownloadError::ClientUnavailable{});
  std::thread second([&] {
    auto lock = ModelsLock::acquire(dir.path());
    if (!lock) return;
    second_held = true;
    second_result =
        download_model(*lock, ModelDownload{hub.url("/m.bin"), "m.bin", std::nullopt, std::nullopt, {}}, {});
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(second_held) << "the second download waits while the first holds the lock";
  EXPECT_EQ(hub.requests(), 0);
  { auto released_lock = std::move(*first); }
  second.join();
  EXPECT_TRUE(second_held);
  ASSERT_TRUE(second_result) << second_result.error().text();
  EXPECT_EQ(read_text(dir / "m.bin"), "model");
}

}  // namespace
}  // namespace orvane::transcribe::speech_models
