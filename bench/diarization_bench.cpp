// The ONNX diarization run against ONNX Runtime alone. A recording of two espeak-ng
// voices (one low-passed, one high-passed) with pauses goes through
// `speakers::diarize::legacy::run` in both pipelines, on generated graphs with the real models'
// names and shapes and roughly their cost. The reference does what a program using only
// the runtime must: it opens the two models from their files with the same session
// options and replays, with the same run options, exactly the tensors the run handed to
// the runtime. Reports the real-time factor, the runtime's own time (opening and runs)
// and their ratio, for a short and a 10-minute meeting.
//
// The runtime's one-time set-up of the process (its environment, kernel registries)
// is paid before either side is timed: whichever came first would carry it. The ratio
// compares processor time, each side keeping its best of five rounds, so a shared
// machine's load weighs on neither; the wall-clock ratio is printed beside it. A short
// meeting's run is under a second, and on a shared machine one side's run can take a
// fifth longer than the same side's next: five rounds give each side its quiet one.
//
// Where our run spends what the runtime does not is printed beside it: opening, decoding,
// features and the rest. The last line names the floor of the worst case: the ratio our
// run would have if it spent nothing beyond the runtime but decoding the recording and
// making the features, which the raw side is handed.
//
// Each case runs in a process of its own, so no case inherits another's heap or the
// runtime's state from it.
//
// Usage: diarization_bench [--minutes N] [--model legacy|community-1]
//        (default: a 3-minute and a 10-minute meeting, both models)
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "orvane/speakers/diarize_models.hpp"

#include "diarize_input.hpp"
#include "fbank.hpp"
#include "legacy_run.hpp"
#include "onnx_session.hpp"
#include "run_program.hpp"
#include "run_watchdog.hpp"

namespace fs = std::filesystem;
using namespace orvane;
using Clock = std::chrono::steady_clock;

namespace {

struct Recorded {
  std::string input;
  std::vector<std::int64_t> shape;
  std::vector<float> data;
};

// Wall-clock and processor time of the whole process. Every model run and all of our
// own work happen on the calling thread, so processor time is the work each side did,
// whatever else the machine is running; the real-time factor stays wall-clock.
struct Spent {
  double wall = 0.0;
  double cpu = 0.0;
  double kernel = 0.0;  // of `cpu`, the time spent in the kernel (page faults, mostly)
  Spent& operator+=(const Spent& o) {
    wall += o.wall;
    cpu += o.cpu;
    kernel += o.kernel;
    return *this;
  }
  Spent operator+(const Spent& o) const { return Spent(*this) += o; }
};

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double kernel_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) * 1e-6;
}

struct Mark {
  Clock::time_point wall = Clock::now();
  double cpu = cpu_seconds();
  double kernel = kernel_seconds();
  Spent spent() const {
    return {std::chrono::duration<double>(Clock::now() - wall).count(), cpu_seconds() - cpu, kernel_seconds() - kernel};
  }
};

// The best of two by processor time, with that one's kernel share.
Spent best(const Spent& a, const Spent& b) {
  return {std::min(a.wall, b.wall), std::min(a.cpu, b.cpu), a.cpu <= b.cpu ? a.kernel : b.kernel};
}

// A neighbour on the other hyperthread of a core slows processor time too: each side
// keeps its best round.
constexpr int rounds = 5;

// One process can weigh on one side by a percent or two in all its rounds (its layout,
// or the processor it was placed on): a case whose run takes under this long is
// measured in five processes, and the one with the median ratio is reported. Three
// left the median of the 10-minute legacy case between 1.036 and 1.061 from one run of
// the bench to the next on an idle machine, its processes 1.036-1.067.
constexpr double short_run_secs = 4.0;
constexpr int short_run_processes = 5;

void run_or_die(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    fmt::print(stderr, "diarization_bench: failed: {}\n", command);
    std::exit(1);
  }
}

fs::path make_recording(const fs::path& dir, int minutes) {
  const fs::path turn = dir / "turn.wav";
  if (!fs::exists(turn)) {
    const auto voice = [&](const std::string& name, const std::string& text, const std::string& filter) {
      const fs::path raw = dir / (name + "-raw.wav");
      const fs::path out = dir / (name + ".wav");
      run_or_die(fmt::format("espeak-ng -w '{}' '{}'", raw.string(), text));
      run_or_die(fmt::format("sox '{}' -r 16000 -c 1 -b 16 '{}' {} norm -3 pad 0 1.2", raw.string(), out.string(), filter));
      return out;
    };
    const fs::path a = voice("a", "the first voice talks about the plan for the week and what is still open", "sinc -1000");
    const fs::path b = voice("b", "the second voice answers with the numbers from last quarter and a question", "sinc 2500");
    run_or_die(fmt::format("sox '{}' '{}' '{}'", a.string(), b.string(), turn.string()));
  }
  const fs::path out = dir / fmt::format("recording-{}min.wav", minutes);
  if (fs::exists(out)) return out;
  run_or_die(fmt::format("sox '{}' '{}' repeat - trim 0 {}", turn.string(), out.string(), minutes * 60));
  return out;
}

