// The line protocol: compact JSON with "/" escaped, whole lines, unserializable events
// dropped, and a closed reader reported once.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "events.hpp"

namespace orvane::sysrec {
namespace {

TEST(SysrecProtocol, SlashesAreEscapedAndRoundTrip) {
  Event event;
  event["event"] = "mov_finalized";
  event["path"] = "/tmp/rec/call.mov";
  const auto text = event_text(event);
  EXPECT_EQ(text, R"({"event":"mov_finalized","path":"\/tmp\/rec\/call.mov"})");
  EXPECT_EQ(nlohmann::json::parse(text)["path"], "/tmp/rec/call.mov");
}

TEST(SysrecProtocol, InvalidTextIsDroppedNotWritten) {
  Event event;
  event["event"] = "microphone_selected";
  event["name"] = std::string("bad \xff name");
  EXPECT_EQ(event_text(event), "");

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EventWriter writer(fds[1]);
  writer.emit(event);
  writer.emit_ready();
  ::close(fds[1]);
  char buffer[64] = {};
  const auto n = ::read(fds[0], buffer, sizeof buffer);
  ::close(fds[0]);
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), "ready\n");
}

TEST(SysrecProtocol, ClosedReaderIsReportedOnce) {
  ::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  EventWriter writer(fds[1]);
  std::atomic<int> calls = 0;
  writer.set_on_reader_gone([&] { ++calls; });
  Event event;
  event["event"] = "health";
  writer.emit(event);
  writer.emit(event);
  writer.emit_ready();
  ::close(fds[1]);
  EXPECT_EQ(calls, 1);
}

TEST(SysrecProtocol, TimesAndRounding) {
  const auto at = observed_at_now();
  ASSERT_EQ(at.size(), 20u);
  EXPECT_EQ(at[10], 'T');
  EXPECT_EQ(at.back(), 'Z');
  EXPECT_EQ(whole_ms(1.9999), 1999);
  EXPECT_EQ(whole_ms(0.0009), 0);
  EXPECT_EQ(round_away(2.5), 3u);
  EXPECT_EQ(round_away(2.4999), 2u);
}

}  // namespace
}  // namespace orvane::sysrec
