// Recording files: the reservation's refusals, the writer thread from queue to a
// finalized file, the PCM conversion, and the repair of unfinalized headers.
#include "orvane/capture/recording_file.hpp"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "orvane/test_support/env.hpp"

namespace orvane::capture {
namespace {

using test_support::TempDir;

std::string bytes_of(const std::filesystem::path& path) { return test_support::read_text(path); }

std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

TEST(PcmConversion, ScalesClampsAndTruncates) {
  struct Case {
    float in;
    std::int16_t out;
  };
  const Case cases[] = {{1.0f, 32767}, {-1.0f, -32767}, {1.5f, 32767}, {-1.5f, -32768},
                        {0.99999f, 32766}, {0.0f, 0},   {std::nanf(""), 0}};
  for (const auto& c : cases) EXPECT_EQ(to_pcm16(c.in), c.out) << c.in;
}

TEST(RecordingFile, CreatesAPrivateFileWithTheRecordingHeader) {
  TempDir dir;
  const auto path = dir / "sub" / "rec.wav";
  auto writer = create_recording_file(path);
  ASSERT_TRUE(writer) << writer.error().text();
  EXPECT_EQ(test_support::mode_of(path) & 0777, 0600u);
  // Locked while written: another open file cannot take the lock.
  const int other = ::open(path.c_str(), O_RDONLY);
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);
  WriterCounters counters;
  const std::vector<float> samples(100, 0.5f);
  write_recording_samples(*writer, samples, counters);
  ASSERT_TRUE(writer->finalize());
  const auto bytes = bytes_of(path);
  ASSERT_EQ(bytes.size(), 244u);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(u32_at(bytes, 4), 236u);
  EXPECT_EQ(u32_at(bytes, 24), 16000u);
  EXPECT_EQ(u32_at(bytes, 40), 200u);
  EXPECT_EQ(counters.samples_written.load(), 100u);
}

TEST(RecordingFile, ReservationRefusals) {
  TempDir dir;
  struct Case {
    const char* name;
    std::function<std::filesystem::path()> prepare;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"non-empty file",
       [&] {
         test_support::write_text(dir / "full.wav", "x");
         std::filesystem::permissions(dir / "full.wav", std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::owner_write);
         return dir / "full.wav";
       },
       "refusing to overwrite an existing recording: " + std::filesystem::canonical(dir.path()).string() + "/full.wav"},
      {"empty 0644 file",
       [&] {
         test_support::write_text(dir / "open.wav", "");
         ::chmod((dir / "open.wav").c_str(), 0644);
         return dir / "open.wav";
       },
       "recording reservation is not private to the current user"},
      {"dot-dot", [&] { return dir / "sub" / ".."; }, "WAV path has no filename"},
      {"root", [&] { return std::filesystem::path("/"); }, "WAV path has no filename"},
  };
  std::filesystem::create_directories(dir / "sub");
  for (const auto& c : cases) {
    auto writer = create_recording_file(c.prepare());
    ASSERT_FALSE(writer) << c.name;
    EXPECT_EQ(writer.error().text(), "audio I/O error: " + c.message) << c.name;
  }
  EXPECT_EQ(bytes_of(dir / "full.wav"), "x");
}

TEST(RecordingFile, AnEmptyPrivateReservationIsTakenOver) {
  TempDir dir;
  const auto path = dir / "reserved.wav";
  test_support::write_text(path, "");
  ::chmod(path.c_str(), 0600);
  const auto inode = test_support::inode_of(path);
  auto writer = create_recording_file(path);
  ASSERT_TRUE(writer) << writer.error().text();
  ASSERT_TRUE(writer->finalize());
  EXPECT_EQ(test_support::inode_of(path), inode);
  EXPECT_EQ(bytes_of(path).size(), 44u);
}

TEST(RecordingFile, ALinkAtTheNameIsRefusedAndItsTargetUntouched) {
  TempDir dir;
  test_support::write_text(dir / "target", "");
  std::filesystem::create_symlink(dir / "target", dir / "rec.wav");
  EXPECT_FALSE(create_recording_file(dir / "rec.wav"));
  EXPECT_EQ(bytes_of(dir / "target"), "");
}

