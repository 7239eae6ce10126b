// Transcription and diarization of one minute of speech, first on an idle machine, then
// with one busy thread per core (every core this process may use) started by the bench:
// a recorder transcribes beside the call it records, so its engines must slow down in
// proportion to the load, never collapse. A fair share of the CPU gives 2x.
//
// Beside ours, whisper.cpp's own example program (whisper-cli, built by scripts/setup)
// transcribes the same file with the same model, Silero file, threads and decoder
// settings (timestamps on, as ours decodes), as the library ships it (what a user
// would run instead) and again with OMP_WAIT_POLICY=passive. Ours chooses its waiting
// and its threads at every decode, from how busy the machine is then (no more threads
// than find a free processor): the headline is ours idle against
// whisper-cli as shipped idle, and ours under load against its own idle time, with
// whisper-cli passive beside it (the cost of waiting passively there). The load average
// is printed with each phase: "idle" means what the machine gives. A run that goes past
// 20x its idle time (at least a minute) is stopped and reported as more than that.
//
// Each run is a child process (ours: this program re-executed), timed whole.
// Model: PELLUM_BENCH_WHISPER_MODEL, else a generated random-weight "tiny". The
// diarization runs the built-in ONNX engine on generated graphs of roughly a real
// model's cost. PELLUM_BENCH_ROUNDS (default 1): runs per figure, the median is kept;
// an idle figure takes at least three, its runs being short and the same run differing by
// up to a tenth from one to the next.
// PELLUM_BENCH_WHISPER_CLI names another whisper-cli than the one in .deps.
//
// An idle figure needs an idle machine: the busy time the rest of the machine kept the
// processors during the idle runs (/proc/stat, less this bench's and its children's own)
// says whether it was, and the figures say when it was not. Our side
// reports the wait its decoder threads chose for each phase (spin or passive) and how
// many threads decoded.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "machine_busy.hpp"
#include "orvane/config/config.hpp"
#include "orvane/speakers/diarize.hpp"
#include "orvane/transcribe/engine.hpp"
#include "orvane/whisper_guard/engine_wait.hpp"
#include "orvane/whisper_guard/params.hpp"
#include "run_program.hpp"
#include "whisper_test_model.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
// A run under load past this many times its idle time has collapsed: it is stopped.
constexpr double stop_factor = 20.0;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "contention_bench: %s\n", message.c_str());
  std::exit(1);
}

int run(std::vector<std::string> argv) { return orvane::bench::run_program(std::move(argv)); }

fs::path work_dir() {
  const fs::path dir = fs::read_symlink("/proc/self/exe").parent_path() / "contention-bench";
  fs::create_directories(dir);
  return dir;
}

struct Fixture {
  fs::path whisper_models;  // holds ggml-bench.bin and the Silero file
  fs::path onnx_models;
  fs::path audio;
};

// Two espeak-ng voices, one low-passed and one high-passed, taking turns for 60 s.
fs::path make_recording(const fs::path& dir) {
  const fs::path out = dir / "recording-60s.wav";
  if (fs::exists(out)) return out;
  const auto voice = [&](const std::string& name, const std::string& text, const std::string& filter) {
    const fs::path raw = dir / (name + "-raw.wav");
    const fs::path wav = dir / (name + ".wav");
    if (run({"espeak-ng", "-w", raw.string(), text}) != 0 ||
        run({"sox", raw.string(), "-r", "16000", "-c", "1", "-b", "16", wav.string(), "sinc", filter, "norm", "-3",
             "pad", "0", "1.2"}) != 0)
      die("espeak-ng or sox failed");
    return wav;
  };
  const fs::path a = voice("a", "the first voice talks about the plan for the week and what is still open", "-1000");
  const fs::path b = voice("b", "the second voice answers with the numbers from last quarter and a question", "2500");
  const fs::path turn = dir / "turn.wav";
  if (run({"sox", a.string(), b.string(), turn.string()}) != 0 ||
      run({"sox", turn.string(), out.string(), "repeat", "-", "trim", "0", "60"}) != 0)
    die("sox could not make the recording");
  return out;
}

