// What the tray and `pellum status` pay on every poll: the queue's listing and its
// display order over 10,000 archived and 20 active jobs, beside the floor of reading
// and parsing the same files once, measured in one run.
#include <stdlib.h>
#include <unistd.h>

#include <fmt/core.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "best_time.hpp"
#include "orvane/jobs/job_files.hpp"
#include "orvane/jobs/queue.hpp"
#include "orvane/jobs/store.hpp"

namespace {

namespace fs = std::filesystem;
using orvane::jobs::JobState;
using orvane::jobs::ProcessingJob;

using orvane::bench::best_ms;

void fill(const fs::path& data) {
  for (int i = 0; i < 10'020; ++i) {
    ProcessingJob job;
    job.id = fmt::format("job-20250304101500{:03}-1-{}", i % 1000, i);
    job.created_at = {2025, 3, 4, 10, i % 60, i % 60, 0, 0};
    job.audio_path = data / "jobs" / (job.id + ".wav");
    job.title = fmt::format("Meeting {}", i);
    const bool active = i >= 10'000;
    job.state = active ? JobState::Queued : JobState::Complete;
    job.finished_at = job.created_at;
    auto written = orvane::jobs::write_job_to(active ? orvane::jobs::job_path(job.id)
                                                     : orvane::jobs::job_archive_path(job.id),
                                              job);
    if (!written) throw std::runtime_error(written.error().text());
  }
}

}  // namespace

int main() {
  char pattern[] = "/tmp/pellum-jobs-bench-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  ::setenv("ORVANE_DATA_DIR", (root / "data").c_str(), 1);
  fill(root / "data");
  orvane::jobs::ensure_archive_initialized();

  const int runs = 5;
  const double floor = best_ms(runs, [] {
    auto archived = orvane::jobs::scan_jobs(orvane::jobs::archive_dir());
    auto active = orvane::jobs::scan_jobs(orvane::jobs::jobs_dir());
    if (archived.jobs.size() + active.jobs.size() != 10'020) throw std::runtime_error("bad fixture");
  });
  const double display = best_ms(runs, [] { (void)orvane::jobs::display_jobs(10, true); });
  const double list = best_ms(runs, [] { (void)orvane::jobs::list_jobs(); });

  fmt::print("read and parse 10,020 records once: {:.1f} ms\n", floor);
  fmt::print("display_jobs(10, archived):         {:.1f} ms\n", display);
  fmt::print("list_jobs (20 active):              {:.2f} ms\n", list);
  fs::remove_all(root);
  fmt::print("jobs_bench: display_jobs / read-and-parse = {:.2f} (goal: <= 1.5)\n", display / floor);
  return 0;
}
