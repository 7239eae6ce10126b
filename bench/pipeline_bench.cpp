// The processing pipeline on a 10-minute two-speaker recording, timed at its engine
// seams: transcription (whisper.cpp on a random-weight "base"-shaped model), diarization
// (a stand-in of fixed cost: the speaker models' real run is measured by
// diarization_bench) and every model call (the loopback provider answering after a fixed
// latency). Three runs on the same talk: the one-shot road on a WAV, the one-shot road
// on a native call's two stems beside a ".mov" (mixed by ffmpeg), and the job road on the
// WAV: the transcript-first note, its enrichment in place, then the speaker refinement.
// Reported per run: wall time, engine time per engine, and the rest by pipeline step,
// measured between the seams. Goal: the pipeline's own time (wall minus engines) at most
// 5 % of wall time. Apart from that, the refinement's label map on a three-hour meeting
// (about 3,000 segments a side) beside one sorted sweep over the same segments.
//
// PELLUM_BENCH_MINUTES (default 10), PELLUM_BENCH_WHISPER_PRESET (default "base"),
// PELLUM_BENCH_LLM_MS (default 3000), PELLUM_BENCH_DIARIZE_MS (default 2000).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "orvane/config/config.hpp"
#include "orvane/pipeline/notes_first.hpp"
#include "orvane/pipeline/meeting_run.hpp"
#include "orvane/pipeline/speaker_attribution.hpp"
#include "orvane/pipeline/speaker_refinement.hpp"
#include "orvane/pipeline/speaker_stage.hpp"
#include "orvane/pipeline/titles.hpp"
#include "orvane/pipeline/transcript_first.hpp"
#include "provider_stub.hpp"
#include "run_program.hpp"
#include "whisper_test_model.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orvane::config::Config;
using namespace orvane::pipeline;

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "pipeline_bench: %s\n", why.c_str());
  std::exit(1);
}

int run(std::vector<std::string> argv) { return orvane::bench::run_program(std::move(argv)); }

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
      orvane::speakers::diarize::DiarizationResult r;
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

struct JobStep {
  std::string name;
  double wall = 0;  // ms
  double own = 0;   // ms outside the engines
};

struct Report {
  std::string name;
  double wall = 0;
  Timings timings;
  std::map<std::string, double> steps;  // the one-shot road's own time by step
  std::vector<JobStep> job_steps;       // the job road's steps in order
};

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

// The pipeline's services with every engine call timed into `t`.
PipelineServices timed_services(Timings& t) {
  PipelineServices services;
  const Transcriber real = coordinator_transcriber();
  services.transcriber.transcribe_path = [&t, real](auto&&... a) {
    return timed(t, "transcription", [&] { return real.transcribe_path(a...); });
  };
  services.transcriber.transcribe_capability = [&t, real](auto&&... a) {
    return timed(t, "transcription", [&] { return real.transcribe_capability(a...); });
  };
  services.diarizer = std::make_shared<FixedCostDiarizer>(t, std::chrono::milliseconds(env_int("PELLUM_BENCH_DIARIZE_MS", 2000)));
  auto engines = std::make_shared<AttributionEngines>(default_attribution_engines());
  const auto map_speakers = engines->map_speakers;
  engines->map_speakers = [&t, map_speakers](auto&&... a) {
    return timed(t, "llm.speaker_mapping", [&] { return map_speakers(a...); });
  };
  services.attribution_engines = engines;
  services.summarizer.summarize = [&t](const orvane::summarize::SummaryRequest& r) {
    return timed(t, "llm.summary", [&] { return orvane::summarize::summarize_with_roster_report(r); });
  };
  services.summarizer.refine_title = [&t](const auto& gateway, const orvane::summarize::TitleInput& input) {
    return timed(t, "llm.title", [&] { return orvane::pipeline::summaries_title(gateway, input); });
  };
  return services;
}

Report one_run(const std::string& name, const fs::path& audio, const Config& config) {
  Report report;
  report.name = name;
  Timings& t = report.timings;
  const PipelineServices services = timed_services(t);

  const auto start = Clock::now();
  t.mark("start");
  auto note = process_capture(capture_run(audio, orvane::note::markdown::ContentType::Meeting, std::nullopt, config, {},
                                          [&](PipelineStage s) { t.mark(std::string(stage_text(s))); }),
                              services);
  t.mark("end");
  report.wall = ms(Clock::now() - start);
  if (!note) die(name + ": " + note.error().text());
  std::fprintf(stderr, "%s: wrote %s (%zu words)\n", name.c_str(), note->path.c_str(), note->words);
  report.steps = steps_between_seams(t);
  return report;
}

