// Dictation sessions on a private Pulse server, as `pellum dictate` runs them: espeak-ng
// sentences with 1.5 s pauses played in real time into the microphone for
// DICTATION_BENCH_SECONDS (default 60), one session per model shape ("tiny", "base",
// random weights). The session is stopped as the last sentence ends, mid-hangover, so its
// last utterance is decoded after the stop. Reported per shape: stop to the joined text
// beside whisper.cpp's own full pass over that same last utterance with the same threads
// (the floor), the recovery recording against the session's wall time (a decode that held
// up the microphone would lose audio there), and a cached start beside a cold one.
#include <whisper.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "best_time.hpp"
#include "orvane/config/config.hpp"
#include "orvane/dictation_session/model_cache.hpp"
#include "orvane/dictation_session/session.hpp"
#include "orvane/whisper_guard/params.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/pulse_server.hpp"
#include "whisper_test_model.hpp"

namespace {

namespace fs = std::filesystem;
namespace ds = orvane::dictation_session;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double seconds_between(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

const char* const sentences[] = {
    "please send the quarterly report to the finance team before friday",
    "remind me to call the dentist tomorrow morning",
    "the meeting moved to the large room on the third floor",
    "add milk, eggs and coffee to the shopping list",
    "we agreed to ship the first version at the end of the month",
};

struct SessionRun {
  double start_to_listening = 0;  // seconds
  double stop_to_text = 0;        // seconds
  double recorded_secs = 0;
  double wall_secs = 0;
  std::vector<float> last_utterance;
  bool delivered = false;
};

SessionRun run_session(const orvane::test_support::PulseServer& server, const orvane::config::Config& config,
                       const std::vector<fs::path>& speech, double seconds) {
  SessionRun run;
  std::mutex mutex;
  std::atomic<bool> stop{false};
  std::optional<Clock::time_point> listening, stopped, delivered;
  ds::DictationSessionOptions options;
  options.cancel = std::make_shared<std::atomic<bool>>(false);
  options.recovery_path = std::make_shared<ds::RecoveryPathSlot>();
  ds::DeliveryTarget delivery;
  delivery.finish_session = [](const std::vector<ds::DictationResult>& items, const std::atomic<bool>*, bool) {
    ds::DictationResult joined = items.front();
    for (std::size_t i = 1; i < items.size(); ++i) joined.text += " " + items[i].text;
    return std::optional(joined);
  };
  delivery.deliver = [&](const ds::DictationResult&) {
    const std::scoped_lock lock(mutex);
    delivered = Clock::now();
  };
  ds::SessionHooks hooks;
  hooks.before_final_decode = [&](std::span<const float> samples) {
    const std::scoped_lock lock(mutex);
    run.last_utterance.assign(samples.begin(), samples.end());
  };
  const auto started = Clock::now();
  std::thread session([&] {
    auto result = ds::run_inner(
        stop, config, options,
        [&](const ds::DictationEvent& e) {
          if (std::holds_alternative<ds::event::Listening>(e)) {
            const std::scoped_lock lock(mutex);
            if (!listening) listening = Clock::now();
          }
        },
        delivery, hooks);
    if (!result) std::fprintf(stderr, "session failed: %s\n", result.error().text().c_str());
  });
  while (true) {
    {
      const std::scoped_lock lock(mutex);
      if (listening) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  for (std::size_t i = 0;; ++i) {
    auto player = server.play(speech[i % speech.size()], "micsink");
    player->wait();
    if (Clock::now() >= until) break;
    std::this_thread::sleep_for(1500ms);
  }
  {
    const std::scoped_lock lock(mutex);
    stopped = Clock::now();
  }
  stop.store(true);
  session.join();
  const std::scoped_lock lock(mutex);
  run.start_to_listening = seconds_between(started, *listening);
  run.wall_secs = seconds_between(*listening, *stopped);
  run.delivered = delivered.has_value();
  if (delivered) run.stop_to_text = seconds_between(*stopped, *delivered);
  if (options.recovery_path->path) {
    std::error_code ec;
    const auto bytes = fs::file_size(*options.recovery_path->path, ec);
    if (!ec && bytes >= 44) run.recorded_secs = static_cast<double>(bytes - 44) / 2 / 16'000;
  }
  return run;
}

// whisper.cpp's own full pass over the same samples, greedy, with the session's threads.
double raw_decode_secs(const fs::path& model, std::span<const float> samples) {
  whisper_context* ctx = whisper_init_from_file_with_params(model.c_str(), whisper_context_default_params());
  if (ctx == nullptr) return 0;
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.n_threads = orvane::whisper_guard::params::num_cpus();
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  params.language = "en";
  const double ms = orvane::bench::best_ms(3, [&] {
    whisper_full(ctx, params, samples.data(), static_cast<int>(samples.size()));
  });
  whisper_free(ctx);
  return ms / 1000;
}

}  // namespace

int main() {
  orvane::test_support::TempDir home;
  orvane::test_support::ScopedEnv data("ORVANE_DATA_DIR", (home.path() / "data").string());
  orvane::test_support::PulseServer server;
  double seconds = 60;
  if (const char* env = std::getenv("DICTATION_BENCH_SECONDS")) seconds = std::max(5.0, std::atof(env));

  std::vector<fs::path> speech;
  for (std::size_t i = 0; i < std::size(sentences); ++i)
    speech.push_back(server.speech_file(sentences[i], fmt::format("sentence{}", i)));

  double worst_ratio = 0;
  for (const char* preset : {"tiny", "base"}) {
    const fs::path model = home.path() / "models" / fmt::format("ggml-{}.bin", preset);
    fs::create_directories(model.parent_path());
    auto made = orvane::test_support::make_whisper_test_model(model, {.preset = preset});
    if (!made) {
      std::fprintf(stderr, "cannot make the %s model: %s\n", preset, made.error().c_str());
      return 1;
    }
    orvane::config::Config config;
    config.transcription.model_path = model.parent_path();
    config.transcription.language = "en";
    config.dictation.model = preset;
    (void)ds::take_cached_model(preset);

    const SessionRun cold = run_session(server, config, speech, seconds);
    const SessionRun warm = run_session(server, config, speech, 5);
    const double raw = raw_decode_secs(model, cold.last_utterance);
    const double ratio = raw > 0 ? cold.stop_to_text / raw : 0;
    worst_ratio = std::max(worst_ratio, ratio);
    fmt::print("{}: stop→text {:.3f} s, raw decode of the last utterance ({:.1f} s) {:.3f} s, ratio {:.2f}{}\n",
               preset, cold.stop_to_text, static_cast<double>(cold.last_utterance.size()) / 16'000, raw, ratio,
               cold.delivered ? "" : " (no text delivered)");
    fmt::print("{}: recovery recording {:.2f} s of {:.2f} s listened ({:.1f}%)\n", preset, cold.recorded_secs,
               cold.wall_secs, cold.wall_secs > 0 ? 100 * cold.recorded_secs / cold.wall_secs : 0);
    fmt::print("{}: start to listening cold {:.3f} s, cached {:.3f} s\n", preset, cold.start_to_listening,
               warm.start_to_listening);
  }
  (void)ds::take_cached_model("base");
  fmt::print("dictation stop→text / raw decode: {:.2f} (goal: ≤ 1.15)\n", worst_ratio);
  return 0;
}
