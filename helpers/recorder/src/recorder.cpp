#include "recorder.hpp"

#include <fmt/format.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <future>
#include <thread>

#include "movie.hpp"
#include "orvane/platform/audio.hpp"
#include "orvane/platform/capture_session.hpp"

namespace orvane::sysrec {

namespace audio = platform::audio;

namespace {

constexpr int kSystemSlot = 0;
constexpr int kMicSlot = 1;
constexpr double kLiveWindow = 1.5;
constexpr double kResumeWait = 8.0;
constexpr double kStopWatchdog = 15.0;
// How often a missing microphone is looked for.
constexpr double kMicrophoneRetry = 2.0;
// How long past the stop a stream may take to deliver what it captured until then,
// beyond the latency its server reports: a fragment and a busy machine's scheduling.
constexpr double kDrainSlack = 0.5;
constexpr double kLongestDrain = 2.0;
// How far a buffer may lie past its stem's end before silence is written up to it: less
// than a fragment, more than the rounding of a rate conversion.
constexpr double kClockSlack = 0.01;
// Sound-server errors after which a new segment is worth a try: the connection was
// terminated (the server restarted) or the source went away.
constexpr int kConnectionTerminated = 11;
constexpr int kEntityKilled = 12;

void say(const std::string& line) { (void)!::write(2, line.data(), line.size()); }

void sleep_for(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// A recording's threads run until its finalization ends the process with _exit
// (main.cpp), which destroys nothing under them.
template <class F>
void spawn(F&& body) {
  std::thread(std::forward<F>(body)).detach();
}

const char* source_name(int slot) { return slot == kMicSlot ? "microphone" : "system"; }

std::string rate_text(double rate) {
  auto text = fmt::format("{}", rate);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string audioFormatKey(const std::string& source, const StreamDescription& d) {
  return fmt::format("{}:{}:{}:{}:{}:{}:{}:{}:{}", source, d.format_id, d.format_flags, rate_text(d.sample_rate),
                     d.bits_per_channel, d.bytes_per_packet, d.bytes_per_frame, d.frames_per_packet,
                     d.channels_per_frame);
}

Event format_record(const char* event, const std::string& source, const StreamDescription& d) {
  Event record;
  record["event"] = event;
  record["source"] = source;
  record["sample_rate"] = d.sample_rate;
  record["format_id"] = formatIDString(d.format_id);
  record["format_flags"] = d.format_flags;
  record["bits_per_channel"] = d.bits_per_channel;
  record["bytes_per_packet"] = d.bytes_per_packet;
  record["bytes_per_frame"] = d.bytes_per_frame;
  record["frames_per_packet"] = d.frames_per_packet;
  record["channels"] = d.channels_per_frame;
  return record;
}

// The microphone a segment records: the named one while it is there, else the default
// input while it is a microphone (never an output's monitor), else the one the run had
// while it is still there.
const audio::SessionSource* pick_microphone(const std::vector<audio::SessionSource>& sources,
                                            const std::optional<std::string>& requested,
                                            const std::string& default_source, const std::string& had) {
  const auto find = [&](auto matches) -> const audio::SessionSource* {
    for (const auto& source : sources)
      if (!source.is_monitor && matches(source.name)) return &source;
    return nullptr;
  };
  const audio::SessionSource* chosen = nullptr;
  if (requested) chosen = find([&](const std::string& name) { return same_name(name, *requested); });
  if (chosen == nullptr) chosen = find([&](const std::string& name) { return name == default_source; });
  if (chosen == nullptr && !had.empty()) chosen = find([&](const std::string& name) { return name == had; });
  return chosen;
}

RecorderError cancellation() { return sysrec_error(9, "the capture was stopped before it started"); }

RecorderError pulse_error(const audio::SessionError& error) { return {"PulseAudio", error.code, error.message}; }

}  // namespace

std::filesystem::path stem_path(const std::filesystem::path& movie, const char* suffix) {
  return movie.parent_path() / (movie.stem().string() + suffix);
}

std::filesystem::path recovery_path(const std::filesystem::path& movie, std::int64_t attempt) {
  return movie.parent_path() / fmt::format("{}.recovery-{}.mov", movie.stem().string(), attempt);
}

bool same_name(const std::string& a, const std::string& b) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return a == b;
  const auto left = nfc->normalize(icu::UnicodeString::fromUTF8(a), status);
  const auto right = nfc->normalize(icu::UnicodeString::fromUTF8(b), status);
  return U_SUCCESS(status) ? left == right : a == b;
}

std::expected<std::vector<std::string>, platform::PlatformError> list_microphones() {
  auto sources = audio::list_sources();
  if (!sources) return std::unexpected(std::move(sources.error()));
  std::vector<std::string> names;
  for (const auto& source : *sources) {
    if (!source.is_monitor) names.push_back(source.name);
  }
  return names;
}

// One capture segment: its connection and streams, and the movie its audio goes to.
struct NativeCallRecorder::Segment {
  std::int64_t attempt = 0;
  std::filesystem::path url;
  // Under stateLock.
  double offset = 0;
  bool started = false;
  bool finished = false;
  bool ending = false;
  // The connection; replaced or released under session_mutex, never on its own thread.
  std::mutex session_mutex;
  std::unique_ptr<audio::CaptureSession> session;
  std::string system_source;
  std::optional<std::string> microphone;
  double microphone_rate = 0;
  // On the queue.
  std::unique_ptr<MovieWriter> movie;
  std::optional<RecorderError> movie_error;
};

struct NativeCallRecorder::RecoveryTask {
  std::atomic<bool> cancelled{false};
  std::promise<void> done;
  std::shared_future<void> ended = done.get_future().share();
};

NativeCallRecorder::NativeCallRecorder(RecorderOptions options) : options_(std::move(options)) {
  originUptime_ = uptime_seconds();
  events().set_on_reader_gone([this] { stop_async(); });
}

NativeCallRecorder::~NativeCallRecorder() { events().set_on_reader_gone(nullptr); }

std::shared_ptr<NativeCallRecorder::Segment> NativeCallRecorder::registered(Segment* segment) {
  std::lock_guard lock(stateLock_);
  for (const auto& s : segments_) {
    if (s.get() == segment) return s;
  }
  return nullptr;
}

double NativeCallRecorder::uptimeSinceOrigin() {
  std::lock_guard lock(stateLock_);
  return std::max(0.0, uptime_seconds() - originUptime_);
}

// ---- Start and segments -------------------------------------------------------------

std::expected<void, RecorderError> NativeCallRecorder::start() {
  // The writers are made on the queue, as the stop closes them there: a stop that came
  // first finds none and reports empty stems, and this start then gives up.
  std::expected<void, RecorderError> reserved;
  sampleQueue_.run_sync([&] {
    if (stemsClosed_) {
      reserved = std::unexpected(cancellation());
      return;
    }
    voiceStemURL_ = stem_path(options_.output, ".voice.wav");
    systemStemURL_ = stem_path(options_.output, ".system.wav");
    voiceStemWriter_ = std::make_unique<FixedFormatStemWriter>(voiceStemURL_);
    systemStemWriter_ = std::make_unique<FixedFormatStemWriter>(systemStemURL_);
    // Stems are created exclusively now, so an earlier run's stems kept for recovery
    // are never overwritten.
    reserved = voiceStemWriter_->reserve();
    if (reserved) reserved = systemStemWriter_->reserve();
    readMute();
  });
  // A failed start removes only the empty files it made.
  auto release = [&] {
    sampleQueue_.run_sync([&] {
      if (voiceStemWriter_) (void)voiceStemWriter_->close();
      if (systemStemWriter_) (void)systemStemWriter_->close();
    });
  };
  if (!reserved) {
    release();
    return reserved;
  }
  {
    std::lock_guard lock(stateLock_);
    originUptime_ = uptime_seconds();
  }
  if (auto started = startSegment(0); !started) {
    release();
    return started;
  }
  sampleQueue_.set_tick(std::chrono::milliseconds(150), [this] { monitorTick(); });
  return {};
}

void NativeCallRecorder::choose_microphone(Segment& segment, const SourceList& sources,
                                           const std::string& default_source, const std::string& had) {
  const auto& requested = options_.microphone_name;
  const audio::SessionSource* chosen = pick_microphone(sources, requested, default_source, had);
  if (requested) {
    Event record;
    if (chosen != nullptr && same_name(chosen->name, *requested)) {
      record["event"] = "microphone_selected";
      record["name"] = *requested;
      record["configured"] = true;
    } else {
      record["event"] = "microphone_fallback";
      record["name"] = *requested;
      record["message"] = "configured mic not found, using default";
    }
    std::lock_guard lock(stateLock_);
    if (!readyEmitted_) microphoneSelectionEvent_ = std::move(record);
  }
  if (chosen == nullptr) return;
  segment.microphone = chosen->name;
  segment.microphone_rate = chosen->format.rate;
  sampleQueue_.run_sync([&] {
    selectedMicrophoneName_ = chosen->name;
    selectedMicrophoneDeviceSampleRate_ = chosen->format.rate;
  });
}

std::expected<void, RecorderError> NativeCallRecorder::startSegment(std::int64_t attempt) {
  if (captureLifecycle_.isStopRequested()) return std::unexpected(cancellation());
  auto segment = std::make_shared<Segment>();
  segment->attempt = attempt;
  segment->url = attempt == 0 ? options_.output : recovery_path(options_.output, attempt);
  auto movie = MovieWriter::create(segment->url);
  if (!movie) return std::unexpected(movie.error());
  segment->movie = std::move(*movie);

  Segment* raw = segment.get();
  audio::CaptureSession::Callbacks callbacks;
  callbacks.on_data = [this, raw](int slot, std::span<const std::byte> data, const audio::RawFormat& format,
                                  audio::SampleClock::Clock::time_point captured) {
    on_data(raw, slot, data, format, std::chrono::duration<double>(captured.time_since_epoch()).count());
  };
  callbacks.on_failed = [this, raw](int slot, const audio::SessionError& error) {
    // A microphone's stream ends alone: the segment records on without it.
    if (slot == kMicSlot) {
      spawn([this, raw] { on_microphone_lost(raw); });
      return;
    }
    // Off the server's thread: ending the segment releases its connection.
    spawn([this, raw, error] {
      handleStreamStop(raw, pulse_error(error));
      if (auto owner = registered(raw)) end_segment(owner);
    });
  };
  // Only a microphone the user named is watched, as the desktop asked for that one.
  callbacks.on_source_removed = [this](int slot, const std::string& source) {
    if (slot != kMicSlot || !options_.microphone_name) return;
    sampleQueue_.post([source] {
      Event record;
      record["event"] = "microphone_disconnected";
      record["name"] = source;
      events().emit(record);
    });
  };
  callbacks.on_default_sink = [this, raw](const std::string&) {
    spawn([this, raw] { on_default_sink(raw); });
  };

  auto session = audio::CaptureSession::open("pellum-sysrec", std::move(callbacks));
  if (!session) {
    segment->movie->discard();
    return std::unexpected(pulse_error(session.error()));
  }
  auto fail = [&](RecorderError error) -> std::expected<void, RecorderError> {
    segment->session.reset();
    segment->movie->discard();
    return std::unexpected(std::move(error));
  };
  segment->session = std::move(*session);
  auto defaults = segment->session->defaults();
  if (!defaults) return fail(pulse_error(defaults.error()));
  auto sources = segment->session->sources();
  if (!sources) return fail(pulse_error(sources.error()));
  if (defaults->default_sink_monitor.empty()) {
    return fail({"PulseAudio", 5, "there is no default output to record from"});
  }
  segment->system_source = defaults->default_sink_monitor;
  double system_rate = 48000;
  for (const auto& source : *sources) {
    if (source.name == segment->system_source) system_rate = source.format.rate;
  }
  std::string had;
  {
    std::lock_guard lock(stateLock_);
    if (missingMicrophone_) {
      had = *missingMicrophone_;
    } else if (stream_ && stream_->microphone) {
      had = *stream_->microphone;
    }
  }
  choose_microphone(*segment, *sources, defaults->default_source, had);

  // Each movie track runs at its stem's rate: the stem is open at that rate already, or
  // this segment's first buffer will fix it.
  std::vector<int> rates;
  sampleQueue_.run_sync([&] {
    const double system = systemStemWriter_->sampleRate().value_or(system_rate);
    const double mic = voiceStemWriter_->sampleRate().value_or(segment->microphone ? segment->microphone_rate : system);
    rates = {static_cast<int>(std::lround(system)), static_cast<int>(std::lround(mic))};
  });
  if (auto started = segment->movie->start(rates); !started) return fail(started.error());

  {
    std::lock_guard lock(stateLock_);
    segment->offset = attempt == 0 ? 0 : uptimeSinceOrigin();
    segments_.push_back(segment);
    stream_ = segment;
    interruptedStream_ = nullptr;
  }
  auto abandon = [&](RecorderError error) -> std::expected<void, RecorderError> {
    {
      std::lock_guard lock(stateLock_);
      if (!segment->started) segment->finished = true;
      segment->ending = true;
    }
    std::unique_ptr<audio::CaptureSession> closing;
    {
      std::lock_guard lock(segment->session_mutex);
      closing = std::move(segment->session);
    }
    closing.reset();
    sampleQueue_.run_sync([&] { segment->movie->discard(); });
    return std::unexpected(std::move(error));
  };
  if (captureLifecycle_.isStopRequested()) return abandon(cancellation());
  // Taken as absent before its streams open, so no silence is laid where its audio lies.
  if (segment->microphone) sampleQueue_.run_sync([&] { microphoneAbsent_ = false; });
  if (auto opened = open_segment_streams(*segment); !opened) return abandon(opened.error());
  handleRecordingStarted(raw);
  std::optional<std::string> microphone;
  {
    std::lock_guard lock(stateLock_);
    microphone = segment->microphone;
  }
  if (microphone) {
    microphone_present(*microphone);
  } else {
    microphone_missing(had, defaults->default_source);
  }
  return {};
}

std::expected<void, RecorderError> NativeCallRecorder::open_segment_streams(Segment& segment) {
  std::lock_guard lock(segment.session_mutex);
  if (!segment.session) return std::unexpected(cancellation());
  if (auto opened = segment.session->open_stream(kSystemSlot, segment.system_source); !opened) {
    return std::unexpected(pulse_error(opened.error()));
  }
  // A microphone that will not open is one that is not there: the segment records the
  // call's side and looks for one.
  if (segment.microphone && !segment.session->open_stream(kMicSlot, *segment.microphone)) {
    say("the microphone " + *segment.microphone + " could not be opened; recording without it\n");
    std::lock_guard state(stateLock_);
    segment.microphone.reset();
  }
  return {};
}

// The default output changed: the system stream follows it to its monitor within the
// segment.
void NativeCallRecorder::on_default_sink(Segment* segment) {
  {
    std::lock_guard lock(stateLock_);
    if (stream_.get() != segment || captureLifecycle_.isStopRequested()) return;
  }
  std::optional<RecorderError> failure;
  {
    std::lock_guard lock(segment->session_mutex);
    if (!segment->session) return;
    auto defaults = segment->session->defaults();
    if (!defaults || defaults->default_sink_monitor.empty() || defaults->default_sink_monitor == segment->system_source) {
      return;
    }
    auto opened = segment->session->open_stream(kSystemSlot, defaults->default_sink_monitor);
    if (opened) {
      segment->system_source = defaults->default_sink_monitor;
    } else {
      failure = pulse_error(opened.error());
    }
  }
  if (failure) handleStreamStop(segment, *failure);
}

// ---- The microphone -----------------------------------------------------------------

void NativeCallRecorder::on_microphone_lost(Segment* raw) {
  auto segment = registered(raw);
  if (!segment) return;
  std::string had;
  {
    std::lock_guard lock(stateLock_);
    // A recovery or the stop opens or ends every stream itself.
    if (stream_ != segment || segment->ending || !segment->microphone || captureLifecycle_.isStopRequested() ||
        captureLifecycle_.isRecovering())
      return;
    had = *std::exchange(segment->microphone, std::nullopt);
  }
  say("the microphone " + had + " stopped delivering\n");
  {
    std::lock_guard lock(segment->session_mutex);
    if (segment->session) segment->session->close_stream(kMicSlot);
  }
  sampleQueue_.run_sync([this] {
    microphoneAbsent_ = true;
    lastMicSampleAt_.reset();
    latestMicLevel_ = 0;
  });
  // Another microphone that is the default input now is taken at once.
  if (take_microphone(segment, had)) return;
  microphone_missing(had, "");
}

bool NativeCallRecorder::take_microphone(const std::shared_ptr<Segment>& segment, const std::string& had) {
  std::string name;
  double rate = 0;
  {
    std::lock_guard lock(segment->session_mutex);
    if (!segment->session) return false;
    auto defaults = segment->session->defaults();
    auto sources = segment->session->sources();
    if (!defaults || !sources) return false;
    const auto* chosen = pick_microphone(*sources, options_.microphone_name, defaults->default_source, had);
    if (chosen == nullptr) return false;
    name = chosen->name;
    rate = chosen->format.rate;
    // No silence is laid where its first audio will lie.
    sampleQueue_.run_sync([this] { microphoneAbsent_ = false; });
    if (!segment->session->open_stream(kMicSlot, name)) {
      sampleQueue_.run_sync([this] { microphoneAbsent_ = true; });
      return false;
    }
  }
  {
    std::lock_guard lock(stateLock_);
    segment->microphone = name;
    segment->microphone_rate = rate;
  }
  sampleQueue_.run_sync([&] {
    selectedMicrophoneName_ = name;
    selectedMicrophoneDeviceSampleRate_ = rate;
  });
  microphone_present(name);
  return true;
}

void NativeCallRecorder::microphone_present(const std::string& name) {
  {
    std::lock_guard lock(stateLock_);
    if (!missingMicrophone_) return;
    missingMicrophone_.reset();
  }
  sampleQueue_.post([this, name] {
    Event record;
    record["event"] = "microphone_restored";
    record["name"] = name;
    emitSourceEvent(std::move(record));
  });
}

void NativeCallRecorder::microphone_missing(const std::string& had, const std::string& default_input) {
  bool announce = false;
  bool watch = false;
  {
    std::lock_guard lock(stateLock_);
    if (!missingMicrophone_ && !captureLifecycle_.isStopRequested()) {
      missingMicrophone_ = had;
      announce = true;
      watch = !std::exchange(watchingMicrophone_, true);
    }
  }
  Event record;
  record["event"] = "microphone_missing";
  record["name"] = had;
  record["default_input"] = default_input;
  record["observed_at"] = observed_at_now();
  sampleQueue_.post([this, announce, record = std::move(record)] {
    microphoneAbsent_ = true;
    fill_missing_microphone();
    if (announce) emitSourceEvent(record);
  });
  if (watch) spawn([this] { watch_for_microphone(); });
}

// Every 2 seconds while none records, in the segment that records then.
void NativeCallRecorder::watch_for_microphone() {
  while (true) {
    for (double waited = 0; waited < kMicrophoneRetry && !captureLifecycle_.isStopRequested(); waited += 0.1) {
      sleep_for(0.1);
    }
    std::shared_ptr<Segment> segment;
    std::string had;
    {
      std::lock_guard lock(stateLock_);
      if (!missingMicrophone_ || captureLifecycle_.isStopRequested()) {
        watchingMicrophone_ = false;
        return;
      }
      had = *missingMicrophone_;
      if (!captureLifecycle_.isRecovering() && stream_ && !stream_->ending && interruptedStream_ != stream_.get())
        segment = stream_;
    }
    if (segment) (void)take_microphone(segment, had);
  }
}

// Stops a segment's capture and closes its movie, then reports the recording output's
// end. Once per segment; never called on the server's or the queue's thread.
void NativeCallRecorder::end_segment(const std::shared_ptr<Segment>& segment) {
  {
    std::lock_guard lock(stateLock_);
    if (segment->ending) return;
    segment->ending = true;
  }
  std::unique_ptr<audio::CaptureSession> closing;
  {
    std::lock_guard lock(segment->session_mutex);
    closing = std::move(segment->session);
  }
  closing.reset();
  std::optional<RecorderError> failure;
  sampleQueue_.run_sync([&] {
    if (segment->movie_error) {
      failure = segment->movie_error;
      return;
    }
    if (auto finished = segment->movie->finish(); !finished) failure = finished.error();
  });
  if (failure) {
    handleRecordingFailed(segment.get(), *failure);
  } else {
    handleRecordingFinished(segment.get());
  }
}

// ---- Sample routing -----------------------------------------------------------------

void NativeCallRecorder::on_data(Segment* segment, int slot, std::span<const std::byte> data,
                                 const audio::RawFormat& format, double captured) {
  const auto description = describe(format);
  const double frames = description.bytes_per_frame > 0 ? static_cast<double>(data.size() / description.bytes_per_frame) : 0;
  const double seconds = format.rate > 0 ? frames / format.rate : 0;
  std::vector<std::byte> copy(data.begin(), data.end());
  const bool queued = sampleQueue_.post_audio(
      [this, segment, slot, copy = std::move(copy), format, captured] {
        handleSampleBuffer(segment, slot, copy, format, captured);
      },
      seconds);
  if (!queued) {
    lostRate_[slot] = format.rate;
    lostFrames_[slot] += static_cast<std::uint64_t>(frames);
  }
}

void NativeCallRecorder::write_lost_audio(int slot, FixedFormatStemWriter& writer) {
  const std::uint64_t lost = lostFrames_[slot].exchange(0);
  if (lost == 0) return;
  const double rate = lostRate_[slot];
  say(fmt::format("sample queue full: {} ms of {} audio lost, silence written\n",
                  whole_ms(static_cast<double>(lost) / rate), source_name(slot)));
  auto written = writer.writeSilence(static_cast<std::uint32_t>(std::min<std::uint64_t>(lost, 0xFFFFFFFFu)), rate);
  if (!written) reportStemWriteFailure(source_name(slot), written.error());
}

void NativeCallRecorder::handleSampleBuffer(Segment* segment, int slot, const std::vector<std::byte>& data,
                                            const audio::RawFormat& format, double captured) {
  std::optional<std::int64_t> attempt;
  {
    std::lock_guard lock(stateLock_);
    if (stream_.get() == segment && interruptedStream_ != segment) attempt = segment->attempt;
  }
  if (!attempt || stemsClosed_) return;
  FixedFormatStemWriter* writer = slot == kMicSlot ? voiceStemWriter_.get() : systemStemWriter_.get();
  const std::uint64_t written_before = writer != nullptr ? writer->framesWritten() : 0;
  const std::uint64_t silenced_before = writer != nullptr ? writer->framesSilenced() : 0;
  (slot == kMicSlot ? lastMicSampleAt_ : lastSystemAudioSampleAt_) = uptime_seconds();
  processSampleBuffer(segment, slot, data, format, captured);
  const std::uint64_t written = writer != nullptr ? writer->framesWritten() - written_before : 0;
  const std::uint64_t silenced = writer != nullptr ? writer->framesSilenced() - silenced_before : 0;
  if (silenced >= written) return;
  double gap = 0;
  {
    std::lock_guard lock(stateLock_);
    lastCaptureUptime_ = uptime_seconds();
  }
  if (*attempt >= 1 && captureLifecycle_.finishRecovery(*attempt)) {
    {
      std::lock_guard lock(stateLock_);
      gap = std::max(0.0, uptime_seconds() - interruptionUptime_.value_or(uptime_seconds()));
    }
    Event record;
    record["event"] = "capture_resumed";
    record["attempt"] = *attempt;
    record["gap_ms"] = whole_ms(gap);
    events().emit(record);
  }
}

void NativeCallRecorder::write_movie(Segment* segment, int slot, std::span<const float> samples) {
  if (segment->movie_error || !segment->movie || !segment->movie->started()) return;
  if (auto written = segment->movie->write(slot, samples); !written) {
    segment->movie_error = written.error();
    if (auto owner = registered(segment)) spawn([this, owner] { end_segment(owner); });
  }
}

// Each buffer lies where its stream's clock says it was captured: a stream that began
// after the other, or after a gap (a new segment, a new output), begins after silence
// up to there, in its stem from the run's origin and in the segment's movie track from
// the segment's start. So both stems and both tracks keep one time line.
void NativeCallRecorder::keep_on_clock(Segment* segment, int slot, FixedFormatStemWriter& writer, double captured) {
  double at = 0;
  {
    std::lock_guard lock(stateLock_);
    at = captured - originUptime_;
  }
  const double stem_end = writer.sampleRate() ? static_cast<double>(writer.framesWritten()) / *writer.sampleRate() : 0;
  if (at - stem_end > kClockSlack) writer.markResume(at);
  pad_track(segment, slot, at);
}

void NativeCallRecorder::pad_track(Segment* segment, int slot, double at) {
  double offset = 0;
  {
    std::lock_guard lock(stateLock_);
    offset = segment->offset;
  }
  auto* movie = segment->movie.get();
  if (segment->movie_error || movie == nullptr || !movie->started()) return;
  const double rate = movie->track_rate(slot);
  if (rate <= 0) return;
  const double behind = at - offset - static_cast<double>(movie->frames(slot)) / rate;
  if (behind <= kClockSlack) return;
  write_movie(segment, slot, std::vector<float>(static_cast<std::size_t>(std::lround(behind * rate))));
}

// The call's whole time line in the voice stem: what the call's side reached, or the
// stop, is silence where no microphone records.
void NativeCallRecorder::fill_missing_microphone(std::optional<double> until) {
  if (!microphoneAbsent_ || stemsClosed_ || !voiceStemWriter_ || !systemStemWriter_) return;
  double end = until.value_or(0);
  if (const auto rate = systemStemWriter_->sampleRate())
    end = std::max(end, static_cast<double>(systemStemWriter_->framesWritten()) / *rate);
  std::shared_ptr<Segment> segment;
  {
    std::lock_guard lock(stateLock_);
    if (stream_ && !stream_->ending && interruptedStream_ != stream_.get()) segment = stream_;
  }
  const bool track = segment && !segment->movie_error && segment->movie && segment->movie->started();
  // A stem no buffer opened takes the rate its track has, or the call's side's.
  const double rate = voiceStemWriter_->sampleRate().value_or(
      track ? segment->movie->track_rate(kMicSlot) : systemStemWriter_->sampleRate().value_or(0));
  if (auto padded = voiceStemWriter_->writeSilenceUntil(end, rate); !padded) {
    reportStemWriteFailure("microphone", padded.error());
    return;
  }
  if (track) pad_track(segment.get(), kMicSlot, end);
}

StemCoverage stem_coverage(std::optional<double> first_audio_at, double audio_end, double stop_at) {
  // Audio the server held when the stream opened lies before the origin: it begins the stem.
  const double leading = std::clamp(first_audio_at.value_or(stop_at), 0.0, stop_at);
  const double trailing = std::max(0.0, stop_at - (first_audio_at ? audio_end : 0.0));
  return {whole_ms(leading), whole_ms(trailing)};
}

void NativeCallRecorder::report_coverage() {
  if (!stopAt_) return;
  for (const int slot : {kMicSlot, kSystemSlot}) {
    Event record;
    record["event"] = "stem_coverage";
    record["source"] = source_name(slot);
    const auto coverage = stem_coverage(firstAudioAt_[slot], audioEnd_[slot], *stopAt_);
    record["leading_ms"] = coverage.leading_ms;
    record["trailing_ms"] = coverage.trailing_ms;
    emitSourceEvent(std::move(record));
  }
}

void NativeCallRecorder::processSampleBuffer(Segment* segment, int slot, const std::vector<std::byte>& data,
                                             const audio::RawFormat& format, double captured) {
  if (stemsClosed_) return;
  const auto description = describe(format);
  const std::string source = source_name(slot);
  reportAudioFormat(source, description);
  if (description.bytes_per_frame == 0) return;
  auto frames = static_cast<std::int64_t>(data.size() / description.bytes_per_frame);
  if (frames <= 0 || format.rate == 0) return;
  double at = 0;
  {
    std::lock_guard lock(stateLock_);
    at = captured - originUptime_;
  }
  // After a stop nothing captured past it is taken.
  if (keepUntil_[slot]) {
    frames = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor((*keepUntil_[slot] - at) * format.rate)), 0,
                                      frames);
    if (frames == 0) return;
  }
  if (!firstAudioAt_[slot]) firstAudioAt_[slot] = at;
  audioEnd_[slot] = std::max(audioEnd_[slot], at + static_cast<double>(frames) / format.rate);
  FixedFormatStemWriter* writer = slot == kMicSlot ? voiceStemWriter_.get() : systemStemWriter_.get();
  if (writer != nullptr) {
    write_lost_audio(slot, *writer);
    keep_on_clock(segment, slot, *writer, captured);
  }
  std::vector<float> mono(static_cast<std::size_t>(frames));
  if (!downmixToMono(data, frames, description, mono)) {
    substituteSilence(segment, slot, static_cast<std::uint32_t>(frames), description);
    return;
  }
  if (writer == nullptr) return;
  if (slot == kMicSlot && micMuted_) std::fill(mono.begin(), mono.end(), 0.0f);
  float sum = 0;
  for (const float v : mono) sum += v * v;
  const float rms = std::sqrt(sum / static_cast<float>(std::max<std::int64_t>(frames, 1)));
  const auto level = static_cast<std::uint32_t>(std::clamp(static_cast<double>(rms) * 2000.0, 0.0, 100.0));
  (slot == kMicSlot ? latestMicLevel_ : latestSystemLevel_) = level;
  const MonoBuffer buffer{std::move(mono), static_cast<double>(format.rate)};
  auto written = writer->write(buffer);
  if (written) {
    write_movie(segment, slot, writer->last_frames());
    return;
  }
  reportStemWriteFailure(source, written.error());
  // The movie keeps what it can take as it is.
  if (segment->movie && segment->movie->track_rate(slot) == static_cast<int>(format.rate)) {
    write_movie(segment, slot, buffer.samples);
  }
}

