// Dual-source capture: aligned writing as tables of slots, then real recordings from
// the private server with speech played into the microphone's and the output's sinks.
#include "orvane/capture/dual_source.hpp"

#include <sndfile.h>

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <thread>

#include "orvane/capture/streaming.hpp"
#include "orvane/config/config.hpp"
#include "orvane/storage/pid.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/pulse_server.hpp"

namespace orvane::capture {
namespace {

using namespace std::chrono_literals;

struct Files {
  test_support::TempDir dir;
  DualWriters writers;
  Files()
      : writers{std::move(*create_recording_file(dir / "m.wav")), std::move(*create_recording_file(dir / "m.voice.wav")),
                std::move(*create_recording_file(dir / "m.system.wav")), {}, {}, {}} {}
};

std::vector<float> filled(float v) { return std::vector<float>(1'600, v); }

TEST(AlignedWriting, NothingIsWrittenBeforeBothSourcesDeliveredALaterSlot) {
  Files f;
  ChunkMap voice{{5, filled(0.1f)}};
  ChunkMap system;
  std::optional<std::uint64_t> cursor = 5;
  MixerStats stats;
  ASSERT_TRUE(write_aligned_chunks(cursor, false, 5, voice, system, f.writers, nullptr, stats));
  EXPECT_EQ(cursor, 5u);
  EXPECT_EQ(f.writers.mix_counts.samples_written, 0u);
}

TEST(AlignedWriting, MissingSlotsAreSilenceAndTheMixIsClamped) {
  Files f;
  // Slot 0 both (0.8 + 0.7 clamps to 1.0), slot 1 voice missing, slot 2 system missing.
  ChunkMap voice{{0, filled(0.8f)}, {2, filled(0.25f)}};
  ChunkMap system{{0, filled(0.7f)}, {1, filled(-0.5f)}};
  std::optional<std::uint64_t> cursor = 0;
  MixerStats stats;
  ASSERT_TRUE(write_aligned_chunks(cursor, true, 2, voice, system, f.writers, nullptr, stats));
  EXPECT_EQ(cursor, 3u);
  EXPECT_EQ(stats, (MixerStats{1, 1, 1, 0, 1, 1, 1}));
  EXPECT_TRUE(voice.empty());
  EXPECT_TRUE(system.empty());
  EXPECT_EQ(f.writers.voice_counts.nonzero_samples, 3'200u);
  EXPECT_EQ(f.writers.system_counts.nonzero_samples, 3'200u);
  ASSERT_TRUE(finalize_stem_writer(std::move(f.writers.mix)));
  SF_INFO info{};
  SNDFILE* file = sf_open((f.dir / "m.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr);
  std::vector<short> samples(4'800);
  ASSERT_EQ(sf_read_short(file, samples.data(), 4'800), 4'800);
  sf_close(file);
  EXPECT_EQ(samples[0], 32767);
  EXPECT_EQ(samples[1'600], to_pcm16(-0.5f));
  EXPECT_EQ(samples[3'200], to_pcm16(0.25f));
}

// Chunk `sequence` of a stream whose clock put its first sample at `start` seconds.
AudioChunk numbered(std::uint64_t sequence, double start, FirstSecond::Clock::time_point epoch) {
  AudioChunk chunk;
  chunk.sequence = sequence;
  chunk.samples = filled(0.1f);
  chunk.began_at = epoch + std::chrono::duration_cast<FirstSecond::Clock::duration>(
                               std::chrono::duration<double>(start + 0.1 * static_cast<double>(sequence)));
  return chunk;
}

// A stream's first second lies from its earliest estimate: chunks stamped while its
// clock still thought it began later (its first delivery came late) are laid where its
// later deliveries show it began; after that second, and for a producer without a
// clock, chunks pass as they come, and a stream opened again starts a first second anew.
TEST(FirstSecondOfAStream, LiesFromItsEarliestEstimate) {
  const auto epoch = FirstSecond::Clock::now();
  const auto at = [&](double seconds) {
    return epoch + std::chrono::duration_cast<FirstSecond::Clock::duration>(std::chrono::duration<double>(seconds));
  };
  const auto starts = [&](const std::vector<AudioChunk>& chunks) {
    std::vector<double> out;
    for (const auto& c : chunks) out.push_back(std::round(std::chrono::duration<double>(c.began_at - epoch).count() * 100) / 100);
    return out;
  };
  FirstSecond first;
  EXPECT_TRUE(first.take(numbered(0, 0.5, epoch), at(0.6)).empty());
  EXPECT_TRUE(first.take(numbered(1, 0.5, epoch), at(0.7)).empty());
  EXPECT_TRUE(first.take(numbered(2, 0.1, epoch), at(0.8)).empty());
  EXPECT_TRUE(first.due(at(1.5), false).empty());
  EXPECT_EQ(starts(first.due(at(1.6), false)), (std::vector<double>{0.1, 0.2, 0.3}));
  EXPECT_EQ(starts(first.take(numbered(3, 0.05, epoch), at(1.7))), (std::vector<double>{0.35}));

  // Opened again: its own first second, cut short by the stop.
  EXPECT_TRUE(first.take(numbered(0, 3.0, epoch), at(3.1)).empty());
  EXPECT_TRUE(first.take(numbered(1, 2.8, epoch), at(3.2)).empty());
  EXPECT_EQ(starts(first.due(at(3.3), true)), (std::vector<double>{2.8, 2.9}));

  AudioChunk unclocked;
  unclocked.samples = filled(0.2f);
  FirstSecond none;
  EXPECT_EQ(none.take(unclocked, at(0)).size(), 1u);
}

TEST(Restarts, SpacedASecondApartAndTenInAMinuteEndTheRecording) {
  using V = RestartBudget::Verdict;
  RestartBudget budget;
  RestartBudget::Clock::time_point t{std::chrono::hours(1)};
  EXPECT_EQ(budget.request(t), V::Restart);
  EXPECT_EQ(budget.request(t + 500ms), V::Wait);  // a device failing right after opening waits
  std::vector<V> verdicts;
  for (int i = 1; i <= 9; ++i) verdicts.push_back(budget.request(t + std::chrono::seconds(i)));
  EXPECT_EQ(std::count(verdicts.begin(), verdicts.end(), V::Restart), 8);
  EXPECT_EQ(verdicts.back(), V::Exhausted);
  // Spread over more than a minute, restarts go on.
  RestartBudget slow;
  for (int i = 0; i < 20; ++i) EXPECT_EQ(slow.request(t + std::chrono::seconds(7 * i)), V::Restart) << i;
}

TEST(AlignedWriting, SilentSourcesAndMute) {
  EXPECT_TRUE(silent_sources(299, 0).empty());
  EXPECT_EQ(silent_sources(300, 455), (std::vector<std::pair<std::string, double>>{{"voice", 30.0}, {"system", 45.5}}));
  capture::streaming::mic_muted().store(true);
  EXPECT_EQ(voice_samples_for_mix({0.5f, -0.5f}), (std::vector<float>{0.0f, 0.0f}));
  capture::streaming::mic_muted().store(false);
  EXPECT_EQ(voice_samples_for_mix({0.5f, -0.5f}), (std::vector<float>{0.5f, -0.5f}));
}

// A stem is judged on what its source's stream reported and on the slots it did not
// deliver, never on how much of it is exact zeros. The system source's slots are drawn
// as text: 'a' audio, 'z' exact zeros (a monitor while the far side is quiet), '-' not
// delivered; the microphone delivers every slot.
TEST(StemJudgement, OnWhatTheCaptureReportedNotOnZeros) {
  struct Case {
    const char* name;
    std::string slots;
    SourceHealth reported;  // stream errors and overruns; the slots give the rest
    std::vector<std::string> faults;
  };
  const auto repeat = [](char c, std::size_t n) { return std::string(n, c); };
  const Case cases[] = {
      {"a quiet far side: a tenth audio, the rest zeros", repeat('a', 20) + repeat('z', 180), {}, {}},
      {"a far side that never spoke", repeat('z', 200), {}, {}},
      {"the sources' lag when the recording stopped", repeat('a', 197) + repeat('-', 3), {}, {}},
      {"a dropout under a second", repeat('a', 100) + repeat('-', 9) + repeat('z', 91), {}, {}},
      {"dropouts adding up to a second and a half",
       repeat('a', 50) + repeat('-', 5) + repeat('z', 50) + repeat('-', 5) + repeat('a', 50) + repeat('-', 5) +
           repeat('z', 35),
       {},
       {"it missed 1.5s of audio"}},
      {"a source that began after the other", repeat('-', 15) + repeat('a', 185), {}, {}},
      {"a late start, then a dropout", repeat('-', 15) + repeat('a', 100) + repeat('-', 12) + repeat('a', 73), {},
       {"it missed 1.2s of audio"}},
      {"a stem that stops", repeat('z', 160) + repeat('-', 40), {}, {"it stopped delivering 4.0s before the end"}},
      {"a dropout, then the stem stops",
       repeat('a', 60) + repeat('-', 12) + repeat('a', 100) + repeat('-', 28),
       {},
       {"it missed 1.2s of audio", "it stopped delivering 2.8s before the end"}},
      {"stream errors", repeat('z', 200), {2, 0, 0, 0}, {"its stream failed 2 times"}},
      {"an overrun", repeat('a', 200), {0, 1, 0, 0}, {"its stream overran once and lost audio"}},
      {"a failure and overruns", repeat('z', 200), {1, 7, 0, 0},
       {"its stream failed once", "its stream overran 7 times and lost audio"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Files f;
    ChunkMap voice;
    ChunkMap system;
    for (std::uint64_t slot = 0; slot < c.slots.size(); ++slot) {
      voice[slot] = filled(0.1f);
      if (c.slots[slot] != '-') system[slot] = filled(c.slots[slot] == 'a' ? 0.2f : 0.0f);
    }
    std::optional<std::uint64_t> cursor = 0;
    MixerStats stats;
    ASSERT_TRUE(write_aligned_chunks(cursor, true, c.slots.size() - 1, voice, system, f.writers, nullptr, stats));
    SourceHealth microphone;
    SourceHealth far = c.reported;
    count_missing_slots(stats, microphone, far);
    EXPECT_EQ(capture_faults(far), c.faults);
    EXPECT_EQ(microphone, SourceHealth{});
    EXPECT_TRUE(capture_faults(microphone).empty());
  }
}

// RMS of each 100 ms window of a 16 kHz file.
std::vector<double> window_levels(const std::filesystem::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(file, nullptr) << path;
  if (file == nullptr) return {};
  std::vector<float> samples(static_cast<std::size_t>(info.frames));
  sf_read_float(file, samples.data(), info.frames);
  sf_close(file);
  std::vector<double> levels;
  for (std::size_t at = 0; at + 1'600 <= samples.size(); at += 1'600) {
    double sum = 0;
    for (std::size_t i = at; i < at + 1'600; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    levels.push_back(std::sqrt(sum / 1'600));
  }
  return levels;
}

std::size_t loud_windows(const std::vector<double>& levels, std::size_t from, std::size_t to) {
  std::size_t n = 0;
  for (std::size_t i = from; i < std::min(to, levels.size()); ++i) n += levels[i] > 0.02;
  return n;
}

struct Recording {
  test_support::PulseServer server;
  test_support::TempDir home;
  test_support::ScopedEnv data{"ORVANE_DATA_DIR", (home / "data").string()};
  config::Config config;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::optional<std::expected<CaptureReport, CaptureError>> result;
  std::thread thread;

  explicit Recording(const std::string& call) {
    config.recording.sources = config::SourcesConfig{std::nullopt, call};
    config.live_transcript.recording_sidecar = true;
    config.call_detection.apps = {};
    notice_sender() = [](const std::string&, const std::string&) { return std::expected<void, platform::PlatformError>(); };
  }
  void start() {
    auto plan = resolve_call_source(config);
    ASSERT_TRUE(plan) << plan.error().text();
    ASSERT_TRUE(std::holds_alternative<DualSource>(*plan));
    thread = std::thread([this, dual = std::get<DualSource>(*plan)] {
      result = record_dual_source(home / "call.wav", stop, config, dual, RecordingStartedInfo{"test", {}, std::nullopt});
    });
  }
  void finish() {
    stop->store(true);
    if (thread.joinable()) thread.join();
  }
  ~Recording() { finish(); }
};

TEST(DualSourceRecording, SpeechLandsInItsOwnStemAlignedWithTheMix) {
  Recording r("speakers.monitor");
  r.start();
  std::this_thread::sleep_for(2500ms);  // both routes delivering
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(r.server.play(r.server.speech_file("this is the microphone speaking", "near"), "micsink")->wait(), 0);
  const auto t1 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(500ms);
  const auto t2 = std::chrono::steady_clock::now();
  ASSERT_EQ(r.server.play(r.server.speech_file("and this is the far end of the call", "far"), "speakers")->wait(), 0);
  const auto t3 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(2500ms);
  r.finish();
  ASSERT_TRUE(r.result.has_value());
  ASSERT_TRUE(*r.result) << r.result->error().text();

  const auto voice = window_levels(r.home / "call.voice.wav");
  const auto system = window_levels(r.home / "call.system.wav");
  const auto mix = window_levels(r.home / "call.wav");
  ASSERT_EQ(voice.size(), system.size());
  ASSERT_EQ(voice.size(), mix.size());
  ASSERT_GT(voice.size(), 50u);
  // Each stem is loud somewhere, and never loud where only the other speaks.
  EXPECT_GT(loud_windows(voice, 0, voice.size()), 5u);
  EXPECT_GT(loud_windows(system, 0, system.size()), 5u);
  std::size_t first_voice = voice.size(), last_voice = 0, first_system = system.size();
  for (std::size_t i = 0; i < voice.size(); ++i) {
    if (voice[i] > 0.02) first_voice = std::min(first_voice, i), last_voice = i;
    if (system[i] > 0.02) first_system = std::min(first_system, i);
  }
  EXPECT_LT(last_voice, first_system) << "the far end began before the microphone ended";
  const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(t2 - t1).count() / 100;
  EXPECT_GE(first_system - last_voice, static_cast<std::size_t>(gap > 3 ? gap - 3 : 0));
  (void)t0;
  (void)t3;
  // The mix carries both: it is loud wherever either stem is.
  for (std::size_t i = 0; i < mix.size(); ++i) {
    if (voice[i] > 0.05 || system[i] > 0.05) {
      EXPECT_GT(mix[i], 0.02) << "window " << i;
    }
  }
}

// Waits until `path` holds at least `seconds` of 16 kHz audio past its header.
bool wait_for_audio(const std::filesystem::path& path, double seconds) {
  const auto wanted = 44u + static_cast<std::uintmax_t>(seconds * 32'000);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  std::error_code ec;
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::file_size(path, ec) >= wanted && !ec) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST(DualSourceRecording, AStalledSystemSourceDoesNotHoldTheMicrophoneOffTheDisk) {
  Recording r("speakers.monitor");
  r.server.load_module({"module-sine", "sink=micsink", "frequency=300"});
  ::testing::internal::CaptureStderr();
  r.start();
  std::this_thread::sleep_for(3s);
  // A suspended output stops its monitor without failing the stream: a silent stall.
  ASSERT_TRUE(r.server.pactl({"suspend-sink", "speakers", "1"}).ok());
  const auto before = std::filesystem::file_size(r.home / "call.voice.wav");
  std::this_thread::sleep_for(9s);
  const auto during = std::filesystem::file_size(r.home / "call.voice.wav");
  EXPECT_GT(during, before + 32'000u * 2) << "microphone audio reached the disk while the system source stalled";
  r.finish();
  const auto err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(*r.result) << r.result->error().text();
  // The stem that stopped is called damaged; the microphone's is not.
  EXPECT_NE(err.find("[pellum] WARNING: the system capture was damaged: it stopped delivering"), std::string::npos)
      << err;
  EXPECT_EQ(err.find("the voice capture was damaged"), std::string::npos) << err;
}

// On Linux a monitor delivers exact zeros whenever nothing plays: a call where the far
// side says little is a quiet stem, not a damaged one.
TEST(DualSourceRecording, AFarSideThatSaysLittleIsNotCalledDamaged) {
  Recording r("speakers.monitor");
  r.server.load_module({"module-sine", "sink=micsink", "frequency=300"});
  const auto word = r.server.speech_file("yes", "far");
  ::testing::internal::CaptureStderr();
  r.start();
  ASSERT_TRUE(wait_for_audio(r.home / "call.system.wav", 4));
  ASSERT_EQ(r.server.play(word, "speakers")->wait(), 0);
  const auto played = std::filesystem::file_size(r.home / "call.system.wav");
  ASSERT_TRUE(wait_for_audio(r.home / "call.system.wav", static_cast<double>(played - 44) / 32'000 + 4));
  r.finish();
  const auto err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(*r.result) << r.result->error().text();

  // The fixture is the case: the far side spoke, and its stem is mostly exact zeros.
  const auto system = window_levels(r.home / "call.system.wav");
  EXPECT_GT(loud_windows(system, 0, system.size()), 0u);
  SF_INFO info{};
  SNDFILE* file = sf_open((r.home / "call.system.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr);
  std::vector<short> samples(static_cast<std::size_t>(info.frames));
  sf_read_short(file, samples.data(), info.frames);
  sf_close(file);
  const auto nonzero = std::count_if(samples.begin(), samples.end(), [](short v) { return v != 0; });
  EXPECT_LT(static_cast<double>(nonzero) / static_cast<double>(samples.size()), 0.25);
  EXPECT_EQ(err.find("damaged"), std::string::npos) << err;
  EXPECT_EQ(err.find("corrupt"), std::string::npos) << err;
}

// Waits up to a minute for `done`.
template <typename Done>
bool wait_until(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

double seconds_in(const std::filesystem::path& wav) {
  return static_cast<double>(std::filesystem::file_size(wav) - 44) / 32'000;
}

// Starts `r` with a tone on the microphone and, once 3 s of it are on disk, unloads
// `module`: an output unplugged mid-call.
void unplug_mid_recording(Recording& r, const std::string& module) {
  r.server.load_module({"module-sine", "sink=micsink", "frequency=300"});
  r.start();
  ASSERT_TRUE(wait_for_audio(r.home / "call.voice.wav", 3));
  ASSERT_TRUE(r.server.pactl({"unload-module", module}).ok());
}

// A named monitor that vanishes (its output unplugged) leaves the microphone recording:
// the recording says from when the system audio is missing, `status` reads it, and the
// output is taken again once it is back.
TEST(DualSourceRecording, TheMicrophoneRecordsOnWhileAVanishedMonitorIsMissing) {
  Recording r("usb.monitor");
  const auto module = r.server.load_module({"module-null-sink", "sink_name=usb"});
  const auto voice = r.home / "call.voice.wav";
  ::testing::internal::CaptureStderr();
  ASSERT_NO_FATAL_FAILURE(unplug_mid_recording(r, module));
  ASSERT_TRUE(wait_until([] { return storage::pid::read_missing_source().has_value(); }));
  const auto missing = storage::pid::read_missing_source();
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->source, "system");
  EXPECT_EQ(missing->device, "usb.monitor");
  EXPECT_FALSE(missing->since.empty());
  // The microphone keeps reaching the disk while the other is gone.
  ASSERT_TRUE(wait_for_audio(voice, seconds_in(voice) + 4));
  EXPECT_FALSE(r.result.has_value()) << "the recording ended with its microphone";

  r.server.load_module({"module-null-sink", "sink_name=usb"});
  ASSERT_TRUE(wait_until([] { return !storage::pid::read_missing_source().has_value(); }));
  r.finish();
  const auto err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(*r.result) << r.result->error().text();
  EXPECT_EQ(std::filesystem::file_size(voice), std::filesystem::file_size(r.home / "call.system.wav"));
  EXPECT_NE(err.find("[pellum] The system audio (usb.monitor) is gone since " + missing->since +
                     ": the recording goes on with the microphone alone"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[pellum] The system audio is back after "), std::string::npos) << err;
  EXPECT_NE(err.find("[pellum] WARNING: the system capture was damaged: its stream failed once"), std::string::npos)
      << err;
  EXPECT_EQ(err.find("The recording stopped"), std::string::npos) << err;
}

std::string default_sink(const test_support::PulseServer& server) {
  const auto info = server.pactl({"info"}).out;
  const auto at = info.find("Default Sink: ");
  if (at == std::string::npos) return {};
  const auto from = at + 14;
  return info.substr(from, info.find('\n', from) - from);
}

// A call source of "auto" follows the output the user hears: the headset unplugged, the
// output the server falls back to is recorded.
TEST(DualSourceRecording, AnUnpluggedDefaultOutputGivesWayToTheNewDefault) {
  Recording r("auto");
  const auto module = r.server.load_module({"module-null-sink", "sink_name=headset"});
  ASSERT_TRUE(r.server.pactl({"set-default-sink", "headset"}).ok());
  const auto voice = r.home / "call.voice.wav";
  ::testing::internal::CaptureStderr();
  ASSERT_NO_FATAL_FAILURE(unplug_mid_recording(r, module));
  const std::string now_default = default_sink(r.server);
  ASSERT_FALSE(now_default.empty());
  ASSERT_NE(now_default, "headset");
  ASSERT_TRUE(wait_for_audio(voice, seconds_in(voice) + 4));
  EXPECT_FALSE(r.result.has_value()) << "the recording ended with its microphone";
  r.finish();
  const auto err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(*r.result) << r.result->error().text();
  EXPECT_NE(err.find("Using system audio device: headset.monitor"), std::string::npos) << err;
  EXPECT_NE(err.find("mic + " + now_default + ".monitor"), std::string::npos) << err;
  EXPECT_FALSE(storage::pid::read_missing_source().has_value());
}

// A mute set while nothing recorded is said at the start of the next recording, whose
// voice stem is then silence.
TEST(DualSourceRecording, ARecordingThatStartsMutedSaysSo) {
  Recording r("speakers.monitor");
  r.server.load_module({"module-sine", "sink=micsink", "frequency=300"});
  (void)streaming::set_mic_muted_with_sentinel(true);
  ::testing::internal::CaptureStderr();
  r.start();
  ASSERT_TRUE(wait_for_audio(r.home / "call.voice.wav", 2));
  r.finish();
  const auto err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(*r.result) << r.result->error().text();
  EXPECT_NE(err.find("[pellum] The microphone is muted (`pellum mic-toggle` was set before this recording): its stem "
                     "is silence"),
            std::string::npos)
      << err;
  const auto levels = window_levels(r.home / "call.voice.wav");
  EXPECT_EQ(loud_windows(levels, 0, levels.size()), 0u);
}

TEST(DualSourceRecording, SameDeviceForVoiceAndCallIsRefused) {
  test_support::PulseServer server;
  config::Config config;
  config.recording.sources = config::SourcesConfig{std::string("speakers.monitor"), std::string("speakers.monitor")};
  auto plan = resolve_call_source(config);
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().text(), "audio I/O error: voice and call sources resolved to the same device");
}

TEST(SourceResolution, Cases) {
  test_support::PulseServer server;
  config::Config config;
  config.recording.device = "micsink.monitor";
  config.recording.sources = config::SourcesConfig{std::string("Default"), std::string("  ")};
  auto single = resolve_call_source(config);
  ASSERT_TRUE(single);
  EXPECT_EQ(std::get<SingleSource>(*single).name, "micsink.monitor");

  config.recording.sources = config::SourcesConfig{std::nullopt, std::string("AUTO")};
  auto automatic = resolve_call_source(config);
  ASSERT_TRUE(automatic) << automatic.error().text();
  EXPECT_EQ(std::get<DualSource>(*automatic).call_name, "speakers.monitor");
  EXPECT_EQ(std::get<DualSource>(*automatic).voice_name, "mic");

  config.recording.capture_backend = "core-audio-tap";
  auto tap = resolve_call_source(config);
  ASSERT_TRUE(tap);
  EXPECT_EQ(std::get<DualSource>(*tap).call_source, "core-audio-tap");
  config.recording.sources->call = "process-tap";
  auto refused = resolve_call_source(config);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("captures the default system output"), std::string::npos);
}

// With no microphone at all the server's default input falls to the speakers' monitor,
// which is the call's own side: the voice resolves to none, missing from the start, and
// not to the same device as the call.
TEST(SourceResolution, WithNoMicrophoneTheVoiceIsNone) {
  test_support::PulseServer server;
  for (const std::string module : {"module-remap-source", "module-null-sink\tsink_name=micsink"}) {
    std::istringstream modules(server.pactl({"list", "short", "modules"}).out);
    for (std::string line; std::getline(modules, line);) {
      if (line.find(module) == std::string::npos) continue;
      ASSERT_TRUE(server.pactl({"unload-module", line.substr(0, line.find('\t'))}).ok()) << module;
    }
  }
  ASSERT_EQ(server.pactl({"get-default-source"}).out, "speakers.monitor\n");
  config::Config config;
  config.recording.sources = config::SourcesConfig{std::nullopt, std::string("auto")};
  const auto plan = resolve_call_source(config);
  ASSERT_TRUE(plan) << plan.error().text();
  EXPECT_EQ(std::get<DualSource>(*plan).voice_name, "");
  EXPECT_EQ(std::get<DualSource>(*plan).call_name, "speakers.monitor");
}

}  // namespace
}  // namespace orvane::capture
