// Cost of the record readers on the main road: a job file read by every status display,
// the whole dictation history read by every history operation, and the scan of a
// hostile unknown value that the reader must pass over without building it.
#include <benchmark/benchmark.h>

#include "orvane/dictation/memory.hpp"
#include "orvane/jobs/job_record.hpp"

namespace {

const std::string& job_file() {
  static const std::string text = [] {
    orvane::jobs::ProcessingJob job;
    job.id = "20250304-091527-ab12";
    job.audio_path = "/home/ada/.orvane/recordings/20250304-091527.wav";
    job.title = "Weekly planning";
    job.state = orvane::jobs::JobState::Summarizing;
    job.stage = "Summarizing";
    job.calendar_event = orvane::calendar::CalendarEvent{};
    job.calendar_event->title = "Weekly planning";
    job.calendar_event->attendees = {"Ada", "Grace", "Edsger"};
    job.recording_health = orvane::note::markdown::RecordingHealth{0.8f, 0.4f, 0.1f, {}, std::nullopt};
    job.paused_spans = {{1000, 200}, {5000, 300}};
    return orvane::jobs::job_text(job);
  }();
  return text;
}

const std::string& full_history() {
  static const std::string text = [] {
    std::vector<orvane::dictation::dictation_memory::DictationMemoryRecord> records;
    for (int i = 0; i < 100; ++i) {
      orvane::dictation::dictation_memory::DictationMemoryRecord r;
      r.raw_text = std::string(400, 'a');
      r.cleaned_text = std::string(400, 'b');
      r.engine_id = "whisper-small";
      r.destination = "paste";
      r.vocabulary_used = {"Pellum", "Orvane"};
      records.push_back(orvane::dictation::dictation_memory::new_record(std::move(r)));
    }
    return orvane::dictation::dictation_memory::history_text(records);
  }();
  return text;
}

void BM_ReadJobFile(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(orvane::jobs::parse_job(job_file()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * job_file().size()));
}
BENCHMARK(BM_ReadJobFile);

void BM_ReadDictationHistory(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(orvane::dictation::dictation_memory::parse_history(full_history()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * full_history().size()));
}
BENCHMARK(BM_ReadDictationHistory);

void BM_SkipDeepUnknownValue(benchmark::State& state) {
  const std::size_t depth = static_cast<std::size_t>(state.range(0));
  const std::string text = R"({"processing":true,"owner_pid":7,"x":)" + std::string(depth, '[') +
                           std::string(depth, ']') + "}";
  for (auto _ : state) benchmark::DoNotOptimize(orvane::storage::pid::parse_processing_status(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SkipDeepUnknownValue)->Arg(1'000)->Arg(1'000'000);

}  // namespace
