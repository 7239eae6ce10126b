// Batch transcription against raw whisper.cpp on the same model file, decoder parameters,
// language, threads and decoded samples: `transcribe_with_engine` (our VAD run, the
// decode, the pass and every guard) beside the same VAD run and `whisper_full` over the
// samples it kept.
// whisper.cpp's own VAD cuts the speech differently (other padding, other joins), so
// letting each side cut its own would compare different windows and token counts.
// Each side runs in a child process of its own (this program re-executed), so peak RSS
// (wait4) is that side's alone; sides alternate over rounds and the medians are
// reported with the spread of the per-round ratios. Recordings are espeak-ng speech
// with pauses, about 1 and about 20 minutes, at normal level so the quiet-audio gain
// stays off. The chunked meeting path is reported too, without a goal.
//
// Model: PELLUM_BENCH_WHISPER_MODEL, else a generated random-weight "tiny" with a text
// context of 64, so every window's decode ends at the same token count on both sides.
// PELLUM_BENCH_ROUNDS (default 3) and PELLUM_BENCH_LONG=0 (skip the 20 min case).
// Every side reports the tokens it decoded; the last line shows them.
//
// A blank result of more than 60 s is decoded again without VAD by design (over
// energy-stripped samples), and a random model can give one. An untimed run of our side
// first tells whether this audio takes that second pass; when it does, the raw side
// makes the same second pass, so the ratio compares equal work either way.
//
// How busy the rest of the machine kept its processors meanwhile is printed beside the
// figures, and whether its own speed held between the runs: figures taken on a busy or
// unsteady machine say so. Both sides report the wait their decoder threads took. Idle
// and contended figures against whisper-cli are contention_bench's.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>
#include <spdlog/spdlog.h>
#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "machine_busy.hpp"
#include "orvane/config/config.hpp"
#include "orvane/transcribe/chunked.hpp"
#include "orvane/transcribe/engine.hpp"
#include "orvane/transcribe/whisper_pass.hpp"
#include "orvane/whisper_guard/audio.hpp"
#include "orvane/whisper_guard/engine_wait.hpp"
#include "orvane/whisper_guard/params.hpp"
#include "run_program.hpp"
#include "whisper_test_model.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// PELLUM_BENCH_VERBOSE=1 keeps whisper.cpp's account of what its VAD kept.
void quiet(ggml_log_level, const char* text, void*) {
  if (text != nullptr && std::getenv("PELLUM_BENCH_VERBOSE") && std::strstr(text, "speech segment") != nullptr)
    std::fputs(text, stderr);
}

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "transcribe_bench: %s\n", message.c_str());
  std::exit(1);
}

int run(std::vector<std::string> argv) { return orvane::bench::run_program(std::move(argv)); }

fs::path work_dir() {
  const fs::path dir = fs::read_symlink("/proc/self/exe").parent_path() / "transcribe-bench";
  fs::create_directories(dir);
  return dir;
}