void NativeCallRecorder::substituteSilence(Segment* segment, int slot, std::uint32_t frames,
                                           const StreamDescription& description) {
  reportUnsupportedFormat(source_name(slot), description);
  FixedFormatStemWriter* writer = slot == kMicSlot ? voiceStemWriter_.get() : systemStemWriter_.get();
  if (writer == nullptr) return;
  auto written = writer->writeSilence(frames, description.sample_rate);
  if (!written) {
    reportStemWriteFailure(source_name(slot), written.error());
    return;
  }
  write_movie(segment, slot, writer->last_frames());
}

void NativeCallRecorder::reportAudioFormat(const std::string& source, const StreamDescription& d) {
  const auto key = audioFormatKey(source, d);
  auto& last = lastReportedSourceFormats_[source];
  if (last == key) return;
  last = key;
  Event record = format_record("audio_format", source, d);
  record["is_float"] = (d.format_flags & kFlagFloat) != 0;
  record["is_signed_integer"] = (d.format_flags & kFlagSignedInteger) != 0;
  record["is_big_endian"] = (d.format_flags & kFlagBigEndian) != 0;
  record["is_non_interleaved"] = (d.format_flags & kFlagNonInterleaved) != 0;
  record["is_aligned_high"] = (d.format_flags & kFlagAlignedHigh) != 0;
  if (source == "microphone") {
    record["device_name"] = selectedMicrophoneName_.value_or("");
    if (selectedMicrophoneDeviceSampleRate_) record["device_sample_rate"] = *selectedMicrophoneDeviceSampleRate_;
  }
  emitSourceEvent(std::move(record));
}