struct Measured {
  Spent run;
  Spent open;  // the reference's two sessions
  Spent runs;  // the reference's model runs
  Spent runtime() const { return open + runs; }
};

config::DiarizationConfig config_for(const fs::path& models, const std::string& model) {
  config::DiarizationConfig config;
  config.model_path = models;
  config.model = model;
  return config;
}

Ort::Session open_or_die(const fs::path& file,
                         const Ort::SessionOptions& options = speakers::diarize::onnx::session_options()) {
  try {
    return Ort::Session(speakers::diarize::onnx::env(), file.c_str(), options);
  } catch (const Ort::Exception& e) {
    fmt::print(stderr, "diarization_bench: cannot open {}: {}\n", file.string(), e.what());
    std::exit(1);
  }
}

// Opens every model once, untimed: the runtime's process-wide set-up happens here.
void warm_up(const fs::path& models) {
  for (const std::string model : {"legacy", "community-1"}) {
    const config::DiarizationConfig config = config_for(models, model);
    open_or_die(models / speakers::diarize::segmentation_model_for_config(config).file_name);
    open_or_die(models / speakers::diarize::embedding_model_for_config(config).file_name);
  }
}

Spent replay(std::vector<Recorded>& recorded, const speakers::diarize::SegmentationModelSpec& seg,
             const speakers::diarize::EmbeddingModelSpec& emb, Ort::Session& seg_session, Ort::Session& emb_session,
             const Ort::RunOptions& options) {
  const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  Spent spent;
  for (Recorded& r : recorded) {
    const bool is_seg = r.input == seg.input_name;
    Ort::Session& session = is_seg ? seg_session : emb_session;
    const std::string output(is_seg ? seg.output_name : emb.output_name);
    Ort::Value input = Ort::Value::CreateTensor<float>(memory, r.data.data(), r.data.size(), r.shape.data(), r.shape.size());
    const char* in = r.input.c_str();
    const char* out = output.c_str();
    const Mark t;
    auto outputs = session.Run(options, &in, &input, 1, &out, 1);
    spent += t.spent();
  }
  return spent;
}

// What more operator threads would buy: the same replay on sessions with one thread
// per core this process may use (at most 8). Wall-clock, one round.
void report_threads(const fs::path& models, const std::string& model, std::vector<Recorded>& recorded,
                    double one_thread_wall) {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  const int threads = std::clamp(cores, 1, 8);
  if (threads < 2) return;
  const config::DiarizationConfig config = config_for(models, model);
  const auto& seg = speakers::diarize::segmentation_model_for_config(config);
  const auto& emb = speakers::diarize::embedding_model_for_config(config);
  Ort::SessionOptions options = speakers::diarize::onnx::session_options();
  options.SetIntraOpNumThreads(threads);
  Ort::Session seg_session = open_or_die(models / seg.file_name, options);
  Ort::Session emb_session = open_or_die(models / emb.file_name, options);
  const Ort::RunOptions plain;
  const Spent spent = replay(recorded, seg, emb, seg_session, emb_session, plain);
  fmt::print("{}: the runtime's runs with {} threads: {:.2f} s wall-clock ({:.2f} times one thread's speed), "
             "{:.2f} s of processor time\n",
             model, threads, spent.wall, one_thread_wall / spent.wall, spent.cpu);
}

// Where our run's time beyond the runtime's own goes, each part redone alone on the same
// input: opening the two models our way (a checked file's bytes), decoding the
// recording, and the filter-bank features of every embedding input (the same number of
// frames, from the recording's start). Processor time, best of `rounds`.
struct OwnWork {
  Spent open;
  Spent decode;
  Spent features;
};