// A fresh copy in the models folder: our loader takes only regular files with one link.
void place(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (fs::exists(to, ec) && fs::file_size(to, ec) == fs::file_size(from, ec)) return;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

fs::path prepare_models(const fs::path& dir) {
  const fs::path models = dir / "models";
  fs::create_directories(models);
  fs::path source;
  if (const char* given = std::getenv("PELLUM_BENCH_WHISPER_MODEL")) {
    source = given;
  } else {
    source = dir / "tiny-random-1-ctx64.bin";
    if (!fs::exists(source))
      if (auto made = orvane::test_support::make_whisper_test_model(source, {.preset = "tiny", .seed = 1, .text_ctx = 64});
          !made)
        die(made.error());
  }
  place(source, models / "ggml-bench.bin");
  const fs::path silero = models / "ggml-silero-v6.2.0.bin";
  if (!fs::exists(silero) &&
      run({PELLUM_PYTHON3, PELLUM_SOURCE_DIR "/scripts/make-silero-vad-model", silero.string()}) != 0)
    die("could not make the Silero model");
  return models;
}

// About `minutes` of speech: sentences with pauses of 1 to 4 s, repeated.
fs::path prepare_audio(const fs::path& dir, int minutes) {
  const fs::path out = dir / ("speech-" + std::to_string(minutes) + "min.wav");
  if (fs::exists(out)) return out;
  const char* sentences[] = {
      "Good morning everyone, thanks for joining the weekly planning meeting.",
      "Let us start with the budget review for the next quarter and the hiring plan.",
      "The release schedule slipped by a week because of the database migration.",
      "Can you send the updated numbers to the finance team before Friday?",
      "We agreed to move the customer workshop to the second week of March."};
  std::vector<std::string> parts;
  for (int i = 0; i < 5; ++i) {
    const fs::path raw = dir / ("s" + std::to_string(i) + ".raw.wav");
    const fs::path wav = dir / ("s" + std::to_string(i) + ".wav");
    const fs::path gap = dir / ("g" + std::to_string(i) + ".wav");
    if (run({"espeak-ng", "-w", raw.string(), sentences[i]}) != 0 ||
        run({"sox", raw.string(), "-r", "16000", "-c", "1", "-b", "16", wav.string()}) != 0 ||
        run({"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", gap.string(), "trim", "0", std::to_string(1 + i % 4)}) != 0)
      die("espeak-ng or sox failed");
    parts.push_back(wav.string());
    parts.push_back(gap.string());
  }
  const fs::path block = dir / "block.wav";
  std::vector<std::string> join{"sox"};
  join.insert(join.end(), parts.begin(), parts.end());
  join.push_back(block.string());
  if (run(join) != 0) die("sox could not join the speech");
  // The block is about 30 s; repeat it to the length asked for.
  const int repeats = std::max(0, minutes * 2 - 1);
  if (run({"sox", block.string(), out.string(), "repeat", std::to_string(repeats)}) != 0) die("sox repeat failed");
  return out;
}

std::vector<float> read_pcm16(const fs::path& wav) {
  std::ifstream in(wav, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  if (bytes.size() < 44) die("short WAV");
  std::vector<float> out((bytes.size() - 44) / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::int16_t v;
    std::memcpy(&v, bytes.data() + 44 + 2 * i, 2);
    out[i] = static_cast<float>(v) / 32768.0f;
  }
  return out;
}

// What a side tells the parent: the tokens it decoded and the wait its threads took.
void report(const fs::path& to, std::uint64_t tokens, const char* wait) {
  std::ofstream(to, std::ios::trunc) << tokens << " " << wait << "\n";
}

std::uint64_t tokens_of(whisper_context* ctx) {
  std::uint64_t n = 0;
  for (int i = 0; i < whisper_full_n_segments(ctx); ++i) n += static_cast<std::uint64_t>(whisper_full_n_tokens(ctx, i));
  return n;
}

// ---- Child sides ---------------------------------------------------------------------

orvane::config::Config bench_config(const fs::path& models) {
  orvane::config::Config config;
  config.transcription.model_path = models;
  config.transcription.model = "bench";
  config.transcription.vad_model = "silero-v6.2.0";
  return config;
}

int side_ours(const fs::path& models, const fs::path& audio, bool chunked, const fs::path& out) {
  const auto config = bench_config(models);
  auto result = chunked ? orvane::transcribe::transcribe_meeting_chunked(audio, config, {})
                        : orvane::transcribe::transcribe_with_engine(audio, config, {});
  if (!result) {
    std::fprintf(stderr, "ours: %s\n", result.error().text().c_str());
    return 1;
  }
  // A blank transcript of more than 60 s is decoded a second time without VAD, by
  // design; random weights often give one, so say when it happened.
  std::fprintf(stderr, "%s: %llu words; %s\n", chunked ? "chunked" : "ours",
               static_cast<unsigned long long>(result->stats.final_words), result->stats.diagnosis().c_str());
  // The second pass decodes energy-stripped samples; the first one every sample. The
  // exit status tells the parent which one gave the result.
  const auto& stats = result->stats;
  report(out, stats.decoded_tokens, orvane::whisper_guard::engine_wait::name(orvane::whisper_guard::engine_wait::current()));
  const bool second_pass = stats.samples_after_strip < static_cast<std::uint64_t>(stats.audio_secs * 16000.0 - 0.5);
  return !chunked && second_pass ? 3 : 0;
}

int side_raw(const fs::path& models, const fs::path& audio, bool second_pass, const fs::path& out) {
  whisper_log_set(&quiet, nullptr);
  const auto samples = read_pcm16(audio);
  orvane::whisper_guard::engine_wait::settle_for_decode();
  whisper_context_params cp = whisper_context_default_params();
  cp.use_gpu = false;
  cp.flash_attn = false;
  whisper_context* ctx = whisper_init_from_file_with_params((models / "ggml-bench.bin").c_str(), cp);
  if (ctx == nullptr) return 1;
  auto params = orvane::whisper_guard::params::default_whisper_params((models / "ggml-silero-v6.2.0.bin").string());
  whisper_full_params& p = params->get();
  // As many threads as ours decodes on.
  p.n_threads = orvane::whisper_guard::engine_wait::threads_for_decode(orvane::whisper_guard::params::num_cpus());
  p.language = whisper_is_multilingual(ctx) ? "auto" : "en";
  p.token_timestamps = true;
  // The same VAD run as ours, then whisper_full over the samples it kept.
  auto plan = orvane::transcribe::plan_vad(samples, models / "ggml-silero-v6.2.0.bin", p.vad_params);
  if (!plan) return 1;
  p.vad = false;
  int rc = plan->samples.empty() ? 0 : whisper_full(ctx, p, plan->samples.data(), static_cast<int>(plan->samples.size()));
  std::fprintf(stderr, "raw: whisper produced %d segments\n", whisper_full_n_segments(ctx));
  if (rc == 0 && second_pass) {
    const auto stripped = orvane::whisper_guard::audio::strip_silence_mapped(samples, 16000);
    rc = whisper_full(ctx, p, stripped.samples.data(), static_cast<int>(stripped.samples.size()));
    std::fprintf(stderr, "raw, second pass: whisper produced %d segments\n", whisper_full_n_segments(ctx));
  }
  report(out, rc == 0 ? tokens_of(ctx) : 0, orvane::whisper_guard::engine_wait::name(orvane::whisper_guard::engine_wait::current()));
  whisper_free(ctx);
  return rc == 0 ? 0 : 1;
}

// Not timed: how many samples our own VAD run hands to the decoder.
int side_plan(const fs::path& models, const fs::path& audio) {
  whisper_log_set(&quiet, nullptr);
  const auto samples = read_pcm16(audio);
  auto params = orvane::whisper_guard::params::default_whisper_params((models / "ggml-silero-v6.2.0.bin").string());
  auto plan = orvane::transcribe::plan_vad(samples, models / "ggml-silero-v6.2.0.bin", params->get().vad_params);
  if (!plan) return 1;
  std::fprintf(stderr, "plan: %zu of %zu samples decoded\n", plan->samples.size(), samples.size());
  return 0;
}

// ---- Parent --------------------------------------------------------------------------

long cores() { return std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)); }

