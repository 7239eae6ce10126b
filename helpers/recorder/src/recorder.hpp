// The capture session of one recording run. Each capture segment is a fresh connection
// to the sound server with two record streams (the default output's monitor and one
// microphone) and its own movie file; every buffer also reaches the source's stem. The
// run survives a sound-server restart or a vanished source by starting new segments
// (3 attempts a minute, 64 a run) and joins their movies at the end. A microphone that
// goes ends only its own stream: the call's side records on, the voice stem is silence
// while none is there, and one is looked for every 2 seconds and taken (a recording
// that starts with none is so from its start). At stop each stream is read until what it
// captured up to the stop has arrived. Every step is a line on standard output
// (events.hpp).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "errors.hpp"
#include "events.hpp"
#include "lifecycle.hpp"
#include "pcm_layout.hpp"
#include "serial_queue.hpp"
#include "stem_writer.hpp"
#include "orvane/platform/errors.hpp"

namespace orvane::platform::audio {
class CaptureSession;
struct SessionSource;
}  // namespace orvane::platform::audio

namespace orvane::sysrec {

class MovieWriter;

struct RecorderOptions {
  std::filesystem::path output;
  std::optional<std::string> microphone_name;
  // While this file is there the microphone is muted: its stem and track hold silence.
  std::optional<std::filesystem::path> mute_file;
  // Ends the process with a status; the recorder calls it once, after finalization.
  std::function<void(int)> exit_process;
};

// File names beside the movie: "<base>.voice.wav", "<base>.system.wav",
// "<base>.recovery-<n>.mov".
std::filesystem::path stem_path(const std::filesystem::path& movie, const char* suffix);
std::filesystem::path recovery_path(const std::filesystem::path& movie, std::int64_t attempt);

// Microphone names match under canonical equivalence (NFC), letter case counting.
bool same_name(const std::string& a, const std::string& b);

// Where a stream's audio lies in its stem, against the stop: how long after the origin its
// first audio lies (none came: the whole stem) and how long before the stop its last ends,
// each within the stem, in whole milliseconds. Times are seconds from the origin.
struct StemCoverage {
  std::int64_t leading_ms = 0;
  std::int64_t trailing_ms = 0;
};
StemCoverage stem_coverage(std::optional<double> first_audio_at, double audio_end, double stop_at);

// Non-monitor source names in the server's order.
std::expected<std::vector<std::string>, platform::PlatformError> list_microphones();

class NativeCallRecorder {
 public:
  explicit NativeCallRecorder(RecorderOptions options);
  ~NativeCallRecorder();

  std::expected<void, RecorderError> start();
  // The stop sequence; only the first request acts. Blocks until the stream stopped.
  void stop();
  // Runs stop() on a thread of its own.
  void stop_async();
  void injectTestInterruption();

 private:
  struct Segment;
  struct RecoveryTask;
  using SourceList = std::vector<platform::audio::SessionSource>;

  // Segments and capture (capture side).
  std::expected<void, RecorderError> startSegment(std::int64_t attempt);
  std::expected<void, RecorderError> open_segment_streams(Segment& segment);
  // `had`: the microphone the run recorded last, taken when neither the named one nor a
  // default microphone is there.
  void choose_microphone(Segment& segment, const SourceList& sources, const std::string& default_source,
                         const std::string& had);
  // The microphone lost mid-segment; another taken at once, or it is missing.
  void on_microphone_lost(Segment* segment);
  // Opens a microphone in the segment's session as the choice rule finds one; false when
  // none is there or it would not open.
  bool take_microphone(const std::shared_ptr<Segment>& segment, const std::string& had);
  // The run has a microphone again (`name`), or none (`had` went; the default input then).
  void microphone_present(const std::string& name);
  void microphone_missing(const std::string& had, const std::string& default_input);
  void watch_for_microphone();
  // What each stream captured up to the stop is read before the stems close.
  void drain_streams();
  void end_segment(const std::shared_ptr<Segment>& segment);
  void on_default_sink(Segment* segment);
  double uptimeSinceOrigin();
  // The registered segment behind a pointer a callback holds, or none.
  std::shared_ptr<Segment> registered(Segment* segment);

