// A standalone live session on a private Pulse server, as `pellum live` runs it: spoken
// utterances of 2 to 15 s with 1.5 s pauses played in real time into the microphone,
// the default live model's shape ("base", multilingual, random weights), a partial
// channel beside it. Per utterance, its latency (from its last speech chunk: the end of
// its playback and the detector's 500 ms hangover, whose chunks belong to the utterance;
// to the end of its final pass, right before its line is written) beside whisper.cpp's
// own full pass over the same audio with the same parameters and threads, in one warm
// state kept across passes as whisper_full keeps its context's (the floor); split into
// the wait before the final pass and the pass itself, per utterance length.
// Also the loop's stall (the longest a chunk waited for the audio loop to take it; its
// 99th percentile beside it) beside the same wait of an idle receiver on a thread of its
// own that does nothing but take (the machine's wake-up floor: on a loaded host a woken
// thread waits for a processor), when the longest stall came and what was in flight then
// (final and draft passes, transcript line writes, audio-copy writes, each with its
// thread and how long it ran), gaps in the chunk sequence, the audio copy against the
// session's length, dropped utterances, the event-log bytes the run appended, and the
// recording sidecar's Silero cost per 100 ms window. The last line carries the load
// and the Silero cost.
//
// Usage: live_bench [--hour | --minutes N]   (default: a 5-minute session; `--hour`
// plays the whole hour a long meeting lasts; LIVE_BENCH_MINUTES is read when no flag
// is given)
#include <whisper.h>

#include <pthread.h>
#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/capture/streaming.hpp"
#include "orvane/config/config.hpp"
#include "orvane/live/partials.hpp"
#include "orvane/live_transcriber/sidecar_vad.hpp"
#include "orvane/live_transcriber/worker.hpp"
#include "orvane/transcribe/streaming_whisper.hpp"
#include "standalone_session.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/pulse_server.hpp"
#include "whisper_test_model.hpp"

