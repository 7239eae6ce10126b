// Adopting captures whose producer died between moving them into `jobs/` and naming
// their record: without this, the recording would sit there unprocessed for ever. The
// record it kept before the move says what the recording was.
#include <sys/stat.h>

#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include <map>

#include "orvane/base/util/files.hpp"
#include "orvane/jobs/enqueue.hpp"
#include "orvane/jobs/job_files.hpp"
#include "orvane/jobs/store.hpp"

namespace orvane::jobs {

namespace fs = std::filesystem;

namespace {

bool digits(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

// "job-<17 digits>-<pid>-<counter>" and what follows its first dot after that.
std::optional<std::pair<std::string, std::string>> split_job_name(std::string_view name) {
  if (!name.starts_with("job-")) return std::nullopt;
  const auto dot = name.find('.', 4);
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view id = name.substr(0, dot);
  const std::string_view body = id.substr(4);
  const auto first = body.find('-');
  const auto second = first == std::string_view::npos ? first : body.find('-', first + 1);
  if (second == std::string_view::npos || first != 17 || !digits(body.substr(0, first)) ||
      !digits(body.substr(first + 1, second - first - 1)) || !digits(body.substr(second + 1)))
    return std::nullopt;
  return std::pair{std::string(id), std::string(name.substr(dot + 1))};
}

bool companion(const std::string& rest) {
  for (std::string_view other : {"json", "json.tmp", "cancel", "mov-pending", "live.json", "active-speakers.jsonl"})
    if (rest == other) return true;
  return false;
}

// The record its producer kept while the capture moved in: what the recording was (its
// title, kind, calendar event).
std::optional<ProcessingJob> staged_record(const std::string& id) {
  auto job = read_staged_record(id);
  if (job) return std::move(*job);
  spdlog::warn("the record kept for the capture of {} does not read ({}); it is adopted from its audio alone", id,
               job.error().text());
  return std::nullopt;
}

struct Capture {
  std::optional<fs::path> main, voice, system, mov;
  bool staged = false;  // its producer's kept record is there
  base::timefmt::Clock::time_point mtime{};

  std::optional<fs::path> audio() const {
    if (main) return main;
    if (voice) return voice;
    if (system) return system;
    return mov;
  }
};

}  // namespace

std::vector<std::string> adopt_orphaned_captures() {
  std::map<std::string, Capture> found;
  std::error_code ec;
  fs::directory_iterator it(jobs_dir(), ec);
  for (std::size_t seen = 0; !ec && it != fs::directory_iterator() && ++seen <= scan_entry_budget; it.increment(ec)) {
    struct stat st{};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    auto split = split_job_name(it->path().filename().string());
    if (!split) continue;
    if (split->second == "json.tmp") found[split->first].staged = true;
    if (companion(split->second)) continue;
    Capture& capture = found[split->first];
    const std::string& rest = split->second;
    if (rest == "voice.wav") capture.voice = it->path();
    else if (rest == "system.wav") capture.system = it->path();
    else if (rest == "mov") capture.mov = it->path();
    else capture.main = it->path();
    capture.mtime = std::max(capture.mtime, base::timefmt::Clock::time_point(std::chrono::duration_cast<base::timefmt::Clock::duration>(
                                                std::chrono::seconds(st.st_mtim.tv_sec))));
  }
  std::vector<std::string> adopted;
  for (const auto& [id, capture] : found) {
    struct stat st{};
    if (::lstat(job_path(id).c_str(), &st) == 0 || ::lstat(job_archive_path(id).c_str(), &st) == 0) continue;
    // A producer still moving files in holds the lock until its record exists.
    auto lock = JobLock::take(id, std::chrono::milliseconds(0));
    if (!lock || ::lstat(job_path(id).c_str(), &st) == 0) continue;
    // Killed before its capture moved: the capture is filed where it was recorded.
    if (!capture.audio()) {
      ::unlink(staged_job_path(id).c_str());
      continue;
    }
    ProcessingJob job;
    if (auto kept = capture.staged ? staged_record(id) : std::nullopt) {
      job = std::move(*kept);
      if (!base::util::exists_no_follow(job.audio_path)) job.audio_path = *capture.audio();
    } else {
      job.id = id;
      job.audio_path = *capture.audio();
      job.stage = std::string(*default_stage(JobState::Queued));
      job.created_at = base::timefmt::to_local(capture.mtime);
    }
    if (auto written = write_job_to(job_path(id), job); !written) {
      spdlog::warn("could not adopt the orphaned capture {}: {}", job.audio_path.string(), written.error().text());
      continue;
    }
    ::unlink(staged_job_path(id).c_str());
    spdlog::warn("adopted a capture whose job record was never written job_id={} audio={}", id,
                 job.audio_path.string());
    adopted.push_back(id);
  }
  return adopted;
}

}  // namespace orvane::jobs