struct Sample {
  double secs = 0;
  long rss_kb = 0;
  std::uint64_t tokens = 0;
  std::string wait;  // what the side's decoder threads took
};

// Our side's exit status 3: its result came from the second pass.
constexpr int took_second_pass = 3;

std::string slurp(const fs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), {}};
}

Sample spawn_side(std::vector<std::string> argv, const fs::path& log, int* exit_status) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (!log.empty()) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Sample sample;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) die("cannot start " + argv[0]);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  sample.secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  sample.rss_kb = usage.ru_maxrss;
  if (!WIFEXITED(status)) die(argv[0] + " did not exit");
  *exit_status = WEXITSTATUS(status);
  return sample;
}

Sample measure(const std::string& side, const fs::path& models, const fs::path& audio, int* exit_status = nullptr) {
  const fs::path out = work_dir() / ("report-" + side);
  int status = 0;
  Sample sample = spawn_side({fs::read_symlink("/proc/self/exe").string(), "--side", side, models.string(), audio.string(),
                              out.string()},
                             {}, &status);
  const bool second = side == "ours" && status == took_second_pass;
  if (status != 0 && !second) die("side " + side + " failed");
  if (exit_status != nullptr) *exit_status = status;
  std::istringstream told(slurp(out));
  told >> sample.tokens;
  std::getline(told >> std::ws, sample.wait);
  return sample;
}