namespace {

namespace fs = std::filesystem;
namespace sw = orvane::transcribe::streaming_whisper;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The speech detector's hangover: the 5 quiet chunks after speech still belong to it.
constexpr auto hangover = 500ms;

double seconds_between(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

struct FinalPass {
  Clock::time_point started;
  Clock::time_point ended;
  std::vector<float> audio;
};

struct Played {
  Clock::time_point started;
  Clock::time_point ended;
};

std::vector<float> read_mono16k(const fs::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return {};
  std::vector<float> samples(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
  sf_readf_float(file, samples.data(), info.frames);
  sf_close(file);
  return samples;
}

double wav_seconds(const fs::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return 0;
  sf_close(file);
  return info.samplerate > 0 ? static_cast<double>(info.frames) / info.samplerate : 0;
}

// An utterance of about `seconds` of espeak-ng speech, at 16 kHz mono.
fs::path utterance(const orvane::test_support::PulseServer& server, int seconds) {
  static const char* words[] = {"the", "quarterly", "plan", "moves", "forward", "once", "pricing", "is",
                                "agreed", "and", "the", "team", "ships", "the", "fix", "before", "friday"};
  std::string text;
  const int count = static_cast<int>(std::lround(seconds * 2.8));
  for (int i = 0; i < count; ++i) text += std::string(i ? " " : "") + words[i % std::size(words)];
  const auto raw = server.speech_file(text, fmt::format("utterance-{}-raw", seconds));
  const auto out = server.dir() / fmt::format("utterance-{}.wav", seconds);
  if (!orvane::test_support::run_program({"sox", raw.string(), "-r", "16000", "-c", "1", "-b", "16", out.string()}).ok())
    throw std::runtime_error("sox failed");
  return out;
}

// whisper.cpp's own final pass over the audio, with the decoder's parameters, in a
// state the caller keeps (and has warmed) across the floors.
double floor_seconds(const orvane::transcribe::WhisperContext& context, whisper_state* state,
                     const std::vector<float>& audio, const std::optional<std::string>& language) {
  sw::StreamingWhisper decoder(language, {});
  decoder.suppress_non_speech = true;
  whisper_full_params params = sw::pass_params(decoder);
  const auto started = Clock::now();
  whisper_full_with_state(context.get(), state, params, audio.data(), static_cast<int>(audio.size()));
  return seconds_between(started, Clock::now());
}

// What the session was doing, for the longest stall: each pass and each write, with the
// thread it ran on.
struct Activity {
  std::string what;
  Clock::time_point started;
  Clock::time_point ended;
  std::string thread;
};

std::string thread_name() {
  std::array<char, 16> name{};
  if (pthread_getname_np(pthread_self(), name.data(), name.size()) != 0) return "?";
  return name.data();
}

class Timeline {
 public:
  void add(std::string what, Clock::time_point started, Clock::time_point ended) {
    auto thread = thread_name();
    std::lock_guard lock(mutex_);
    all_.push_back({std::move(what), started, ended, std::move(thread)});
  }
  // Runs `fn` and records it as `what`.
  template <class Fn>
  auto timed(std::string what, Fn&& fn) {
    const auto started = Clock::now();
    auto result = fn();
    add(std::move(what), started, Clock::now());
    return result;
  }
  // What overlapped [from, to], longest first.
  std::vector<Activity> during(Clock::time_point from, Clock::time_point to) const {
    std::vector<Activity> found;
    std::lock_guard lock(mutex_);
    for (const auto& a : all_)
      if (a.started <= to && a.ended >= from) found.push_back(a);
    std::sort(found.begin(), found.end(),
              [](const Activity& a, const Activity& b) { return a.ended - a.started > b.ended - b.started; });
    return found;
  }
  // The longest activity whose name starts with `prefix`.
  std::optional<Activity> longest(std::string_view prefix) const {
    std::optional<Activity> best;
    std::lock_guard lock(mutex_);
    for (const auto& a : all_)
      if (a.what.starts_with(prefix) && (!best || a.ended - a.started > best->ended - best->started)) best = a;
    return best;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Activity> all_;
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
  return values[std::min(index, values.size() - 1)];
}

std::uintmax_t event_log_bytes(const fs::path& data) {
  std::uintmax_t total = 0;
  for (const auto& entry : fs::directory_iterator(data)) {
    const auto name = entry.path().filename().string();
    if (name.starts_with("events.") && name.ends_with(".jsonl")) total += entry.file_size();
  }
  return total;
}

// The recording sidecar's detector over 60 s of speech and pauses, window by window;
// its mean cost per window in milliseconds, or nothing when Silero did not run.
std::optional<double> silero_cost(const orvane::test_support::PulseServer& server, const fs::path& models) {
  const auto model = models / "ggml-silero-v6.2.0.bin";
  if (!orvane::test_support::run_program({PELLUM_PYTHON3, std::string(PELLUM_SOURCE_DIR) + "/scripts/make-silero-vad-model",
                                     model.string()})
           .ok()) {
    std::printf("silero: the model could not be made\n");
    return std::nullopt;
  }
  orvane::config::Config config;
  config.transcription.model_path = models;
  auto vad = orvane::live_transcriber::select_sidecar_vad(config);
  if (!vad || vad->mode() != "silero") {
    std::printf("silero: not selected\n");
    return std::nullopt;
  }
  std::vector<float> audio;
  const auto speech = read_mono16k(utterance(server, 8));
  while (audio.size() < 60 * 16'000) {
    audio.insert(audio.end(), speech.begin(), speech.end());
    audio.insert(audio.end(), 24'000, 0.0f);
  }
  std::vector<double> costs;
  for (std::size_t at = 0; at + 1'600 <= audio.size(); at += 1'600) {
    std::span<const float> window(audio.data() + at, 1'600);
    double sum = 0;
    for (float s : window) sum += static_cast<double>(s) * s;
    const auto started = Clock::now();
    vad->step(window, static_cast<float>(std::sqrt(sum / 1'600)));
    costs.push_back(seconds_between(started, Clock::now()) * 1e3);
  }
  double mean = 0;
  for (double c : costs) mean += c;
  mean /= static_cast<double>(costs.size());
  std::printf("sidecar Silero per 100 ms window over 60 s: mean %.2f ms, p99 %.2f ms, max %.2f ms (%s at the end)\n",
              mean, percentile(costs, 0.99), *std::max_element(costs.begin(), costs.end()),
              std::string(vad->mode()).c_str());
  return mean;
}

// How long a chunk waits for a receiver: handed over, then watched until it is taken,
// as the forwarder watches the session's loop.
double wait_until_taken(orvane::capture::Channel<orvane::capture::AudioChunk>& queue, orvane::capture::AudioChunk chunk,
                        const std::atomic<bool>& going) {
  const auto pushed = Clock::now();
  queue.try_send(std::move(chunk));
  while (queue.size() > 0 && going && Clock::now() - pushed < 2s) std::this_thread::sleep_for(100us);
  return seconds_between(pushed, Clock::now()) * 1e3;
}

// A receiver that does nothing but take, fed a chunk every 100 ms for the whole session.
class IdleReceiver {
 public:
  IdleReceiver() {
    receiver_ = std::thread([this] {
      orvane::capture::AudioChunk chunk;
      while (queue_.receive(chunk, 100ms) != orvane::capture::Channel<orvane::capture::AudioChunk>::Status::Ended) {
      }
    });
    feeder_ = std::thread([this] {
      while (going_) {
        orvane::capture::AudioChunk chunk;
        chunk.samples.assign(1'600, 0.0f);
        const double waited = wait_until_taken(queue_, std::move(chunk), going_);
        waits_.push_back(waited);
        std::this_thread::sleep_for(100ms);
      }
      queue_.sender_done();
    });
  }
  // Stops both threads; the waits seen.
  std::vector<double> stop() {
    going_ = false;
    feeder_.join();
    receiver_.join();
    return waits_;
  }

 private:
  orvane::capture::Channel<orvane::capture::AudioChunk> queue_{64};
  std::atomic<bool> going_{true};
  std::vector<double> waits_;
  std::thread receiver_, feeder_;
};

// The session's length in minutes: 5 unless asked for more, so a run fits beside other work.
int session_minutes(int argc, char** argv) {
  int minutes = std::getenv("LIVE_BENCH_MINUTES") ? std::atoi(std::getenv("LIVE_BENCH_MINUTES")) : 5;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--hour") {
      minutes = 60;
    } else if (arg == "--minutes" && i + 1 < argc) {
      minutes = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: live_bench [--hour | --minutes N]\n");
      std::exit(2);
    }
  }
  return std::max(minutes, 1);
}

}  // namespace

int main(int argc, char** argv) {
  const int minutes = session_minutes(argc, argv);
  orvane::test_support::PulseServer server;
  orvane::test_support::TempDir home;
  const fs::path data = home / "data";
  fs::create_directories(data);
  orvane::test_support::ScopedEnv data_env("ORVANE_DATA_DIR", data.string());
  const fs::path models = home / "models";
  fs::create_directories(models);
  if (auto made = orvane::test_support::make_whisper_test_model(models / "ggml-base.bin", {"base", true, 0, false}); !made) {
    std::fprintf(stderr, "live_bench: %s\n", made.error().c_str());
    return 1;
  }

  orvane::config::Config config;
  config.transcription.model_path = models;
  config.transcription.language = "en";
  config.live_transcript.model = "base";
  config.live_transcript.save_wav = true;
  config.live_transcript.promote_on_stop = orvane::config::PromoteOnStop::Off;

  // The product's decoder, each final pass kept with its audio and times.
  Timeline timeline;
  std::mutex passes_mutex;
  std::vector<FinalPass> passes;
  std::vector<Played> drafts;  // each draft pass's start and end
  std::vector<double> abort_answers_ms;  // how long an aborted draft ran on once told to stop
  orvane::transcribe::WhisperContext context;
  const auto product = orvane::live_transcriber::whisper_decoder();
  orvane::live_transcriber::StandaloneServices services;
  services.decoder.load = [&](const orvane::config::Config& c) {
    auto loaded = product.load(c);
    if (loaded) context = *loaded;
    return loaded;
  };
  services.decoder.transcribe = [&](const orvane::transcribe::WhisperContext& ctx, std::span<const float> audio,
                                    std::optional<std::string> language, std::shared_ptr<std::atomic<bool>> abort,
                                    bool is_final) {
    const auto started = Clock::now();
    // A draft's abort is watched, to see how soon the pass answers it.
    std::atomic<bool> passing{true};
    std::optional<Clock::time_point> told;
    std::thread watch;
    if (!is_final && abort) {
      watch = std::thread([&, flag = abort] {
        while (passing && !flag->load()) std::this_thread::sleep_for(200us);
        if (flag->load()) told = Clock::now();
      });
    }
    auto text = product.transcribe(ctx, audio, std::move(language), abort, is_final);
    passing = false;
    if (watch.joinable()) watch.join();
    if (told && !text) {
      std::lock_guard lock(passes_mutex);
      abort_answers_ms.push_back(std::max(0.0, seconds_between(*told, Clock::now()) * 1e3));
    }
    timeline.add(fmt::format("{} pass over {:.1f} s of audio", is_final ? "final" : "draft",
                             static_cast<double>(audio.size()) / 16'000),
                 started, Clock::now());
    if (is_final) {
      std::lock_guard lock(passes_mutex);
      passes.push_back({started, Clock::now(), std::vector<float>(audio.begin(), audio.end())});
    } else {
      std::lock_guard lock(passes_mutex);
      drafts.push_back({started, Clock::now()});
    }
    return text;
  };

  // The microphone as the session opens it, handed on through a queue of our own: how
  // long each chunk waits there for the loop, and whether its sequence has a gap.
  std::atomic<double> longest_wait_ms{0};
  std::mutex waits_mutex;
  std::vector<double> waits_ms;
  std::atomic<std::uint64_t> sequence_gaps{0};
  std::atomic<bool> forwarding{true};
  std::vector<std::thread> forwarders;
  Clock::time_point longest_pushed{}, longest_taken{};
  orvane::live_transcriber::standalone::SessionSeams seams;
  // The transcript's and the audio copy's writes, as the writer makes them, timed.
  seams.writer.write = [&](int fd, std::string_view bytes) {
    return timeline.timed(fmt::format("transcript line write ({} bytes)", bytes.size()),
                          [&] { return orvane::base::util::write_all(fd, bytes); });
  };
  seams.writer.wav_write = [&](int fd, std::string_view bytes) {
    return timeline.timed(fmt::format("audio copy write ({} bytes)", bytes.size()),
                          [&] { return orvane::base::util::write_all(fd, bytes); });
  };
  seams.open_input = [&](const std::optional<std::string>& device, const std::string&)
      -> std::expected<orvane::live_transcriber::standalone::InputStream, orvane::CaptureError> {
    auto stream = orvane::capture::streaming::AudioStream::start(device);
    if (!stream) return std::unexpected(stream.error());
    auto owned = std::make_shared<orvane::capture::streaming::AudioStream>(std::move(*stream));
    auto mine = std::make_shared<orvane::capture::Channel<orvane::capture::AudioChunk>>(64);
    forwarders.emplace_back([&, owned, mine] {
      std::optional<std::uint64_t> last;
      orvane::capture::AudioChunk chunk;
      while (forwarding) {
        const auto got = owned->receiver->receive(chunk, 10ms);
        if (got == orvane::capture::Channel<orvane::capture::AudioChunk>::Status::Ended) break;
        if (got != orvane::capture::Channel<orvane::capture::AudioChunk>::Status::Item) continue;
        if (last && chunk.sequence != *last + 1) ++sequence_gaps;
        last = chunk.sequence;
        const auto pushed = Clock::now();
        const double waited = wait_until_taken(*mine, std::move(chunk), forwarding);
        std::lock_guard lock(waits_mutex);
        if (waited > longest_wait_ms) {
          longest_wait_ms = waited;
          longest_pushed = pushed;
          longest_taken = Clock::now();
        }
        waits_ms.push_back(waited);
      }
      mine->sender_done();
    });
    return orvane::live_transcriber::standalone::InputStream{mine, owned->device_name, owned->error, owned->overloads(),
                                                            owned};
  };

  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto [publisher, subscriber] = orvane::live::live_partials::channel(1, 8, "standalone");
  std::optional<std::expected<orvane::live::live_transcript::LiveTranscriptSummary, orvane::OrvaneError>> result;
  IdleReceiver idle;
  const auto session_started = Clock::now();
  std::thread session([&, publisher = std::move(publisher)]() mutable {
    result = orvane::live_transcriber::standalone::run_session(stop, config, std::nullopt, std::move(publisher), false, {},
                                                               services, seams);
  });
  std::this_thread::sleep_for(2s);

  std::vector<fs::path> utterances;
  for (int seconds : {2, 4, 6, 8, 10, 12, 14, 15}) utterances.push_back(utterance(server, seconds));
  std::vector<Played> played;
  const auto until = Clock::now() + std::chrono::minutes(minutes);
  for (std::size_t i = 0; Clock::now() < until; ++i) {
    const auto started = Clock::now();
    server.play(utterances[i % utterances.size()], "micsink")->wait();
    played.push_back({started, Clock::now()});
    std::this_thread::sleep_for(1500ms);
  }
  std::this_thread::sleep_for(3s);
  std::uint64_t dropped = 0;
  if (std::ifstream status(data / "live-transcript-status.json"); status) {
    const auto json = nlohmann::json::parse(status, nullptr, false);
    if (json.is_object()) dropped = json.value("dropped_utterances", std::uint64_t{0});
  }
  stop->store(true);
  session.join();
  const double session_secs = seconds_between(session_started, Clock::now());
  const auto idle_waits = idle.stop();
  forwarding = false;
  for (auto& t : forwarders) t.join();
  if (!result || !*result) {
    std::fprintf(stderr, "live_bench: the session failed: %s\n",
                 result ? (*result).error().text().c_str() : "no result");
    return 1;
  }

  // Each utterance's last final pass: the first pass that began after its playback ended
  // and before the next one began, or the last that began during it.
  std::vector<double> ratios, latencies, before_pass, pass_ratios, draft_tails;
  std::map<int, std::vector<std::array<double, 3>>> by_length;  // before, pass, floor
  whisper_state* floor_state = whisper_init_state(context.get());
  if (!passes.empty()) (void)floor_seconds(context, floor_state, passes.front().audio, std::string("en"));
  for (std::size_t i = 0; i < played.size(); ++i) {
    const auto next = i + 1 < played.size() ? played[i + 1].started : Clock::time_point::max();
    const FinalPass* last = nullptr;
    for (const auto& pass : passes)
      if (pass.started >= played[i].started && pass.started < next) last = &pass;
    if (last == nullptr || last->audio.size() < 16'000) continue;
    const double latency = seconds_between(played[i].ended + hangover, last->ended);
    const double floor = floor_seconds(context, floor_state, last->audio, std::string("en"));
    latencies.push_back(latency);
    ratios.push_back(floor > 0 ? latency / floor : 0);
    before_pass.push_back(seconds_between(played[i].ended + hangover, last->started));
    // A draft still running when the utterance ended holds its final pass back.
    for (const auto& draft : drafts)
      if (draft.ended > played[i].ended + hangover && draft.ended <= last->started &&
          draft.started < last->started) {
        draft_tails.push_back(seconds_between(played[i].ended + hangover, draft.ended));
        break;
      }
    pass_ratios.push_back(floor > 0 ? seconds_between(last->started, last->ended) / floor : 0);
    by_length[static_cast<int>(std::lround(static_cast<double>(last->audio.size()) / 16'000))].push_back(
        {before_pass.back(), seconds_between(last->started, last->ended), floor});
  }
  whisper_free_state(floor_state);

  std::printf("utterances played: %zu, final passes: %zu, lines: %llu, dropped utterances: %llu\n", played.size(),
              passes.size(), static_cast<unsigned long long>((*result)->line_count),
              static_cast<unsigned long long>(dropped));
  std::printf("latency: p50 %.2f s, p90 %.2f s; latency/floor: p50 %.2f, p90 %.2f\n", percentile(latencies, 0.5),
              percentile(latencies, 0.9), percentile(ratios, 0.5), percentile(ratios, 0.9));
  std::printf("of which: before the final pass p50 %.2f s, p90 %.2f s; the pass itself/floor p50 %.2f, p90 %.2f\n",
              percentile(before_pass, 0.5), percentile(before_pass, 0.9), percentile(pass_ratios, 0.5),
              percentile(pass_ratios, 0.9));
  std::printf("chunks: %llu sequence gaps, wait for the loop p99 %.2f ms; audio copy %.1f s of a %.1f s session\n",
              static_cast<unsigned long long>(sequence_gaps.load()), percentile(waits_ms, 0.99),
              wav_seconds(data / "live-transcript.wav"), session_secs);
  std::printf("finals that waited for a draft to end: %zu of %zu (median wait %.2f s past the hangover)\n",
              draft_tails.size(), latencies.size(), percentile(draft_tails, 0.5));
  std::printf("aborted drafts: %zu, running on after the abort p50 %.0f ms, longest %.0f ms\n",
              abort_answers_ms.size(), percentile(abort_answers_ms, 0.5),
              abort_answers_ms.empty() ? 0.0 : *std::max_element(abort_answers_ms.begin(), abort_answers_ms.end()));
  for (const auto& [secs, rows] : by_length) {
    std::vector<double> before, pass, floor;
    for (const auto& row : rows) {
      before.push_back(row[0]);
      pass.push_back(row[1]);
      floor.push_back(row[2]);
    }
    std::printf("  %2d s of audio (%zu): before the pass %.2f s, pass %.2f s, floor %.2f s (medians)\n", secs,
                rows.size(), percentile(before, 0.5), percentile(pass, 0.5), percentile(floor, 0.5));
  }
  // The longest stall: when it came, and what ran while the chunk waited.
  if (longest_pushed != Clock::time_point{}) {
    std::printf("longest loop stall %.1f ms at %.1f s into the session; in flight then:\n", longest_wait_ms.load(),
                seconds_between(session_started, longest_pushed));
    const auto during = timeline.during(longest_pushed, longest_taken);
    if (during.empty()) std::printf("  nothing of the session's passes or writes\n");
    for (std::size_t i = 0; i < std::min<std::size_t>(during.size(), 6); ++i) {
      const auto& a = during[i];
      std::printf("  %s on %s: %.1f ms, from %.1f ms before the chunk came\n", a.what.c_str(), a.thread.c_str(),
                  seconds_between(a.started, a.ended) * 1e3, seconds_between(a.started, longest_pushed) * 1e3);
    }
  }
  for (const char* kind : {"audio copy write", "transcript line write"}) {
    if (const auto a = timeline.longest(kind))
      std::printf("longest %s: %.1f ms on %s at %.1f s\n", kind, seconds_between(a->started, a->ended) * 1e3,
                  a->thread.c_str(), seconds_between(session_started, a->started));
  }
  const double idle_longest = idle_waits.empty() ? 0 : *std::max_element(idle_waits.begin(), idle_waits.end());
  std::printf("an idle receiver beside it (the machine's wake-up floor): longest %.1f ms, p99 %.2f ms\n", idle_longest,
              percentile(idle_waits, 0.99));
  const auto log_bytes = event_log_bytes(data);
  std::printf("event log: %ju bytes for %d minutes (%.1f GiB for 10,000 hours)\n", log_bytes, minutes,
              static_cast<double>(log_bytes) * 600'000.0 / std::max(minutes, 1) / (1024.0 * 1024 * 1024));
  const auto silero = silero_cost(server, models);
  double load = 0;
  if (std::ifstream loadavg("/proc/loadavg"); loadavg) loadavg >> load;
  const std::string silero_text = silero ? fmt::format("{:.2f} ms per 100 ms window", *silero) : "not run";
  std::printf("live_bench: %d minutes, p90 latency/floor %.2f, loop stall %.1f ms beside an idle receiver's %.1f ms, "
              "sidecar Silero %s, at load %.1f (goal: <= 1.5, <= 5 ms)\n",
              minutes, percentile(ratios, 0.9), longest_wait_ms.load(), idle_longest, silero_text.c_str(), load);
  return 0;
}