TEST(RecordingFile, AWriteErrorSetsTheFailedFlagOnce) {
  auto writer = WavWriter::start(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(writer);
  WriterCounters counters;
  const std::vector<float> samples(10'000, 0.1f);
  write_recording_samples(*writer, samples, counters);
  EXPECT_TRUE(counters.writer_failed.load());
  const auto written = counters.samples_written.load();
  EXPECT_LT(written, samples.size());
  write_recording_samples(*writer, samples, counters);
  EXPECT_EQ(counters.samples_written.load(), written);
}

TEST(RecordingWriter, EverySampleQueuedBeforeTheStopReachesTheFile) {
  TempDir dir;
  auto writer = create_recording_file(dir / "rec.wav");
  ASSERT_TRUE(writer);
  auto counters = std::make_shared<WriterCounters>();
  auto sidecar = std::make_shared<Channel<SampleBatch>>(200);
  auto handle = spawn_recording_writer(std::move(*writer), counters, sidecar);
  ASSERT_TRUE(handle);
  for (int i = 0; i < 48'000; ++i) ASSERT_TRUE(handle->queue->push(i % 2 ? 0.25f : -0.25f));
  ASSERT_TRUE(join_recording_writer(*handle));
  EXPECT_EQ(counters->samples_written.load(), 48'000u);

  SF_INFO info{};
  SNDFILE* file = sf_open((dir / "rec.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(info.frames, 48'000);
  EXPECT_EQ(info.samplerate, 16'000);
  EXPECT_EQ(info.channels, 1);
  sf_close(file);

  // The sidecar got the same samples in batches of at most 1,600, then the end.
  std::size_t sent = 0;
  SampleBatch batch;
  while (sidecar->receive(batch, std::chrono::milliseconds(0)) == Channel<SampleBatch>::Status::Item) {
    EXPECT_LE(batch.size(), 1'600u);
    sent += batch.size();
  }
  EXPECT_EQ(sent, 48'000u);
  EXPECT_EQ(sidecar->receive(batch, std::chrono::milliseconds(0)), Channel<SampleBatch>::Status::Ended);
}

TEST(RecordingWriter, BatchesTheSidecarCannotTakeAreCounted) {
  TempDir dir;
  auto writer = create_recording_file(dir / "rec.wav");
  ASSERT_TRUE(writer);
  auto counters = std::make_shared<WriterCounters>();
  auto sidecar = std::make_shared<Channel<SampleBatch>>(1);
  sidecar->receiver_done();
  const auto before = dropped_sidecar_chunks().load();
  auto handle = spawn_recording_writer(std::move(*writer), counters, sidecar);
  ASSERT_TRUE(handle);
  for (int i = 0; i < 3'200; ++i) ASSERT_TRUE(handle->queue->push(0.1f));
  ASSERT_TRUE(join_recording_writer(*handle));
  EXPECT_GE(dropped_sidecar_chunks().load() - before, 1u);
  EXPECT_EQ(counters->samples_written.load(), 3'200u);
}

TEST(CaptureQueueTest, AFullQueueRefusesFurtherSamples) {
  CaptureQueue queue;
  for (std::size_t i = 0; i < CaptureQueue::capacity_samples; ++i) ASSERT_TRUE(queue.push(0.0f));
  EXPECT_FALSE(queue.push(0.0f));
  std::vector<float> out(10);
  EXPECT_EQ(queue.pop(out), 10u);
  EXPECT_TRUE(queue.push(0.0f));
}

// Everything the queue holds, taken as the writer takes it.
std::vector<float> drained(CaptureQueue& queue) {
  std::vector<float> all;
  std::vector<float> batch(1'600);
  for (std::size_t n; (n = queue.pop(batch)) != 0;) all.insert(all.end(), batch.begin(), batch.begin() + n);
  return all;
}

TEST(CaptureQueueTest, SilenceLiesWhereItWasQueuedAndCostsNoRoom) {
  const auto origin = TimeLine::Clock::now();
  CaptureQueue queue(origin);
  ASSERT_TRUE(queue.push(0.5f));
  // A second with nothing delivered, then audio captured at its end.
  ASSERT_TRUE(queue.place_at(origin + std::chrono::seconds(1)));
  ASSERT_TRUE(queue.push(0.25f));
  // Within its tolerance of the end, audio goes on where the line ends.
  ASSERT_TRUE(queue.place_at(origin + std::chrono::seconds(1) + std::chrono::milliseconds(5)));
  ASSERT_TRUE(queue.push(0.125f));
  EXPECT_EQ(queue.line().placed(), 16'002u);
  // A minute of silence after the last sample fills nothing.
  ASSERT_TRUE(queue.push_silence(60 * TimeLine::rate));
  for (std::size_t i = 0; i < 100; ++i) ASSERT_TRUE(queue.push(0.0625f));
  const auto all = drained(queue);
  ASSERT_EQ(all.size(), 16'002u + 60 * TimeLine::rate + 100);
  EXPECT_EQ(all[0], 0.5f);
  EXPECT_EQ(std::count(all.begin() + 1, all.begin() + 16'000, 0.0f), 15'999);
  EXPECT_EQ(all[16'000], 0.25f);
  EXPECT_EQ(all[16'001], 0.125f);
  EXPECT_EQ(all.back(), 0.0625f);
  EXPECT_FALSE(queue.overflowed.load());
}

TEST(CaptureQueueTest, WhatDoesNotFitIsLostAsSilenceAtItsTimeAndTheQueueGoesOn) {
  CaptureQueue queue;
  const std::vector<float> burst(CaptureQueue::capacity_samples + 10, 0.5f);
  EXPECT_EQ(queue.push_or_lose(burst), 10u);
  EXPECT_FALSE(queue.overflowed.load());
  // Once the writer has taken some, what comes next fits, after the silence.
  std::vector<float> all(100);
  ASSERT_EQ(queue.pop(all), 100u);
  const std::vector<float> after(5, 0.25f);
  EXPECT_EQ(queue.push_or_lose(after), 0u);
  const auto rest = drained(queue);
  all.insert(all.end(), rest.begin(), rest.end());
  ASSERT_EQ(all.size(), burst.size() + after.size());
  EXPECT_EQ(std::count(all.begin(), all.begin() + CaptureQueue::capacity_samples, 0.5f),
            static_cast<std::ptrdiff_t>(CaptureQueue::capacity_samples));
  EXPECT_EQ(std::count(all.begin() + CaptureQueue::capacity_samples, all.end() - 5, 0.0f), 10);
  EXPECT_EQ(all.back(), 0.25f);
  // Only a writer that takes nothing, so that not even the silence can wait, overflows it.
  CaptureQueue stuck;
  for (std::size_t i = 0; i < CaptureQueue::capacity_samples; ++i) ASSERT_TRUE(stuck.push(0.0f));
  for (std::size_t i = 0; i < CaptureQueue::capacity_gaps; ++i) ASSERT_TRUE(stuck.push_silence(1));
  EXPECT_FALSE(stuck.overflowed.load());
  EXPECT_EQ(stuck.push_or_lose(after), after.size());
  EXPECT_TRUE(stuck.overflowed.load());
}

// A 16-bit mono file with a zero-size header and `data` bytes of samples.
std::string unfinalized_wav(std::size_t data) {
  std::string bytes(44, '\0');
  std::memcpy(bytes.data(), "RIFF", 4);
  std::memcpy(bytes.data() + 8, "WAVEfmt ", 8);
  const unsigned char fmt[] = {16, 0, 0, 0, 1, 0, 1, 0, 0x80, 0x3e, 0, 0, 0, 0x7d, 0, 0, 2, 0, 16, 0};
  std::memcpy(bytes.data() + 16, fmt, sizeof fmt);
  std::memcpy(bytes.data() + 36, "data", 4);
  return bytes + std::string(data, '\x01');
}

TEST(WavRepair, Cases) {
  TempDir dir;
  const auto path = dir / "a.wav";
  // 1,045 bytes: 1,000 bytes of whole frames, the last byte left outside.
  test_support::write_text(path, unfinalized_wav(1'001));
  auto repaired = repair_unfinalized_wav(path);
  ASSERT_TRUE(repaired);
  EXPECT_TRUE(*repaired);
  auto bytes = bytes_of(path);
  EXPECT_EQ(bytes.size(), 1'045u);
  EXPECT_EQ(u32_at(bytes, 4), 1'036u);
  EXPECT_EQ(u32_at(bytes, 40), 1'000u);
  // Already finalized: nothing changes.
  auto again = repair_unfinalized_wav(path);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_EQ(bytes_of(path), bytes);

  test_support::write_text(dir / "b.wav", "not a wave file at all");
  auto other = repair_unfinalized_wav(dir / "b.wav");
  ASSERT_TRUE(other);
  EXPECT_FALSE(*other);

  test_support::write_text(dir / "short.wav", "RIFF");
  EXPECT_FALSE(*repair_unfinalized_wav(dir / "short.wav"));
  EXPECT_FALSE(repair_unfinalized_wav(dir / "missing.wav"));
}

}  // namespace
}  // namespace orvane::capture
