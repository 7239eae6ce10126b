// The one-shot pipeline on a 10-minute two-speaker recording, timed at its engine seams:
// transcription (whisper.cpp on a random-weight "base"-shaped model), diarization (a
// stand-in of fixed cost: the speaker models' real run is measured by diarization_bench)
// and every model call (the loopback provider answering after a fixed latency). Two
// inputs run side by side: one WAV, and the same talk as a native call's two stems
// beside a ".mov", mixed by ffmpeg. Reported per run: wall time, engine time per engine,
// and the rest by pipeline step, measured between the seams. Goal: the pipeline's own
// time (wall minus engines) at most 5 % of wall time.
//
// PELLUM_BENCH_MINUTES (default 10), PELLUM_BENCH_WHISPER_PRESET (default "base"),
// PELLUM_BENCH_LLM_MS (default 3000), PELLUM_BENCH_DIARIZE_MS (default 2000).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "orvane/config/config.hpp"
#include "orvane/pipeline/one_shot.hpp"
#include "orvane/pipeline/speaker_attribution.hpp"
#include "orvane/pipeline/speaker_stage.hpp"
#include "provider_stub.hpp"
#include "whisper_test_model.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orvane::Config;
using namespace orvane::pipeline;

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "pipeline_bench: %s\n", why.c_str());
  std::exit(1);
}

