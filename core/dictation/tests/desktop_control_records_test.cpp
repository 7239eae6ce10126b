#include <unistd.h>

#include <gtest/gtest.h>

#include "orvane/base/data_files.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/util/file_lock.hpp"
#include "orvane/dictation/desktop_control.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::dictation::desktop_control {
namespace {

using namespace std::chrono_literals;
using test_support::ScopedEnv;
using test_support::TempDir;

std::string request_with(std::string_view id, std::string_view action) {
  return R"({"id":)" + std::string(id) + R"(,"created_at":"2025-03-04T09:15:27+01:00","action":)" +
         std::string(action) + "}";
}

template <class Parse>
std::string outcome(Parse parse, std::string_view text) {
  auto r = parse(text);
  return r ? "read" : r.error().message;
}

TEST(DesktopControlRequestRecord, ReaderCases) {
  const std::string start = R"({"type":"start-recording","mode":"meeting"})";
  const std::pair<std::string, std::string> cases[] = {
      {request_with(R"("req-1_A")", start), "read"},
      {request_with(R"("r")", R"({"mode":"dictation","title":null,"type":"start-recording","x":1})"), "read"},
      {request_with(R"("r")", R"(["start-recording","quick-thought","room"])"), "read"},
      {request_with(R"("r")", R"({"type":"stop-recording"})"), "unknown variant `stop-recording`, expected `start-recording`"},
      {request_with(R"("r")", R"({"type":"Start-Recording","mode":"meeting"})"),
       "unknown variant `Start-Recording`, expected `start-recording`"},
      {request_with(R"("r")", R"({"type":true,"mode":"meeting"})"), "invalid type: boolean `true`, expected variant identifier"},
      {request_with(R"("r")", R"({"mode":"meeting"})"), "missing field `type`"},
      {request_with(R"("r")", R"({"type":"start-recording"})"), "missing field `mode`"},
      {request_with(R"("r")", R"({"type":"start-recording","mode":"podcast"})"),
       "unknown variant `podcast`, expected one of `meeting`, `quick-thought`, `dictation`, `live-transcript`"},
      {request_with(R"("r")", R"({"type":"start-recording","mode":"meeting","allow_degraded":"yes"})"),
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"id":"r","action":{"type":"start-recording","mode":"meeting"}})", "missing field `created_at`"},
      {request_with(R"("../x")", start),
       "invalid value: string \"../x\", expected a request id of 1 to 64 ASCII letters, digits, '_' or '-'"},
      {request_with(R"("/tmp/x")", start),
       "invalid value: string \"/tmp/x\", expected a request id of 1 to 64 ASCII letters, digits, '_' or '-'"},
      {request_with(R"("")", start),
       "invalid value: string \"\", expected a request id of 1 to 64 ASCII letters, digits, '_' or '-'"},
      {request_with("\"" + std::string(65, 'a') + "\"", start),
       "invalid value: string \"" + std::string(65, 'a') +
           "\", expected a request id of 1 to 64 ASCII letters, digits, '_' or '-'"},
      {request_with("\"" + std::string(64, 'a') + "\"", start), "read"},
      {R"(["r","2025-03-04T09:15:27Z",{"type":"start-recording","mode":"meeting"}])", "read"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(outcome(parse_request, text), want) << text;
}

TEST(DesktopControlRequestRecord, RoundTripAndResponsePath) {
  test_support::ScopedTz tz("CET-1");
  auto request = parse_request(request_with(
      R"("r-9")", R"({"type":"start-recording","mode":"live-transcript","intent":"call","title":"Standup",)"
                  R"("allow_degraded":true,"language":"de"})"));
  ASSERT_TRUE(request) << request.error().text();
  EXPECT_EQ(request->action.intent, "call");
  EXPECT_TRUE(request->action.allow_degraded);
  EXPECT_EQ(parse_request(request_text(*request)), request);

  TempDir dir;
  ScopedEnv data("ORVANE_DATA_DIR", dir.path().string());
  EXPECT_EQ(response_path("r-9"), dir / "desktop-control" / "responses" / "r-9.json");
  EXPECT_EQ(response_path("../r-9"), std::nullopt);
  EXPECT_EQ(response_path("a/b"), std::nullopt);
  EXPECT_EQ(response_path(".."), std::nullopt);
}

TEST(DesktopAppStatusRecord, ReaderCasesAndOwnership) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"pid":4242,"updated_at":"2025-03-04T09:15:27+01:00","platform":"linux"})", "read"},
      {R"({"pid":-4242,"updated_at":"2025-03-04T09:15:27+01:00","platform":"linux"})",
       "invalid value: integer `-4242`, expected u32"},
      {R"({"pid":"4242","updated_at":"2025-03-04T09:15:27+01:00","platform":"linux"})",
       "invalid type: string \"4242\", expected u32"},
      {R"({"pid":4242,"updated_at":"2025-03-04T09:15:27+01:00"})", "missing field `platform`"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(outcome(parse_desktop_app_status, text), want) << text;

  TempDir dir;
  ScopedEnv data("ORVANE_DATA_DIR", dir.path().string());
  EXPECT_FALSE(read_desktop_app_status());
  const auto now = base::timefmt::Clock::now();
  const auto self = static_cast<std::uint32_t>(::getpid());
  std::filesystem::create_directories(control_dir());
  DesktopAppStatus status{self, base::timefmt::to_local(now), "linux"};
  test_support::write_text(desktop_app_status_path(), desktop_app_status_text(status));
  EXPECT_EQ(read_desktop_app_status(), status);
  // The program runs while it holds its instance lock, whatever its heartbeat says.
  EXPECT_FALSE(desktop_app_owns_pid(self, now));
  auto running = base::util::FileLock::take(base::data_dir() / base::data_files::desktop_instance_lock, 0ms);
  ASSERT_TRUE(running) << running.error().text();
  EXPECT_TRUE(desktop_app_owns_pid(self, now + 10s));
  EXPECT_FALSE(desktop_app_owns_pid(self, now + 11s));
  EXPECT_FALSE(desktop_app_owns_pid(self + 1, now));

  // The pid is the program's own numbering (1 in a pid namespace of its own); 0 names
  // nobody, not even a claim that has not written its pid yet.
  for (const auto [pid, owns] : {std::pair{0u, false}, std::pair{1u, true}, std::pair{4294967295u, true}}) {
    status.pid = pid;
    test_support::write_text(desktop_app_status_path(), desktop_app_status_text(status));
    EXPECT_EQ(desktop_app_owns_pid(pid, now), owns) << pid;
  }
  test_support::write_text(desktop_app_status_path(), R"({"pid":4242})");
  EXPECT_FALSE(read_desktop_app_status());
}

}  // namespace
}  // namespace orvane::dictation::desktop_control