OwnWork own_work(const fs::path& audio, const fs::path& models, const std::string& model,
                 const std::vector<Recorded>& recorded) {
  const config::DiarizationConfig config = config_for(models, model);
  const auto& seg = speakers::diarize::segmentation_model_for_config(config);
  const auto& emb = speakers::diarize::embedding_model_for_config(config);
  const auto deadline = speakers::diarize::DiarizationDeadline::after(std::chrono::hours(10));
  OwnWork best_of{{1e9, 1e9}, {1e9, 1e9}, {1e9, 1e9}};
  for (int round = 0; round < rounds; ++round) {
    const Mark opening;
    auto seg_session = speakers::diarize::onnx::open_session(models / seg.file_name);
    auto emb_session = speakers::diarize::onnx::open_session(models / emb.file_name);
    best_of.open = best(best_of.open, opening.spent());
    if (!seg_session || !emb_session) std::exit(1);
    const Mark decoding;
    auto decoded = speakers::diarize::decode_bounded_wav(audio, deadline);
    best_of.decode = best(best_of.decode, decoding.spent());
    if (!decoded) std::exit(1);
    const Mark featuring;
    for (const Recorded& r : recorded) {
      if (r.input != emb.input_name || r.shape.size() != 3) continue;
      const auto frames = static_cast<std::size_t>(r.shape[1]);
      const std::size_t samples = std::min<std::size_t>(400 + (frames - 1) * 160, decoded->samples.size());
      (void)speakers::diarize::fbank_from_samples(std::span<const float>(decoded->samples.data(), samples));
    }
    best_of.features = best(best_of.features, featuring.spent());
  }
  return best_of;
}

// One round: our run, then the reference. The first round records the tensors (the
// copies count against our run); later rounds replay them and time our run bare.
Measured measure(const fs::path& audio, const fs::path& models, const std::string& model,
                 std::vector<Recorded>& recorded) {
  const config::DiarizationConfig config = config_for(models, model);
  const bool recording = recorded.empty();
  if (recording) {
    speakers::diarize::onnx::testing::run_hook() = [&](const std::string& input, const std::vector<std::int64_t>& shape,
                                                       std::span<const float> data) {
      recorded.push_back({input, shape, std::vector<float>(data.begin(), data.end())});
    };
  }
  const Mark start;
  auto result = speakers::diarize::legacy::run(audio, config, speakers::diarize::DiarizationDeadline::after(std::chrono::hours(10)));
  Measured m;
  m.run = start.spent();
  speakers::diarize::onnx::testing::run_hook() = nullptr;
  if (!result) {
    fmt::print(stderr, "diarization_bench: run failed: {}\n", result.error());
    std::exit(1);
  }
  if (recording) {
    fmt::print("{}: {} segments, {} speakers, {} model runs\n", model, result->segments.size(), result->num_speakers,
               recorded.size());
  }

  const auto& seg = speakers::diarize::segmentation_model_for_config(config);
  const auto& emb = speakers::diarize::embedding_model_for_config(config);
  auto watchdog = speakers::diarize::RunWatchdog::start(speakers::diarize::DiarizationDeadline::after(std::chrono::hours(10)));
  if (!watchdog) std::exit(1);
  const Mark opening;
  Ort::Session seg_session = open_or_die(models / seg.file_name);
  Ort::Session emb_session = open_or_die(models / emb.file_name);
  m.open = opening.spent();
  m.runs = replay(recorded, seg, emb, seg_session, emb_session, watchdog->options());
  return m;
}

// One case in a process of its own: its detail lines, then one line the parent reads.
struct CaseFigures {
  double run_wall = 0.0;
  double rtf = 0.0;
  double ratio = 0.0;
  double floor = 0.0;
};

CaseFigures run_case(const fs::path& models, const fs::path& audio, int minutes, const std::string& model) {
  warm_up(models);
  std::vector<Recorded> recorded;
  Measured m = measure(audio, models, model, recorded);
  Spent runtime = m.runtime();
  for (int round = 1; round < rounds; ++round) {
    const Measured again = measure(audio, models, model, recorded);
    m.run = best(m.run, again.run);
    m.open = best(m.open, again.open);
    m.runs = best(m.runs, again.runs);
    runtime = best(runtime, again.runtime());
  }
  report_threads(models, model, recorded, m.runs.wall);
  const OwnWork own = own_work(audio, models, model, recorded);
  const Spent& run = m.run;
  const Spent& open = m.open;
  const Spent& runs = m.runs;
  const double rtf = run.wall / (minutes * 60.0);
  const double ratio = run.cpu / runtime.cpu;
  fmt::print(
      "{}, {} min: run {:.2f} s (rtf {:.4f}), processor {:.2f} s; raw runtime processor {:.2f} s "
      "(opening {:.2f} s, runs {:.2f} s); ratio {:.3f} (wall-clock {:.3f}, to the runs alone {:.3f})\n",
      model, minutes, run.wall, rtf, run.cpu, runtime.cpu, open.cpu, runs.cpu, ratio, run.wall / runtime.wall,
      run.cpu / runs.cpu);
  // The rest: segmentation's reading of its scores, the 16-bit copies, clustering.
  const double beyond = run.cpu - runs.cpu;
  fmt::print(
      "{}, {} min: beyond the runtime's runs {:.3f} s: opening {:.3f} s, decoding {:.3f} s, features "
      "{:.3f} s, the rest {:.3f} s; in the kernel: our run {:.3f} s, the raw runtime {:.3f} s\n",
      model, minutes, beyond, own.open.cpu, own.decode.cpu, own.features.cpu,
      beyond - own.open.cpu - own.decode.cpu - own.features.cpu, run.kernel, runtime.kernel);
  return {run.wall, rtf, ratio, (runtime.cpu + own.decode.cpu + own.features.cpu) / runtime.cpu};
}