void NativeCallRecorder::reportUnsupportedFormat(const std::string& source, const StreamDescription& d) {
  if (!reportedDecodeFailures_.insert(audioFormatKey(source, d)).second) return;
  emitSourceEvent(format_record("audio_format_unsupported", source, d));
  say("unsupported " + source + " PCM layout; stem buffer withheld\n");
}

void NativeCallRecorder::reportStemWriteFailure(const std::string& source, const RecorderError& error) {
  if (!reportedStemWriteFailures_.insert(source + ":" + error.message).second) return;
  say("stem write failed for " + source + ": " + error.message + "\n");
}

void NativeCallRecorder::emitSourceEvent(Event event) {
  if (protocolReady_) {
    events().emit(event);
  } else {
    pendingSourceEvents_.push_back(std::move(event));
  }
}

void NativeCallRecorder::flushPendingSourceEvents() {
  protocolReady_ = true;
  for (const auto& event : pendingSourceEvents_) events().emit(event);
  pendingSourceEvents_.clear();
}

// A mute set or lifted by another process is taken at the next tick. Only the marker
// Pellum makes, a regular file of one name, is a mute: whatever else stands there is
// no one's request, and Pellum sets it aside at its next look.
void NativeCallRecorder::readMute() {
  struct stat st{};
  micMuted_ = options_.mute_file && ::lstat(options_.mute_file->c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
              st.st_nlink == 1;
}

void NativeCallRecorder::monitorTick() {
  readMute();
  fill_missing_microphone();
  const double now = uptime_seconds();
  const bool system_live = lastSystemAudioSampleAt_ && now - *lastSystemAudioSampleAt_ < kLiveWindow;
  const bool mic_live = lastMicSampleAt_ && now - *lastMicSampleAt_ < kLiveWindow;
  if (!system_live) latestSystemLevel_ = 0;
  if (!mic_live) latestMicLevel_ = 0;
  // About once a second the stem headers are brought up to date, so a crash loses at
  // most that much of a stem's declared length.
  if (++ticks_ % 7 == 0) {
    if (voiceStemWriter_) voiceStemWriter_->refresh_header();
    if (systemStemWriter_) systemStemWriter_->refresh_header();
  }
  // Nothing may come before `ready`: a tick before it is dropped.
  if (!protocolReady_) return;
  Event record;
  record["event"] = "health";
  record["call_audio_live"] = system_live;
  record["mic_live"] = mic_live;
  record["call_audio_level"] = latestSystemLevel_;
  record["mic_level"] = latestMicLevel_;
  record["mic_frames_written"] = voiceStemWriter_ ? voiceStemWriter_->framesWritten() : 0;
  record["system_frames_written"] = systemStemWriter_ ? systemStemWriter_->framesWritten() : 0;
  record["mic_frames_silenced"] = voiceStemWriter_ ? voiceStemWriter_->framesSilenced() : 0;
  record["system_frames_silenced"] = systemStemWriter_ ? systemStemWriter_->framesSilenced() : 0;
  events().emit(record);
}

// ---- Interruptions ------------------------------------------------------------------

void NativeCallRecorder::handleStreamStop(Segment* segment, const RecorderError& error) {
  {
    std::lock_guard lock(stateLock_);
    if (stream_.get() != segment) return;
  }
  if (captureLifecycle_.isStopRequested()) return;
  const bool retryable = error.domain == "PulseAudio" && (error.code == kConnectionTerminated || error.code == kEntityKilled);
  if (captureLifecycle_.isRecovering()) return;
  if (retryable) {
    if (!captureLifecycle_.beginRecovery()) return;
    {
      std::lock_guard lock(stateLock_);
      interruptionUptime_ = lastCaptureUptime_.value_or(uptime_seconds());
      interruptedStream_ = segment;
    }
    sampleQueue_.post([this] {
      lastSystemAudioSampleAt_.reset();
      lastMicSampleAt_.reset();
      latestSystemLevel_ = 0;
      latestMicLevel_ = 0;
    });
  } else {
    if (!captureLifecycle_.markInterrupted()) return;
    captureLifecycle_.markFailed();
  }
  Event record;
  record["event"] = "capture_interrupted";
  record["reason"] = "stream_error";
  record["error_domain"] = error.domain;
  record["error_code"] = error.code;
  record["observed_at"] = observed_at_now();
  record["will_retry"] = retryable;
  {
    std::lock_guard lock(stateLock_);
    std::int64_t attempt = 0;
    for (const auto& s : segments_) {
      if (s.get() == segment) {
        attempt = s->attempt;
        break;
      }
    }
    record["attempt"] = attempt;
  }
  events().emit(record);
  if (retryable) {
    std::lock_guard lock(stateLock_);
    if (!captureLifecycle_.isStopRequested()) {
      auto task = std::make_shared<RecoveryTask>();
      recoveryTask_ = task;
      spawn([this, task] {
        runRecovery(task);
        task->done.set_value();
      });
    }
  } else {
    stop_async();
  }
}

void NativeCallRecorder::handleRecordingFailed(Segment* segment, const RecorderError& error) {
  bool found = false;
  {
    std::lock_guard lock(stateLock_);
    for (const auto& s : segments_) {
      if (s.get() == segment) {
        s->finished = true;
        found = true;
        break;
      }
    }
  }
  if (found) handleStreamStop(segment, error);
  finalizeIfReady();
}

void NativeCallRecorder::handleRecordingFinished(Segment* segment) {
  bool current = false;
  {
    std::lock_guard lock(stateLock_);
    for (const auto& s : segments_) {
      if (s.get() == segment) {
        s->finished = true;
        current = stream_.get() == segment;
        break;
      }
    }
  }
  if (current && !captureLifecycle_.isRecovering() && captureLifecycle_.markInterrupted()) {
    Event record;
    record["event"] = "capture_interrupted";
    record["reason"] = "unexpected_output_finish";
    record["observed_at"] = observed_at_now();
    record["will_retry"] = false;
    events().emit(record);
    captureLifecycle_.markFailed();
    stop_async();
  }
  finalizeIfReady();
}

void NativeCallRecorder::handleRecordingStarted(Segment* segment) {
  {
    std::lock_guard lock(stateLock_);
    Segment* found = nullptr;
    for (const auto& s : segments_) {
      if (s.get() == segment) found = s.get();
    }
    if (found == nullptr) return;
    found->started = true;
    if (readyEmitted_) return;
    // A stop that came while the recording was starting has already closed the stems:
    // announcing the start now would put `ready` and `stems` after `stems_closed`.
    if (captureLifecycle_.isStopRequested()) return;
    readyEmitted_ = true;
    events().emit_ready();
    if (microphoneSelectionEvent_) events().emit(*microphoneSelectionEvent_);
    Event record;
    record["event"] = "stems";
    record["voice_stem"] = voiceStemURL_.string();
    record["system_stem"] = systemStemURL_.string();
    events().emit(record);
  }
  sampleQueue_.post([this] { flushPendingSourceEvents(); });
}

void NativeCallRecorder::injectTestInterruption() {
  if (captureLifecycle_.isStopRequested() || captureLifecycle_.isRecovering()) return;
  std::shared_ptr<Segment> segment;
  {
    std::lock_guard lock(stateLock_);
    segment = stream_;
  }
  if (!segment) return;
  Event record;
  record["event"] = "capture_test_interruption";
  record["injected"] = true;
  events().emit(record);
  handleStreamStop(segment.get(), {"PulseAudio", kConnectionTerminated, "Connection terminated"});
  end_segment(segment);
}

// ---- Recovery -----------------------------------------------------------------------

void NativeCallRecorder::runRecovery(const std::shared_ptr<RecoveryTask>& task) {
  auto stop_current_and_pause = [&]() -> bool {
    std::shared_ptr<Segment> current;
    {
      std::lock_guard lock(stateLock_);
      current = stream_;
    }
    if (current) end_segment(current);
    if (captureLifecycle_.isStopRequested() || task->cancelled) return false;
    sleep_for(0.5);
    return true;
  };
  while (true) {
    if (captureLifecycle_.isStopRequested() || task->cancelled) return;
    const auto attempt = captureLifecycle_.nextAttempt(uptime_seconds());
    if (!attempt) {
      if (!captureLifecycle_.isStopRequested()) failRecoveryAtRetryLimit();
      return;
    }
    Event record;
    record["event"] = "capture_recovery_attempt";
    record["attempt"] = *attempt;
    events().emit(record);
    const bool started = !task->cancelled && startSegment(*attempt).has_value();
    if (started) {
      const double t0 = uptime_seconds();
      while (captureLifecycle_.isCurrentAttempt(*attempt) && uptime_seconds() - t0 < kResumeWait && !task->cancelled) {
        sleep_for(0.1);
      }
      if (captureLifecycle_.isRecovering() && captureLifecycle_.isCurrentAttempt(*attempt)) {
        if (!stop_current_and_pause()) return;
        continue;
      }
      return;
    }
    if (captureLifecycle_.isStopRequested() || !captureLifecycle_.isCurrentAttempt(*attempt)) return;
    if (!stop_current_and_pause()) return;
  }
}

void NativeCallRecorder::failRecoveryAtRetryLimit() {
  captureLifecycle_.markFailed();
  Event record;
  record["event"] = "capture_recovery_failed";
  record["reason"] = "retry_limit";
  events().emit(record);
  {
    std::lock_guard lock(stateLock_);
    recoveryTask_.reset();
  }
  stop();
}

// ---- Stop and finalization ----------------------------------------------------------

std::int64_t NativeCallRecorder::elapsed_ms_since_stop() const {
  const double start = finalizeStart_.load();
  return start >= 0 ? whole_ms(uptime_seconds() - start) : 0;
}

void NativeCallRecorder::stop_async() {
  spawn([this] { stop(); });
}

void NativeCallRecorder::stop() {
  if (!captureLifecycle_.requestStop()) return;
  finalizeStart_ = uptime_seconds();
  spawn([this] { runFinalizingHeartbeat(); });
  std::shared_ptr<RecoveryTask> task;
  {
    std::lock_guard lock(stateLock_);
    task = recoveryTask_;
  }
  const bool recovering = captureLifecycle_.isRecovering();
  if (task) task->cancelled = true;
  drain_streams();
  Event closed;
  sampleQueue_.run_sync([&] {
    fill_missing_microphone(stopAt_);
    report_coverage();
    stemsClosed_ = true;
    closed = closeStems(voiceStemWriter_.get(), voiceStemWriter_ ? std::optional(voiceStemURL_) : std::nullopt,
                        systemStemWriter_.get(), systemStemWriter_ ? std::optional(systemStemURL_) : std::nullopt);
  });
  events().emit(closed);
  if (recovering) spawn([this] { runStopWatchdog(); });
  if (task) task->ended.wait();
  std::shared_ptr<Segment> current;
  {
    std::lock_guard lock(stateLock_);
    current = stream_;
  }
  if (current) end_segment(current);
  Event returned;
  returned["event"] = "stopCapture_returned";
  returned["elapsed_ms"] = elapsed_ms_since_stop();
  events().emit(returned);
  {
    std::lock_guard lock(stateLock_);
    readyToFinalize_ = true;
  }
  finalizeIfReady();
}

void NativeCallRecorder::drain_streams() {
  std::shared_ptr<Segment> segment;
  double stop_at = 0;
  bool microphone = false;
  {
    std::lock_guard lock(stateLock_);
    stop_at = finalizeStart_.load() - originUptime_;
    if (stream_ && !stream_->ending && interruptedStream_ != stream_.get() && !captureLifecycle_.isRecovering()) {
      segment = stream_;
      microphone = segment->microphone.has_value();
    }
  }
  std::optional<double> limits[2];
  if (segment) {
    std::lock_guard lock(segment->session_mutex);
    if (segment->session) {
      for (const int slot : {kSystemSlot, kMicSlot}) {
        if (slot == kMicSlot && !microphone) continue;
        const auto latency = segment->session->latency(slot).value_or(std::chrono::microseconds(0));
        limits[slot] = stop_at + std::chrono::duration<double>(latency).count();
      }
    }
  }
  double longest = 0;
  for (const auto& limit : limits) longest = std::max(longest, limit.value_or(stop_at) - stop_at);
  sampleQueue_.run_sync([&] {
    stopAt_ = stop_at;
    for (const int slot : {kSystemSlot, kMicSlot}) keepUntil_[slot] = limits[slot];
  });
  const double deadline = finalizeStart_.load() + std::min(kLongestDrain, longest + kDrainSlack);
  while (limits[kSystemSlot] || limits[kMicSlot]) {
    bool arrived = true;
    sampleQueue_.run_sync([&] {
      for (const int slot : {kSystemSlot, kMicSlot})
        if (limits[slot] && audioEnd_[slot] < *limits[slot] - kClockSlack) arrived = false;
    });
    if (arrived || uptime_seconds() >= deadline) break;
    sleep_for(0.005);
  }
}

void NativeCallRecorder::runFinalizingHeartbeat() {
  while (true) {
    // No line comes before `ready`: a stop that arrives while the recording is still
    // starting says nothing until the start has announced itself.
    bool ready = false;
    {
      std::lock_guard lock(stateLock_);
      ready = readyEmitted_;
    }
    if (ready) {
      Event record;
      record["event"] = "finalizing";
      record["elapsed_ms"] = elapsed_ms_since_stop();
      events().emit(record);
    }
    sleep_for(1.0);
  }
}

void NativeCallRecorder::runStopWatchdog() {
  sleep_for(kStopWatchdog);
  {
    std::lock_guard lock(stateLock_);
    if (readyToFinalize_) return;
  }
  Event failed;
  failed["event"] = "capture_recovery_failed";
  failed["reason"] = "stop_timeout";
  events().emit(failed);
  Event mov;
  mov["event"] = "mov_failed";
  mov["reason"] = "stop_timeout";
  mov["path"] = options_.output.string();
  events().emit(mov);
  options_.exit_process(1);
}

void NativeCallRecorder::finalizeIfReady() {
  {
    std::lock_guard lock(stateLock_);
    if (!readyToFinalize_ || finalizing_) return;
    for (const auto& s : segments_) {
      if (!s->finished) return;
    }
    finalizing_ = true;
  }
  spawn([this] { finalizeAndExit(); });
}

void NativeCallRecorder::finalizeAndExit() {
  std::vector<CaptureMediaPart> parts;
  {
    std::lock_guard lock(stateLock_);
    for (const auto& s : segments_) {
      if (s->started) parts.push_back({s->url, s->offset});
    }
  }
  std::optional<std::string> reason;
  if (auto joined = joinMediaParts(parts, options_.output); !joined) {
    captureLifecycle_.markFailed();
    reason = "container_finalize";
    say("joining the recording's segments failed: " + joined.error().message + "\n");
    Event failed;
    failed["event"] = "capture_recovery_failed";
    failed["reason"] = "container_finalize";
    events().emit(failed);
  }
  std::error_code ec;
  if (!reason && !std::filesystem::exists(options_.output, ec)) reason = "missing";
  Event mov;
  if (reason) {
    mov["event"] = "mov_failed";
    mov["reason"] = *reason;
  } else {
    mov["event"] = "mov_finalized";
  }
  mov["path"] = options_.output.string();
  events().emit(mov);
  if (finalizeStart_.load() >= 0) {
    Event complete;
    complete["event"] = "finalize_complete";
    complete["elapsed_ms"] = elapsed_ms_since_stop();
    events().emit(complete);
  }
  options_.exit_process(captureLifecycle_.exitStatus());
}

}  // namespace orvane::sysrec