int run(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int env_int(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value ? std::atoi(value) : fallback;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One speaker's sentences with pauses where the other talks, looped to `minutes`.
fs::path speaker_track(const fs::path& dir, const std::string& name, const std::vector<std::string>& sentences,
                       bool first, int minutes) {
  const fs::path out = dir / (name + "-" + std::to_string(minutes) + "min.wav");
  if (fs::exists(out)) return out;
  std::vector<std::string> join{"sox"};
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    const fs::path raw = dir / (name + std::to_string(i) + ".raw.wav");
    const fs::path wav = dir / (name + std::to_string(i) + ".wav");
    const fs::path gap = dir / (name + std::to_string(i) + ".gap.wav");
    if (run({"espeak-ng", "-w", raw.string(), sentences[i]}) != 0 ||
        run({"sox", raw.string(), "-r", "16000", "-c", "1", "-b", "16", wav.string()}) != 0 ||
        run({"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", gap.string(), "trim", "0", "4"}) != 0)
      die("espeak-ng or sox failed");
    // The two speakers alternate: one talks while the other's track is silent.
    if (first) {
      join.push_back(wav.string());
      join.push_back(gap.string());
    } else {
      join.push_back(gap.string());
      join.push_back(wav.string());
    }
  }
  const fs::path block = dir / (name + "-block.wav");
  join.push_back(block.string());
  if (run(join) != 0) die("sox could not join the speech");
  // Padded and cut to exactly 30 s, so both speakers' tracks stay aligned when looped.
  if (run({"sox", block.string(), out.string(), "pad", "0", "30", "trim", "0", "30", "repeat",
           std::to_string(minutes * 2 - 1)}) != 0)
    die("sox repeat failed");
  return out;
}

struct Timings {
  std::map<std::string, double> engines;  // ms per engine
  std::vector<std::pair<std::string, Clock::time_point>> marks;
  void mark(std::string name) { marks.emplace_back(std::move(name), Clock::now()); }
};

// Wraps an engine call: its time counts to `engine`, and its start and end are marks.
template <typename F>
auto timed(Timings& t, const std::string& engine, F&& f) {
  t.mark(engine + ".start");
  const auto start = Clock::now();
  auto result = f();
  t.engines[engine] += ms(Clock::now() - start);
  t.mark(engine + ".end");
  return result;
}

class FixedCostDiarizer final : public SpeakerDiarizer {
 public:
  FixedCostDiarizer(Timings& t, std::chrono::milliseconds cost) : t_(t), cost_(cost) {}
  SourceDiarization stems(const fs::path&, const Config&, const TranscriptWindows&) override { return result(); }
  SourceDiarization ml(const fs::path&, const Config&, const TranscriptWindows&) override { return result(); }

 private:
  SourceDiarization result() {
    return timed(t_, "diarization", [&] {
      std::this_thread::sleep_for(cost_);
      orvane::diarize::DiarizationResult r;
      for (int i = 0; i < 40; ++i)
        r.segments.push_back({i % 2 ? "SPEAKER_1" : "SPEAKER_0", static_cast<double>(i * 15),
                              static_cast<double>(i * 15 + 12)});
      r.num_speakers = 2;
      return SourceDiarization(std::move(r));
    });
  }
  Timings& t_;
  std::chrono::milliseconds cost_;
};

struct Report {
  std::string name;
  double wall = 0;
  Timings timings;
};

Report one_run(const std::string& name, const fs::path& audio, const Config& config) {
  Report report{name, 0, {}};
  Timings& t = report.timings;
  PipelineServices services;
  const Transcriber real = coordinator_transcriber();
  services.transcriber.transcribe_path = [&](auto&&... a) { return timed(t, "transcription", [&] { return real.transcribe_path(a...); }); };
  services.transcriber.transcribe_capability = [&](auto&&... a) {
    return timed(t, "transcription", [&] { return real.transcribe_capability(a...); });
  };
  services.diarizer = std::make_shared<FixedCostDiarizer>(t, std::chrono::milliseconds(env_int("PELLUM_BENCH_DIARIZE_MS", 2000)));
  auto engines = std::make_shared<AttributionEngines>(default_attribution_engines());
  const auto map_speakers = engines->map_speakers;
  engines->map_speakers = [&, map_speakers](auto&&... a) { return timed(t, "llm.speaker_mapping", [&] { return map_speakers(a...); }); };
  services.attribution_engines = engines;
  services.summarize = [&](const orvane::summarize::SummaryRequest& r) {
    return timed(t, "llm.summary", [&] { return orvane::summarize::summarize_with_roster_report(r); });
  };
  services.refine_title = [&](const auto& gateway, const orvane::summarize::TitleInput& input) {
    return timed(t, "llm.title", [&] { return orvane::summarize::title_from(gateway, input); });
  };

  const auto start = Clock::now();
  t.mark("start");
  auto note = process_with_progress_and_sidecar(audio, orvane::markdown::ContentType::Meeting, std::nullopt, config, {},
                                                [&](PipelineStage s) { t.mark(std::string(stage_text(s))); }, services);
  t.mark("end");
  report.wall = ms(Clock::now() - start);
  if (!note) die(name + ": " + note.error().text());
  std::fprintf(stderr, "%s: wrote %s (%zu words)\n", name.c_str(), note->path.c_str(), note->words);
  return report;
}

// The time between consecutive marks that lies outside every engine, named by where it
// falls in the pipeline.
std::map<std::string, double> steps_between_seams(const Timings& t) {
  std::map<std::string, double> out;
  std::string phase = "admission, stems, mix, hints";
  bool in_engine = false;
  for (std::size_t i = 1; i < t.marks.size(); ++i) {
    const auto& [name, at] = t.marks[i];
    const double gap = ms(at - t.marks[i - 1].second);
    if (!in_engine) out[phase] += gap;
    if (name.ends_with(".start")) {
      in_engine = true;
    } else if (name.ends_with(".end")) {
      in_engine = false;
      const std::string engine = name.substr(0, name.size() - 4);
      if (engine == "transcription") phase = "after transcription: counts, status";
      if (engine == "diarization") phase = "attribution, spelling, summary input";
      if (engine == "llm.speaker_mapping") phase = "attribution, spelling, summary input";
      if (engine == "llm.summary") phase = "extraction, attendees, names, entities";
      if (engine == "llm.title") phase = "tags, warnings, front matter, write";
    } else if (name == "Saving...") {
      phase = "after-write steps (rename, logs, events)";
    }
  }
  return out;
}

void print(const Report& r) {
  double engine_total = 0;
  for (const auto& [_, v] : r.timings.engines) engine_total += v;
  const double overhead = r.wall - engine_total;
  fmt::print("\n== {} ==\nwall {:.0f} ms, engines {:.0f} ms, pipeline {:.0f} ms = {:.2f} % of wall (goal <= 5 %): {}\n",
             r.name, r.wall, engine_total, overhead, 100.0 * overhead / r.wall,
             overhead <= 0.05 * r.wall ? "met" : "MISSED");
  for (const auto& [engine, v] : r.timings.engines) fmt::print("  engine {:<28} {:>10.1f} ms\n", engine, v);
  for (const auto& [step, v] : steps_between_seams(r.timings)) fmt::print("  step   {:<40} {:>8.1f} ms\n", step, v);
}

}  // namespace