constexpr std::string_view case_line = "case figures:";

// Runs one case in a new process of this program and reads its figures back; its
// detail lines are kept for the report.
CaseFigures case_in_process(const fs::path& dir, int minutes, const std::string& model, std::string& details) {
  const fs::path out = dir / "case.txt";
  const int status = orvane::bench::run_program(
      {"/proc/self/exe", "--case", std::to_string(minutes), model, "--dir", dir.string()}, out.c_str());
  std::ifstream in(out);
  std::string line;
  CaseFigures figures;
  bool found = false;
  details.clear();
  while (std::getline(in, line)) {
    if (line.starts_with(case_line)) {
      found = std::sscanf(line.c_str() + case_line.size(), "%lf %lf %lf %lf", &figures.run_wall, &figures.rtf,
                          &figures.ratio, &figures.floor) == 4;
    } else if (!line.starts_with("[")) {  // the pipeline's own log lines stay out
      details += line + "\n";
    }
  }
  if (status != 0 || !found) {
    fmt::print(stderr, "diarization_bench: the {}-minute {} case failed (status {}):\n{}", minutes, model, status,
               details);
    std::exit(1);
  }
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> meetings = {3, 10};
  std::vector<std::string> pipelines = {"legacy", "community-1"};
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--minutes") meetings = {std::max(1, std::atoi(argv[i + 1]))};
    if (std::string(argv[i]) == "--model") pipelines = {argv[i + 1]};
  }
  // A child: one case, with the models and recording its parent made.
  if (argc == 6 && std::string(argv[1]) == "--case" && std::string(argv[4]) == "--dir") {
    const int minutes = std::max(1, std::atoi(argv[2]));
    const fs::path dir = argv[5];
    const CaseFigures f = run_case(dir / "models" / "bench", make_recording(dir, minutes), minutes, argv[3]);
    fmt::print("{} {:.6f} {:.6f} {:.6f} {:.6f}\n", case_line, f.run_wall, f.rtf, f.ratio, f.floor);
    return 0;
  }
  char pattern[] = "/tmp/pellum-diarization-bench-XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  run_or_die(fmt::format("/usr/bin/python3 '{}/scripts/make-onnx-test-models' '{}' --bench", PELLUM_SOURCE_DIR,
                         (dir / "models").string()));

  double worst_rtf = 0.0;
  double worst_ratio = 0.0;
  double worst_floor = 0.0;  // the floor of the case with the worst ratio
  for (const int minutes : meetings) {
    (void)make_recording(dir, minutes);
    for (const std::string& model : pipelines) {
      std::string details;
      CaseFigures f = case_in_process(dir, minutes, model, details);
      if (f.run_wall < short_run_secs) {
        std::vector<std::pair<CaseFigures, std::string>> more = {{f, details}};
        for (int p = 1; p < short_run_processes; ++p) {
          std::string d;
          const CaseFigures g = case_in_process(dir, minutes, model, d);
          more.emplace_back(g, d);
        }
        std::ranges::sort(more, {}, [](const auto& e) { return e.first.ratio; });
        std::string ratios;
        for (const auto& e : more) ratios += fmt::format("{}{:.3f}", ratios.empty() ? "" : ", ", e.first.ratio);
        f = more[more.size() / 2].first;
        details = more[more.size() / 2].second;
        details += fmt::format(
            "{}, {} min: a run under {:.0f} s, measured in {} processes: ratios {}; the median's "
            "figures are above\n",
            model, minutes, short_run_secs, more.size(), ratios);
      }
      fmt::print("{}", details);
      worst_rtf = std::max(worst_rtf, f.rtf);
      if (f.ratio > worst_ratio) {
        worst_ratio = f.ratio;
        worst_floor = f.floor;
      }
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  fmt::print(
      "diarization_bench: rtf {:.4f}, ratio {:.3f}; floor {:.3f}, the runtime's work with our decoding and "
      "features (goal: rtf <= 0.1, ratio <= 1.05)\n",
      worst_rtf, worst_ratio, worst_floor);
  return 0;
}