Fixture prepare(const fs::path& dir) {
  Fixture f{dir / "models", dir / "onnx" / "bench", make_recording(dir)};
  fs::create_directories(f.whisper_models);
  fs::path source;
  if (const char* given = std::getenv("PELLUM_BENCH_WHISPER_MODEL")) {
    source = given;
  } else {
    source = dir / "tiny-random-1.bin";
    if (!fs::exists(source))
      if (auto made = orvane::test_support::make_whisper_test_model(source, {.preset = "tiny", .seed = 1}); !made)
        die(made.error());
  }
  // A copy of its own: our loader takes only regular files with one link.
  const fs::path placed = f.whisper_models / "ggml-bench.bin";
  std::error_code ec;
  if (!fs::exists(placed, ec) || fs::file_size(placed, ec) != fs::file_size(source, ec))
    fs::copy_file(source, placed, fs::copy_options::overwrite_existing);
  if (!fs::exists(f.whisper_models / "ggml-silero-v6.2.0.bin") &&
      run({PELLUM_PYTHON3, PELLUM_SOURCE_DIR "/scripts/make-silero-vad-model",
           (f.whisper_models / "ggml-silero-v6.2.0.bin").string()}) != 0)
    die("could not make the Silero model");
  if (!fs::exists(f.onnx_models) &&
      run({PELLUM_PYTHON3, PELLUM_SOURCE_DIR "/scripts/make-onnx-test-models", (dir / "onnx").string(), "--bench"}) != 0)
    die("could not make the ONNX models");
  return f;
}

// ---- Child sides ---------------------------------------------------------------------

// Writes the wait its decoder threads took, and how many they were, to `report`.
// PELLUM_BENCH_ONE_THREAD set: the decode runs on one thread, which meets no barrier.
int side_transcribe(const fs::path& models, const fs::path& audio, const fs::path& report) {
  std::optional<orvane::whisper_guard::params::ScopedThreadCount> one;
  if (std::getenv("PELLUM_BENCH_ONE_THREAD") != nullptr) one.emplace(1);
  orvane::config::Config config;
  config.transcription.model_path = models;
  config.transcription.model = "bench";
  config.transcription.vad_model = "silero-v6.2.0";  // whisper-cli is given the same file
  auto result = orvane::transcribe::transcribe_with_engine(audio, config, {});
  if (!result) {
    std::fprintf(stderr, "transcription: %s\n", result.error().text().c_str());
    return 1;
  }
  namespace ew = orvane::whisper_guard::engine_wait;
  const int threads = ew::threads_for_decode(orvane::whisper_guard::params::num_cpus());
  std::ofstream(report, std::ios::trunc) << ew::name(ew::current()) << " on " << threads
                                         << (threads == 1 ? " thread" : " threads");
  return 0;
}

int side_diarize(const fs::path& models, const fs::path& audio) {
  orvane::config::DiarizationConfig config;
  config.engine = "onnx";
  config.model_path = models;
  config.model = "legacy";
  const auto result = orvane::speakers::diarize::diarize(audio, config);
  if (!result) {
    std::fprintf(stderr, "diarization gave no result\n");
    return 1;
  }
  return 0;
}

// ---- Parent --------------------------------------------------------------------------

// What a program took: seconds, and the processor time it and its threads had.
struct Took {
  double secs = 0;
  double cpu = 0;
};

// What the program took, or nullopt when it ran past `limit` and was stopped.
std::optional<Took> timed(std::vector<std::string> argv, const std::vector<std::string>& extra_env,
                          std::chrono::seconds limit) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) die("cannot start " + argv[0]);
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, WNOHANG, &usage) == 0) {
    if (Clock::now() - start > limit) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die(argv[0] + " " + argv[1] + " failed");
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return Took{std::chrono::duration<double>(Clock::now() - start).count(), cpu};
}

struct Subject {
  std::string name;
  std::vector<std::string> argv;
  std::vector<std::string> env;
};

// The median of `rounds` runs by their seconds; nullopt when one ran past its limit.
std::optional<Took> measure_took(const Subject& s, int rounds, std::chrono::seconds limit) {
  std::vector<Took> runs;
  for (int i = 0; i < rounds; ++i) {
    const auto t = timed(s.argv, s.env, limit);
    if (!t) return std::nullopt;
    runs.push_back(*t);
  }
  std::ranges::sort(runs, {}, &Took::secs);
  return runs[runs.size() / 2];
}

std::optional<double> measure(const Subject& s, int rounds, std::chrono::seconds limit) {
  const auto t = measure_took(s, rounds, limit);
  return t ? std::optional<double>(t->secs) : std::nullopt;
}