int main() {
  const int minutes = std::max(1, env_int("PELLUM_BENCH_MINUTES", 10));
  const fs::path dir = fs::read_symlink("/proc/self/exe").parent_path() / "pipeline-bench";
  fs::create_directories(dir / "models");
  fs::create_directories(dir / "home" / "data");
  setenv("ORVANE_DATA_DIR", (dir / "home" / "data").c_str(), 1);
  setenv("ORVANE_CONFIG_PATH", (dir / "home" / "config.toml").c_str(), 1);
  setenv("ORVANE_TRACE", "0", 1);

  const char* preset_env = std::getenv("PELLUM_BENCH_WHISPER_PRESET");
  const std::string preset = preset_env ? preset_env : "base";
  const fs::path model = dir / "models" / ("ggml-" + preset + "-random.bin");
  if (!fs::exists(model))
    if (auto made = orvane::testing::make_whisper_test_model(model, {.preset = preset, .seed = 1}); !made) die(made.error());

  const fs::path voice = speaker_track(dir, "dana",
                                       {"Good morning, thanks for joining the weekly planning meeting.",
                                        "The release schedule slipped by a week because of the migration."},
                                       true, minutes);
  const fs::path system = speaker_track(dir, "lee",
                                        {"Morning. Let us start with the budget review for next quarter.",
                                         "Can you send the updated numbers to finance before Friday?"},
                                        false, minutes);
  const fs::path wav = dir / ("meeting-" + std::to_string(minutes) + "min.wav");
  if (!fs::exists(wav) && run({"sox", "-m", voice.string(), system.string(), wav.string()}) != 0) die("sox mix failed");
  const fs::path calls = dir / "calls";
  fs::create_directories(calls);
  fs::copy_file(voice, calls / "call.voice.wav", fs::copy_options::overwrite_existing);
  fs::copy_file(system, calls / "call.system.wav", fs::copy_options::overwrite_existing);
  std::ofstream(calls / "call.mov") << "capture";

  orvane::testing::ProviderStub stub;
  orvane::testing::StubAnswer answer = orvane::testing::StubAnswer::json(
      {{"response",
        "KEY POINTS:\n- The release slipped a week [0:05]\nACTION ITEMS:\n- @Lee: send the numbers to finance [0:20]\n"
        "DECISIONS:\n- Review the budget next quarter [0:10]\nPARTICIPANTS:\n- Dana\n- Lee\n"},
       {"done", true}});
  answer.delay = std::chrono::milliseconds(env_int("PELLUM_BENCH_LLM_MS", 3000));
  stub.answer_always(answer);

  Config config;
  config.output_dir = dir / "out";
  config.transcription.model_path = model.parent_path();
  config.transcription.model = preset + "-random";
  config.transcription.vad_model = "";
  config.transcription.min_words = 0;
  config.diarization.engine = "auto";
  config.summarization.engine = "ollama";
  config.summarization.ollama_url = stub.url();
  config.identity.name = "Dana";

  const Report as_wav = one_run("WAV recording", wav, config);
  const Report as_stems = one_run("native-call stems (ffmpeg mix)", calls / "call.mov", config);
  fmt::print("pipeline_bench: {} min two-speaker recording, whisper preset \"{}\" (random weights)\n", minutes, preset);
  print(as_wav);
  print(as_stems);
  return 0;
}