// Runs one step of the job road and books its wall and own time.
template <typename F>
auto job_step(Report& report, const std::string& step, F&& f) {
  double engines_before = 0;
  for (const auto& [_, v] : report.timings.engines) engines_before += v;
  const auto start = Clock::now();
  auto result = f();
  const double wall = ms(Clock::now() - start);
  double engines_after = 0;
  for (const auto& [_, v] : report.timings.engines) engines_after += v;
  report.job_steps.push_back({step, wall, wall - (engines_after - engines_before)});
  return result;
}

// The job road as the worker runs it: the transcript-first note, its enrichment in place
// (the fast stem pass for speakers), then the deferred refinement (the ML pass).
Report job_road(const std::string& name, const fs::path& audio, const Config& config) {
  Report report;
  report.name = name;
  Timings& t = report.timings;
  const PipelineServices services = timed_services(t);

  const auto start = Clock::now();
  MeetingRun run = job_run(audio, orvane::note::markdown::ContentType::Meeting, std::nullopt, config, {});
  auto transcribed = job_step(report, "transcript note", [&] { return advance(run, services, orvane::jobs::RunStage::Transcribe); });
  if (!transcribed) die(name + ": " + transcribed.error().text());
  auto enriched = job_step(report, "enrichment", [&] { return advance(run, services, orvane::jobs::RunStage::AfterWrite); });
  if (!enriched) die(name + ": " + enriched.error().text());
  if (!run.deferred.input) die(name + ": the note took the classic road, so there is no refinement to time");
  auto refined_run = job_step(report, "speaker pass", [&] { return advance(run, services, orvane::jobs::RunStage::SpeakerPass); });
  if (!refined_run || !run.deferred.refinement) die(name + ": the speaker pass did not run");
  const SpeakerRefinement refined = *run.deferred.refinement;
  report.wall = ms(Clock::now() - start);
  if (!refined.rewritten) die(name + ": the refinement left the note as it was: " + std::string(refined.skipped.value_or("")));
  std::fprintf(stderr, "%s: wrote, enriched and refined %s\n", name.c_str(), run.written.path.c_str());
  return report;
}

double overhead(const Report& r) {
  double engine_total = 0;
  for (const auto& [_, v] : r.timings.engines) engine_total += v;
  return r.wall - engine_total;
}

void print(const Report& r) {
  const double own = overhead(r);
  fmt::print("\n== {} ==\nwall {:.0f} ms, engines {:.0f} ms, pipeline {:.0f} ms = {:.2f} % of wall (goal <= 5 %): {}\n",
             r.name, r.wall, r.wall - own, own, 100.0 * own / r.wall, own <= 0.05 * r.wall ? "met" : "MISSED");
  for (const auto& [engine, v] : r.timings.engines) fmt::print("  engine {:<28} {:>10.1f} ms\n", engine, v);
  for (const auto& [step, v] : r.steps) fmt::print("  step   {:<40} {:>8.1f} ms\n", step, v);
  for (const JobStep& s : r.job_steps)
    fmt::print("  step   {:<24} {:>10.1f} ms = {:>5.1f} % of wall, own {:>8.1f} ms\n", s.name, s.wall,
               100.0 * s.wall / r.wall, s.own);
}

// A synthetic three-hour meeting: six voices taking turns of 2 to 5 s, and the ML pass's
// view of it, with turn edges moved by up to 0.15 s, its own label names and one turn in
// forty given to the next voice; the sixth voice is heard as two, so its label stays
// unmapped.
struct LabelMapInput {
  std::vector<orvane::speakers::diarize::SpeakerSegment> enrichment;
  std::vector<orvane::speakers::diarize::SpeakerSegment> refined;
};

LabelMapInput three_hour_meeting() {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> turn(2.0, 5.0), edge(-0.15, 0.15);
  std::uniform_int_distribution<int> voice(0, 5), slip(0, 39);
  std::bernoulli_distribution split(0.5);
  LabelMapInput in;
  for (double at = 0; at < 3 * 3600.0;) {
    const double end = at + turn(rng);
    const int who = voice(rng);
    in.enrichment.push_back({"SPEAKER_" + std::to_string(who), at, end});
    const int heard = slip(rng) == 0 ? (who + 1) % 6 : who;
    const int label = heard == 5 && split(rng) ? 6 : 5 - heard;
    in.refined.push_back({"SPEAKER_" + std::to_string(label), std::max(0.0, at + edge(rng)), end + edge(rng)});
    at = end;
  }
  return in;
}

