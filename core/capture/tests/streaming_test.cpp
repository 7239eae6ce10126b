// The streaming capture from the private server, and the mute with its sentinel and
// events.
#include "orvane/capture/streaming.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "orvane/events/log.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/pulse_server.hpp"

namespace orvane::capture::streaming {
namespace {

using namespace std::chrono_literals;
using Status = capture::Channel<capture::AudioChunk>::Status;

TEST(AudioStreamTest, DeliversNumberedChunksAndShowsGapsWhenTheConsumerLags) {
  test_support::PulseServer server;
  server.load_module({"module-sine-source", "source_name=tone", "rate=48000", "frequency=440"});
  auto stream = AudioStream::start(std::string("tone"));
  ASSERT_TRUE(stream) << stream.error().text();
  EXPECT_EQ(stream->device_name, "tone");
  capture::AudioChunk chunk;
  ASSERT_EQ(stream->receiver->receive(chunk, 3s), Status::Item);
  EXPECT_EQ(chunk.samples.size(), 1'600u);
  EXPECT_EQ(chunk.sequence, 0u);
  EXPECT_GT(chunk.rms, 0.1f);
  // Not reading for over 64 chunks (6.4 s) drops chunks; their numbers stay used.
  std::this_thread::sleep_for(7500ms);
  std::uint64_t last = chunk.sequence;
  bool gap = false;
  const auto until = std::chrono::steady_clock::now() + 3s;
  while (!gap && std::chrono::steady_clock::now() < until) {
    if (stream->receiver->receive(chunk, 200ms) != Status::Item) continue;
    if (chunk.sequence != last + 1) gap = true;
    last = chunk.sequence;
  }
  EXPECT_TRUE(gap) << "last " << last;
}

TEST(AudioStreamTest, AnUnknownDeviceFailsWithTheNotFoundText) {
  test_support::PulseServer server;
  auto stream = AudioStream::start(std::string("Yeti"));
  ASSERT_FALSE(stream);
  EXPECT_NE(stream.error().text().find("audio device 'Yeti' not found"), std::string::npos);
}

struct MuteFixture {
  test_support::TempDir home;
  test_support::ScopedEnv data{"ORVANE_DATA_DIR", (home / "data").string()};
  std::size_t events(std::string_view kind) const {
    std::error_code ec;
    if (!std::filesystem::exists(events::events_path(), ec)) return 0;
    const auto log = test_support::read_text(events::events_path());
    std::size_t n = 0;
    for (auto at = log.find(kind); at != std::string::npos; at = log.find(kind, at + 1)) ++n;
    return n;
  }
};

TEST(MicMute, SetTwiceAnnouncesOnceAndCreatesTheDataDirectory) {
  MuteFixture f;
  EXPECT_EQ(set_mic_muted_with_sentinel(true), true);
  EXPECT_EQ(set_mic_muted_with_sentinel(true), true);
  EXPECT_TRUE(mic_muted().load());
  EXPECT_EQ(test_support::read_text(f.home / "data/mic_mute"), "");
  EXPECT_EQ(f.events("\"MicMuted\""), 1u);
  EXPECT_EQ(set_mic_muted_with_sentinel(false), false);
  EXPECT_EQ(set_mic_muted_with_sentinel(false), false);
  EXPECT_EQ(f.events("\"MicUnmuted\""), 1u);
  EXPECT_FALSE(std::filesystem::exists(f.home / "data/mic_mute"));
}

// A mute the sentinel cannot say is no mute: it is an error, and this process's flag
// stays with what every other recording reads, so nobody is told the microphone is
// muted while a recording elsewhere records it.
TEST(MicMute, ASentinelThatCannotBeWrittenOrRemovedIsAnError) {
  MuteFixture f;
  // What Pellum never makes at the name (a folder here) is no mute: it is set aside, and
  // the mute is set as with nothing there.
  std::filesystem::create_directories(f.home / "data/mic_mute/in-the-way");
  refresh_mic_mute_from_sentinel();
  EXPECT_FALSE(mic_muted().load()) << "a folder at the sentinel's name";
  EXPECT_EQ(set_mic_muted_with_sentinel(true), true);
  EXPECT_EQ(f.events("\"MicMuted\""), 1u);
  std::size_t kept = 0;
  for (const auto& entry : std::filesystem::directory_iterator(f.home / "data"))
    if (entry.path().filename().string().starts_with("mic_mute.broken-")) ++kept;
  EXPECT_EQ(kept, 1u);
  test_support::write_text(f.home / "data/mic_mute", "");
  std::filesystem::permissions(f.home / "data", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  if (::geteuid() != 0) {
    ASSERT_FALSE(set_mic_muted_with_sentinel(false)) << "a sentinel that stays was reported removed";
    EXPECT_TRUE(mic_muted().load());
  }
  std::filesystem::permissions(f.home / "data", std::filesystem::perms::owner_all);
}

TEST(MicMute, ToggleRefreshAndClear) {
  MuteFixture f;
  std::filesystem::create_directories(f.home / "data");
  test_support::write_text(f.home / "data/mic_mute", "");
  refresh_mic_mute_from_sentinel();
  EXPECT_TRUE(mic_muted().load());
  EXPECT_EQ(toggle_mic_mute_with_sentinel(), false);
  EXPECT_EQ(f.events("\"MicUnmuted\""), 1u);
  EXPECT_EQ(toggle_mic_mute_with_sentinel(), true);
  EXPECT_EQ(f.events("\"MicMuted\""), 1u);
  clear_mic_mute_after_recording();
  EXPECT_FALSE(mic_muted().load());
  EXPECT_FALSE(std::filesystem::exists(f.home / "data/mic_mute"));
  EXPECT_EQ(f.events("\"MicUnmuted\""), 1u);
}

}  // namespace
}  // namespace orvane::capture::streaming