// The machine's own speed: a fixed chain of arithmetic on each of the threads a side
// decodes on, at once, in milliseconds until the slowest ends. A virtual machine whose
// host is busy runs slower with nothing else running in it, which /proc/stat does not
// show; a speed that changes between the runs spreads their ratios. It does not see
// everything a decode meets (the memory's bandwidth), so it only ever says "unsteady".
double speed_probe_ms() {
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < orvane::whisper_guard::params::num_cpus(); ++t) {
    threads.emplace_back([] {
      double x = 1.0;
      for (int i = 0; i < 20'000'000; ++i) x = x * 1.0000001 + 1e-9;
      volatile double keep = x;
      (void)keep;
    });
  }
  for (std::thread& t : threads) t.join();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A speed that changed by more than this between the runs makes their figures unsteady.
constexpr double steady_speed_pct = 5.0;

std::string speed_verdict(double varied_pct) {
  char text[160];
  std::snprintf(text, sizeof text, "its speed on %d threads changed by %.0f %% between the runs%s",
                orvane::whisper_guard::params::num_cpus(), varied_pct,
                varied_pct > steady_speed_pct ? ", so these figures are not steady" : "");
  return text;
}

template <class T>
T median(std::vector<T> v) {
  std::ranges::sort(v);
  return v[v.size() / 2];
}

// Half the range of the per-round ratios, against their median: "+-2.1 %".
double spread_pct(const std::vector<double>& ratios) {
  const auto [lo, hi] = std::ranges::minmax(ratios);
  return (hi - lo) / 2.0 / median(ratios) * 100.0;
}

struct Figures {
  double time = 0, time_spread = 0, rss = 0;
  std::uint64_t ours_tokens = 0, raw_tokens = 0;
  std::string ours_wait, raw_wait;
  double others = 0;        // the processors the rest of the machine kept busy meanwhile
  double speed_varied = 0;  // percent, between the slowest and fastest speed probe
};