// The baseline: the same overlap scores from one sweep over the refined segments sorted
// by start, visiting only those that can overlap each enrichment segment.
std::map<std::string, std::optional<std::string>> label_map_by_sweep(
    const std::vector<orvane::speakers::diarize::SpeakerSegment>& enrichment,
    std::vector<orvane::speakers::diarize::SpeakerSegment> refined) {
  std::sort(refined.begin(), refined.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  std::vector<double> reach(refined.size());  // the latest end among the first i+1
  for (std::size_t i = 0; i < refined.size(); ++i) reach[i] = std::max(refined[i].end, i ? reach[i - 1] : refined[i].end);
  std::map<std::string, std::map<std::string, double>> score;
  for (const auto& a : enrichment) {
    for (auto i = static_cast<std::size_t>(std::upper_bound(reach.begin(), reach.end(), a.start) - reach.begin());
         i < refined.size() && refined[i].start < a.end; ++i) {
      const double overlap = std::min(a.end, refined[i].end) - std::max(a.start, refined[i].start);
      if (overlap > 0) score[a.speaker][refined[i].speaker] += overlap;
    }
  }
  std::map<std::string, std::optional<std::string>> map;
  for (const auto& [label, candidates] : score) {
    double total = 0, best_score = 0;
    const std::string* best = nullptr;
    for (const auto& [candidate, seconds] : candidates) {
      total += seconds;
      if (!best || seconds > best_score) {
        best = &candidate;
        best_score = seconds;
      }
    }
    map[label] = best && best_score * 10 >= total * 9 ? std::optional(*best) : std::nullopt;
  }
  return map;
}

template <typename F>
double best_of(int runs, F&& f) {
  double best = 0;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    f();
    const double took = ms(Clock::now() - start);
    if (i == 0 || took < best) best = took;
  }
  return best;
}

void print_label_map() {
  const LabelMapInput in = three_hour_meeting();
  std::map<std::string, std::optional<std::string>> ours, sweep;
  const double ours_ms = best_of(5, [&] { ours = refined_label_map(in.enrichment, in.refined); });
  const double sweep_ms = best_of(5, [&] { sweep = label_map_by_sweep(in.enrichment, in.refined); });
  std::size_t mapped = 0;
  for (const auto& [_, to] : ours) mapped += to.has_value();
  fmt::print("\n== refinement label map, 3 h meeting ({} + {} segments) ==\n"
             "refined_label_map {:.1f} ms, sorted sweep {:.1f} ms (baseline); {} of {} labels mapped; same map: {}\n",
             in.enrichment.size(), in.refined.size(), ours_ms, sweep_ms, mapped, ours.size(),
             ours == sweep ? "yes" : "NO");
}

}  // namespace

int main() {
  const int minutes = std::max(1, env_int("PELLUM_BENCH_MINUTES", 10));
  const fs::path dir = fs::read_symlink("/proc/self/exe").parent_path() / "pipeline-bench";
  fs::remove_all(dir / "out");  // the notes of an earlier run
  fs::create_directories(dir / "models");
  fs::create_directories(dir / "home" / "data");
  setenv("ORVANE_DATA_DIR", (dir / "home" / "data").c_str(), 1);
  setenv("ORVANE_CONFIG_PATH", (dir / "home" / "config.toml").c_str(), 1);
  setenv("ORVANE_TRACE", "0", 1);

  const char* preset_env = std::getenv("PELLUM_BENCH_WHISPER_PRESET");
  const std::string preset = preset_env ? preset_env : "base";
  const fs::path model = dir / "models" / ("ggml-" + preset + "-random.bin");
  if (!fs::exists(model))
    if (auto made = orvane::test_support::make_whisper_test_model(model, {.preset = preset, .seed = 1}); !made) die(made.error());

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

  orvane::test_support::ProviderStub stub;
  orvane::test_support::StubAnswer answer = orvane::test_support::StubAnswer::json(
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

  const Report as_wav = one_run("one-shot road, WAV recording", wav, config);
  const Report as_stems = one_run("one-shot road, native-call stems (ffmpeg mix)", calls / "call.mov", config);
  const Report as_job = job_road("job road, WAV recording", wav, config);
  fmt::print("pipeline_bench: {} min two-speaker recording, whisper preset \"{}\" (random weights)\n", minutes, preset);
  print(as_wav);
  print(as_stems);
  print(as_job);
  print_label_map();
  double worst = 0;
  for (const Report* r : {&as_wav, &as_stems, &as_job}) worst = std::max(worst, 100.0 * overhead(*r) / r->wall);
  fmt::print("\npipeline_bench: pipeline's own time, worst road {:.2f} % of wall (goal: <= 5 %)\n", worst);
  return 0;
}