// One spinning thread per core this process may use, until destroyed.
class BusyCores {
 public:
  explicit BusyCores(int count) {
    for (int i = 0; i < count; ++i)
      threads_.emplace_back([this] {
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
  }
  ~BusyCores() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

std::string load_average() {
  std::FILE* f = std::fopen("/proc/loadavg", "r");
  char text[128] = {};
  if (f != nullptr) {
    if (std::fgets(text, sizeof text, f) == nullptr) text[0] = 0;
    std::fclose(f);
  }
  std::string line(text);
  while (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

std::string told(const fs::path& report) {
  std::ifstream in(report);
  std::string text;
  std::getline(in, text);
  return text.empty() ? std::string("?") : text;
}

int allowed_cores() {
  cpu_set_t set;
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::string(argv[1]) == "--side") {
    spdlog::set_level(spdlog::level::warn);
    const std::string side = argv[2];
    if (side == "diarize") return side_diarize(argv[3], argv[4]);
    return argc == 6 ? side_transcribe(argv[3], argv[4], argv[5]) : 2;
  }
  const char* rounds_text = std::getenv("PELLUM_BENCH_ROUNDS");
  const int rounds = std::max(1, rounds_text != nullptr ? std::atoi(rounds_text) : 1);
  const int idle_rounds = std::max(rounds, 3);
  const Fixture f = prepare(work_dir());
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const int threads = orvane::whisper_guard::params::num_cpus();
  const int cores = allowed_cores();

  const fs::path wait_report = work_dir() / "wait-report";
  std::vector<Subject> subjects = {
      {"transcription",
       {self, "--side", "transcribe", f.whisper_models.string(), f.audio.string(), wait_report.string()},
       {}},
      {"diarization", {self, "--side", "diarize", f.onnx_models.string(), f.audio.string()}, {}}};
  const char* cli_given = std::getenv("PELLUM_BENCH_WHISPER_CLI");
  const fs::path cli = cli_given != nullptr ? fs::path(cli_given) : fs::path(PELLUM_DEPS_DIR "/whisper/bin/whisper-cli");
  const bool have_cli = fs::exists(cli);
  if (have_cli) {
    const std::vector<std::string> cli_argv = {cli.string(), "-m", (f.whisper_models / "ggml-bench.bin").string(),
                                               "-f", f.audio.string(), "-t", std::to_string(threads), "-l", "en",
                                               "-bs", "1", "-bo", "5", "-np", "--vad", "-vm",
                                               (f.whisper_models / "ggml-silero-v6.2.0.bin").string()};
    subjects.push_back({"raw whisper.cpp, passive", cli_argv, {"OMP_WAIT_POLICY=passive"}});
    subjects.push_back({"raw whisper.cpp", cli_argv, {}});
  }

  fmt::print("{} cores, {} engine threads, 60 s of audio, {} round(s) per idle figure, {} under load\n", cores, threads,
             idle_rounds, rounds);
  fmt::print("load average before the idle runs: {}\n", load_average());
  std::fflush(stdout);
  const orvane::bench::Busy idle_start = orvane::bench::Busy::now();
  // On a machine that is not idle after all, raw whisper.cpp may collapse already here.
  const auto idle_limit = std::chrono::minutes(5);
  std::vector<std::optional<double>> idle;
  std::string idle_wait = "?";
  for (const auto& s : subjects) {
    idle.push_back(measure(s, idle_rounds, idle_limit));
    if (&s == &subjects.front()) idle_wait = told(wait_report);
    if (idle.back())
      fmt::print("{:<26} idle        {:8.2f} s\n", s.name, *idle.back());
    else
      fmt::print("{:<26} idle        > {:6.0f} s  (stopped)\n", s.name, 300.0);
    std::fflush(stdout);
  }
  const double idle_others = orvane::bench::Busy::now().others_since(idle_start);
  fmt::print("idle runs: {}; our decoder threads waited: {}\n", orvane::bench::idle_verdict(idle_others, cores),
             idle_wait);
  std::vector<std::optional<double>> loaded(subjects.size());
  std::string loaded_wait = "?";
  std::optional<Took> loaded_took;  // our transcription's under load
  {
    const BusyCores busy(cores);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    fmt::print("load average with the busy threads: {}\n", load_average());
    for (std::size_t i = 0; i < subjects.size(); ++i) {
      if (!idle[i]) continue;
      const auto limit = std::chrono::seconds(std::max<long>(60, static_cast<long>(*idle[i] * stop_factor)));
      const auto took = measure_took(subjects[i], rounds, limit);
      if (took) loaded[i] = took->secs;
      if (i == 0 && took) {
        loaded_wait = told(wait_report);
        loaded_took = took;
      }
      if (loaded[i])
        fmt::print("{:<26} under load  {:8.2f} s  ({:.2f}x)\n", subjects[i].name, *loaded[i], *loaded[i] / *idle[i]);
      else
        fmt::print("{:<26} under load  > {:6.0f} s  (stopped)\n", subjects[i].name, static_cast<double>(limit.count()));
      std::fflush(stdout);
    }
  }
  // Beside one busy thread per processor a decode does best on one thread, which meets no
  // barrier: that thread's own idle time, against the engine threads' idle time, is the
  // floor of ours under load, less the share of a processor the busy threads leave it and
  // what they make each of its processor seconds cost.
  Subject one_thread = subjects[0];
  one_thread.name = "transcription, one thread";
  one_thread.env.push_back("PELLUM_BENCH_ONE_THREAD=1");
  const std::optional<Took> one_took = measure_took(one_thread, idle_rounds, idle_limit);
  const std::optional<double> one_idle = one_took ? std::optional<double>(one_took->secs) : std::nullopt;
  if (one_idle) fmt::print("{:<26} idle        {:8.2f} s\n", one_thread.name, *one_idle);
  const std::string one_floor = idle[0] && one_idle ? fmt::format("{:.2f}", *one_idle / *idle[0]) : "?";
  const std::string shared_floor =
      one_took && loaded_took && loaded_wait.ends_with("on 1 thread")
          ? fmt::format(
                "; beside the busy threads ours is that one thread, which had {:.2f} of a processor and needed "
                "{:.2f}\u00d7 its idle processor time",
                loaded_took->cpu / loaded_took->secs, loaded_took->cpu / one_took->cpu)
          : "";
  const auto ratio = [&](std::size_t i) {
    if (!idle[i]) return std::string("unknown, it ran past 300 s even idle");
    if (!loaded[i])
      return fmt::format("more than {:.1f}x its idle time (stopped)", std::max(60.0, *idle[i] * stop_factor) / *idle[i]);
    return fmt::format("{:.2f}x its idle time", *loaded[i] / *idle[i]);
  };
  fmt::print("diarization under load: {}\n", ratio(1));
  if (have_cli)
    fmt::print("raw whisper.cpp under load: {}; with OMP_WAIT_POLICY=passive {}\n", ratio(3), ratio(2));
  else
    fmt::print("raw whisper.cpp: {} is missing: run scripts/setup\n", cli.string());
  const auto times = [&](std::size_t a, const std::optional<double>& b) -> std::string {
    if (!idle[a] || !b) return "?";
    return fmt::format("{:.2f}", *b / *idle[a]);
  };
  const std::string under_load = !idle[0]    ? std::string("?")
                                 : loaded[0] ? fmt::format("{:.2f}", *loaded[0] / *idle[0])
                                             : fmt::format("> {:.0f}", stop_factor);
  // Ours idle against what a user would run instead; the passive floor under load is
  // whisper-cli's own passive run there against whisper-cli as shipped idle.
  const std::string idle_ratio = have_cli && idle[3] && idle[0] ? fmt::format("{:.2f}", *idle[0] / *idle[3]) : "?";
  const std::string floor = have_cli ? times(3, loaded[2]) : "?";
  // Under load each of the engine's barriers (one after every node of its graph) waits for
  // a thread the busy ones have displaced: whisper-cli waiting passively beside the same
  // busy threads stands at that floor, and ours is set against it.
  const std::string beside_floor =
      have_cli && loaded[0] && loaded[2] ? fmt::format("{:.2f}", *loaded[0] / *loaded[2]) : "?";
  fmt::print(
      "contention_bench: idle {}\u00d7 whisper-cli as shipped (goal: \u2264 1.1\u00d7); under load {}\u00d7 its "
      "idle time (goal: \u2264 2.5\u00d7; floor: one thread, which meets no barrier, takes {}\u00d7 that idle{}; "
      "whisper-cli passive under the same load {}\u00d7 whisper-cli idle, its barriers waiting for displaced "
      "threads, ours {}\u00d7 it); our threads waited {} idle, {} under load; idle runs: {}\n",
      idle_ratio, under_load, one_floor, shared_floor, floor, beside_floor, idle_wait, loaded_wait,
      orvane::bench::idle_verdict(idle_others, cores));
  return 0;
}