Figures compare(const std::string& label, const fs::path& models, const fs::path& audio, int rounds) {
  std::vector<double> ours_t, raw_t, chunk_t, ratio;
  std::vector<long> ours_m, raw_m, chunk_m;
  Figures f;
  const orvane::bench::Busy start = orvane::bench::Busy::now();
  std::vector<double> probes;
  int first_status = 0;
  (void)measure("ours", models, audio, &first_status);
  const bool second_pass = first_status == took_second_pass;
  const std::string raw_side = second_pass ? "raw-second-pass" : "raw";
  std::printf("%s: our side %s; the raw side does the same\n", label.c_str(),
              second_pass ? "decodes a second time without VAD (blank first result)" : "decodes once");
  for (int r = 0; r < rounds; ++r) {
    // Alternate which side goes first, so drift in machine load falls on both.
    const bool ours_first = r % 2 == 0;
    int status_a = 0;
    int status_b = 0;
    probes.push_back(speed_probe_ms());
    Sample a = measure(ours_first ? "ours" : raw_side, models, audio, &status_a);
    probes.push_back(speed_probe_ms());
    Sample b = measure(ours_first ? raw_side : "ours", models, audio, &status_b);
    if ((ours_first ? status_a : status_b) != first_status) die("our side decoded this audio another way than before");
    const Sample& ours = ours_first ? a : b;
    const Sample& raw = ours_first ? b : a;
    ours_t.push_back(ours.secs);
    ours_m.push_back(ours.rss_kb);
    raw_t.push_back(raw.secs);
    raw_m.push_back(raw.rss_kb);
    ratio.push_back(ours.secs / raw.secs);
    f.ours_tokens = ours.tokens;
    f.raw_tokens = raw.tokens;
    f.ours_wait = ours.wait;
    f.raw_wait = raw.wait;
    Sample c = measure("chunked", models, audio);
    chunk_t.push_back(c.secs);
    chunk_m.push_back(c.rss_kb);
  }
  f.others = orvane::bench::Busy::now().others_since(start);
  const auto [fastest, slowest] = std::ranges::minmax(probes);
  f.speed_varied = (slowest - fastest) / fastest * 100.0;
  f.time = median(ours_t) / median(raw_t);
  f.time_spread = spread_pct(ratio);
  f.rss = static_cast<double>(median(ours_m)) / static_cast<double>(median(raw_m));
  std::printf("%s: ours %.2f s, %ld MB, %llu tokens, threads waited: %s; raw whisper_full %.2f s, %ld MB, %llu tokens, "
              "threads waited: %s; time ratio %.3f +-%.1f %%, peak RSS ratio %.3f\n",
              label.c_str(), median(ours_t), median(ours_m) / 1024, static_cast<unsigned long long>(f.ours_tokens),
              f.ours_wait.c_str(), median(raw_t), median(raw_m) / 1024, static_cast<unsigned long long>(f.raw_tokens),
              f.raw_wait.c_str(), f.time, f.time_spread, f.rss);
  std::printf("%s chunked path: %.2f s, %ld MB (no goal)\n", label.c_str(), median(chunk_t), median(chunk_m) / 1024);
  std::printf("%s machine: %s; %s\n", label.c_str(), orvane::bench::idle_verdict(f.others, cores()).c_str(),
              speed_verdict(f.speed_varied).c_str());
  if (f.ours_tokens != f.raw_tokens)
    std::printf("%s: the sides decoded different token counts, so the time ratio compares unequal work\n", label.c_str());
  std::fflush(stdout);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--side") {
    const std::string side = argv[2];
    if (side == "raw" || side == "raw-second-pass")
      return side_raw(argv[3], argv[4], side == "raw-second-pass", argv[5]);
    if (side == "plan") return side_plan(argv[3], argv[4]);
    spdlog::set_level(spdlog::level::warn);
    return side_ours(argv[3], argv[4], side == "chunked", argv[5]);
  }
  const int rounds = std::max(1, std::atoi(std::getenv("PELLUM_BENCH_ROUNDS") ? std::getenv("PELLUM_BENCH_ROUNDS") : "3"));
  const fs::path dir = work_dir();
  const fs::path models = prepare_models(dir);
  Figures worst = compare("1 min", models, prepare_audio(dir, 1), rounds);
  const char* long_case = std::getenv("PELLUM_BENCH_LONG");
  if (!long_case || std::string(long_case) != "0") {
    const Figures f = compare("20 min", models, prepare_audio(dir, 20), rounds);
    if (f.time > worst.time) {
      worst.time = f.time;
      worst.time_spread = f.time_spread;
      worst.ours_tokens = f.ours_tokens;
      worst.raw_tokens = f.raw_tokens;
    }
    worst.rss = std::max(worst.rss, f.rss);
    worst.others = std::max(worst.others, f.others);
    worst.speed_varied = std::max(worst.speed_varied, f.speed_varied);
  }
  std::printf(
      "transcribe_bench: time ratio %.3f +-%.1f %% (goal: <= 1.05), peak RSS ratio %.3f (goal: <= 1.10); "
      "tokens ours %llu, raw %llu; machine %s; %s\n",
      worst.time, worst.time_spread, worst.rss, static_cast<unsigned long long>(worst.ours_tokens),
      static_cast<unsigned long long>(worst.raw_tokens), orvane::bench::idle_verdict(worst.others, cores()).c_str(),
      speed_verdict(worst.speed_varied).c_str());
  return 0;
}