  // Sample routing (on the queue).
  // `captured`: the uptime its first frame was captured at.
  void on_data(Segment* segment, int slot, std::span<const std::byte> data, const platform::audio::RawFormat& format,
               double captured);
  void handleSampleBuffer(Segment* segment, int slot, const std::vector<std::byte>& data,
                          const platform::audio::RawFormat& format, double captured);
  void processSampleBuffer(Segment* segment, int slot, const std::vector<std::byte>& data,
                           const platform::audio::RawFormat& format, double captured);
  void keep_on_clock(Segment* segment, int slot, FixedFormatStemWriter& writer, double captured);
  // The slot's track of the segment's movie, silence up to `at` on the run's time line.
  void pad_track(Segment* segment, int slot, double at);
  // While no microphone records: silence in its stem and track up to `until`, else up to
  // where the call's side has reached.
  void fill_missing_microphone(std::optional<double> until = std::nullopt);
  // Where each stem's delivered audio began and ended, against the stop instant.
  void report_coverage();
  void substituteSilence(Segment* segment, int slot, std::uint32_t frames, const StreamDescription& description);
  void write_movie(Segment* segment, int slot, std::span<const float> samples);
  void write_lost_audio(int slot, FixedFormatStemWriter& writer);
  void reportAudioFormat(const std::string& source, const StreamDescription& description);
  void reportUnsupportedFormat(const std::string& source, const StreamDescription& description);
  void reportStemWriteFailure(const std::string& source, const RecorderError& error);
  void emitSourceEvent(Event event);
  void flushPendingSourceEvents();
  void monitorTick();
  void readMute();

  // Interruptions and recording-output reports.
  void handleStreamStop(Segment* segment, const RecorderError& error);
  void handleRecordingStarted(Segment* segment);
  void handleRecordingFinished(Segment* segment);
  void handleRecordingFailed(Segment* segment, const RecorderError& error);

  // Recovery, stop, finalization.
  void runRecovery(const std::shared_ptr<RecoveryTask>& task);
  void failRecoveryAtRetryLimit();
  void runFinalizingHeartbeat();
  void runStopWatchdog();
  void finalizeIfReady();
  void finalizeAndExit();
  std::int64_t elapsed_ms_since_stop() const;

  RecorderOptions options_;
  CaptureLifecycle captureLifecycle_;
  std::filesystem::path voiceStemURL_;
  std::filesystem::path systemStemURL_;
  std::unique_ptr<FixedFormatStemWriter> voiceStemWriter_;
  std::unique_ptr<FixedFormatStemWriter> systemStemWriter_;
  std::optional<Event> microphoneSelectionEvent_;

  // stateLock and what it guards.
  std::recursive_mutex stateLock_;
  std::vector<std::shared_ptr<Segment>> segments_;
  std::shared_ptr<Segment> stream_;
  Segment* interruptedStream_ = nullptr;
  std::shared_ptr<RecoveryTask> recoveryTask_;
  double originUptime_ = 0;
  std::optional<double> interruptionUptime_;
  std::optional<double> lastCaptureUptime_;
  // The microphone that went ("" when there was none from the start), while none records.
  std::optional<std::string> missingMicrophone_;
  bool watchingMicrophone_ = false;
  bool readyEmitted_ = false;
  bool readyToFinalize_ = false;
  bool finalizing_ = false;
  std::atomic<double> finalizeStart_{-1.0};  // uptime when the stop began; -1 before

  // Queue state: touched only on sampleQueue.
  std::optional<std::string> selectedMicrophoneName_;
  std::optional<double> selectedMicrophoneDeviceSampleRate_;
  std::optional<double> lastSystemAudioSampleAt_;
  std::optional<double> lastMicSampleAt_;
  std::uint32_t latestSystemLevel_ = 0;
  std::uint32_t latestMicLevel_ = 0;
  bool protocolReady_ = false;
  std::vector<Event> pendingSourceEvents_;
  std::map<std::string, std::string> lastReportedSourceFormats_;
  std::set<std::string> reportedDecodeFailures_;
  std::set<std::string> reportedStemWriteFailures_;
  bool stemsClosed_ = false;
  bool micMuted_ = false;
  bool microphoneAbsent_ = false;
  // Per slot, on the run's time line: the first and the end of the audio its stream
  // delivered, and after a stop the last instant taken from it.
  std::optional<double> firstAudioAt_[2];
  double audioEnd_[2] = {0, 0};
  std::optional<double> keepUntil_[2];
  std::optional<double> stopAt_;
  unsigned ticks_ = 0;

  // Audio the full queue could not take, per slot: frames at a rate.
  std::atomic<std::uint64_t> lostFrames_[2] = {0, 0};
  std::atomic<std::uint32_t> lostRate_[2] = {0, 0};

  // Last: its worker runs tasks that use the fields above.
  SerialQueue sampleQueue_;
};

}  // namespace orvane::sysrec
