// The audio device layer against a private Pulse server: sources and defaults, data
// from a stream, a stream whose source vanishes, the defaults watch, and no server.
#include "orvane/platform/audio.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "orvane/test_support/pulse_server.hpp"

namespace orvane::platform::audio {
namespace {

using namespace std::chrono_literals;

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 5000ms) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

const SourceInfo* find(const std::vector<SourceInfo>& sources, std::string_view name) {
  auto it = std::find_if(sources.begin(), sources.end(), [&](const SourceInfo& s) { return s.name == name; });
  return it == sources.end() ? nullptr : &*it;
}

TEST(PlatformAudio, ListsSourcesAndDefaults) {
  test_support::PulseServer server;
  auto sources = list_sources();
  ASSERT_TRUE(sources) << sources.error().text();
  const auto* mic = find(*sources, "mic");
  const auto* monitor = find(*sources, "speakers.monitor");
  ASSERT_NE(mic, nullptr);
  ASSERT_NE(monitor, nullptr);
  EXPECT_FALSE(mic->is_monitor);
  EXPECT_TRUE(monitor->is_monitor);
  EXPECT_EQ(mic->sample_rate, 48000u);
  EXPECT_EQ(mic->channels, 2u);
  EXPECT_EQ(mic->format, SampleFormat::S16);

  auto defaults = server_defaults();
  ASSERT_TRUE(defaults) << defaults.error().text();
  EXPECT_EQ(defaults->default_source, "mic");
  EXPECT_EQ(defaults->default_sink, "speakers");
  EXPECT_EQ(defaults->default_sink_monitor, "speakers.monitor");
}

struct Received {
  std::mutex mutex;
  std::size_t bytes = 0;
  double peak = 0;
  std::vector<std::pair<StreamErrorKind, std::string>> errors;
};

StreamCallbacks collect_f32(Received& into) {
  return {[&into](std::span<const std::byte> data) {
            std::lock_guard lock(into.mutex);
            into.bytes += data.size();
            const auto* samples = reinterpret_cast<const float*>(data.data());
            for (std::size_t i = 0; i < data.size() / sizeof(float); ++i) {
              into.peak = std::max(into.peak, static_cast<double>(std::fabs(samples[i])));
            }
          },
          [&into](StreamErrorKind kind, const std::string& text) {
            std::lock_guard lock(into.mutex);
            into.errors.emplace_back(kind, text);
          }};
}

TEST(PlatformAudio, SpeechPlayedIntoTheMicSinkReachesTheMicStream) {
  test_support::PulseServer server;
  Received received;
  auto stream = InputStream::open("mic", {48000, 1, SampleFormat::F32}, collect_f32(received));
  ASSERT_TRUE(stream) << stream.error().text();
  auto player = server.play(server.speech_file("hello from the microphone", "hello"), "micsink");
  ASSERT_EQ(player->wait(), 0);
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(received.mutex);
    return received.peak > 0.05;
  }));
  std::lock_guard lock(received.mutex);
  EXPECT_TRUE(received.errors.empty());
}

TEST(PlatformAudio, AStreamWhoseSourceVanishesFailsInsteadOfMoving) {
  test_support::PulseServer server;
  const auto module = server.load_module({"module-null-sink", "sink_name=usb"});
  Received received;
  auto stream = InputStream::open("usb.monitor", {48000, 1, SampleFormat::F32}, collect_f32(received));
  ASSERT_TRUE(stream) << stream.error().text();
  ASSERT_TRUE(server.pactl({"unload-module", module}).ok());
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(received.mutex);
    return !received.errors.empty();
  }));
  std::lock_guard lock(received.mutex);
  EXPECT_EQ(received.errors.front().first, StreamErrorKind::Failed);
  EXPECT_EQ(received.errors.front().second, "Entity killed");
}

TEST(PlatformAudio, OpeningAMissingSourceFails) {
  test_support::PulseServer server;
  Received received;
  auto stream = InputStream::open("nowhere", {48000, 1, SampleFormat::F32}, collect_f32(received));
  ASSERT_FALSE(stream);
  EXPECT_NE(stream.error().text().find("cannot open audio source 'nowhere'"), std::string::npos);
}

TEST(PlatformAudio, TheWatchReportsDefaultSourceAndSinkSwitches) {
  test_support::PulseServer server;
  std::mutex mutex;
  std::vector<std::string> sources;
  std::vector<std::string> sinks;
  auto watch = DefaultsWatch::start({[&](const std::string& name) {
                                       std::lock_guard lock(mutex);
                                       sources.push_back(name);
                                     },
                                     [&](const std::string& name) {
                                       std::lock_guard lock(mutex);
                                       sinks.push_back(name);
                                     }});
  ASSERT_TRUE(watch) << watch.error().text();
  ASSERT_TRUE(server.pactl({"set-default-source", "speakers.monitor"}).ok());
  ASSERT_TRUE(server.pactl({"set-default-sink", "micsink"}).ok());
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return !sources.empty() && !sinks.empty();
  }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(sources, std::vector<std::string>{"speakers.monitor"});
  EXPECT_EQ(sinks, std::vector<std::string>{"micsink"});
}

TEST(PlatformAudio, WithoutAServerCallsFailAndStartNone) {
  test_support::TempDir dir;
  test_support::ScopedEnv server("PULSE_SERVER", "unix:" + (dir / "absent.sock").string());
  auto sources = list_sources();
  ASSERT_FALSE(sources);
  EXPECT_NE(sources.error().text().find("cannot connect to the audio server"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / "absent.sock"));
}

}  // namespace
}  // namespace orvane::platform::audio
