#include "orvane/jobs/job_files.hpp"

#include <spdlog/spdlog.h>
#include "orvane/base/data_files.hpp"
#include "orvane/base/fmt_extern.hpp"

#include <algorithm>
#include <cerrno>

#include "orvane/base/paths.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/state_file.hpp"

namespace orvane::jobs {

namespace fs = std::filesystem;

namespace {

std::expected<ProcessingJob, IoError> parse_job_file(std::string_view text) {
  if (!base::text::valid_utf8(text)) return std::unexpected(IoError(IoErrorKind::InvalidData, "stream did not contain valid UTF-8"));
  auto job = parse_job(text);
  if (!job) return std::unexpected(IoError(IoErrorKind::InvalidData, job.error().text()));
  return std::move(*job);
}

// A job file read and written by the state-file kit. One that fails to read is left
// where it is, for loads and scans to name; the job's lock, not the kit's, guards
// every read-modify-write, since a record moves between `jobs/` and the archive.
base::util::StateFile<ProcessingJob> job_file(const fs::path& path) {
  // Job records name recordings and titles: their folders are the owner's alone.
  const base::util::StateRules rules{.budget = job_file_budget,
                               .unreadable = base::util::OnFailure::refuse,
                               .invalid = base::util::OnFailure::refuse,
                               .locked = false,
                               .folder = base::util::MakeFolder::owner_only};
  return base::util::StateFile<ProcessingJob>(path, rules, &parse_job_file, &job_text);
}

// A job from one file, or the reason it gives none.
std::expected<ProcessingJob, std::string> read_job_file(const fs::path& path) {
  auto found = job_file(path).read();
  if (!found.exists) return std::unexpected(IoError::from_errno(ENOENT).text());
  if (!found.value) return std::unexpected(found.value.error().error.text());
  return std::move(*found.value);
}

// `<id>.live.json` (and the kept `<id>.undo.live.json`) is the live transcript's coverage
// manifest moved beside the audio: its extension is "json", yet it is no job record.
bool record_name(const fs::path& path) {
  return path.extension() == ".json" && !path.filename().string().ends_with(".live.json");
}

void log_unreadable(const fs::path& path, const std::string& reason) {
  spdlog::warn("job file {} could not be read: {}", path.string(), reason);
}

// An active job file that is simply not there is the usual case for an ended job.
std::optional<ProcessingJob> load_logged(const fs::path& path) {
  if (!base::util::exists_no_follow(path)) return std::nullopt;
  auto job = read_job_file(path);
  if (job) return std::move(*job);
  log_unreadable(path, job.error());
  return std::nullopt;
}

}  // namespace

fs::path jobs_dir() { return base::data_dir() / base::data_files::jobs; }

fs::path archive_dir() { return jobs_dir() / "archive"; }

std::optional<LoadedJob> load_job_with_source(std::string_view id) {
  const std::string name = std::string(id) + ".json";
  if (auto job = load_logged(jobs_dir() / name)) return LoadedJob{std::move(*job), JobSource::Active};
  if (auto job = load_logged(archive_dir() / name)) return LoadedJob{std::move(*job), JobSource::Archive};
  return std::nullopt;
}

std::optional<ProcessingJob> load_job(std::string_view id) {
  auto loaded = load_job_with_source(id);
  if (!loaded) return std::nullopt;
  return std::move(loaded->job);
}

std::vector<fs::path> scan_paths(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (std::size_t seen = 0; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (++seen > scan_entry_budget) {
      spdlog::warn("job scan of {} stopped after {} entries", dir.string(), scan_entry_budget);
      break;
    }
    if (record_name(it->path())) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

JobScan scan_jobs(const fs::path& dir) {
  const std::vector<fs::path> files = scan_paths(dir);
  JobScan scan;
  for (const auto& path : files) {
    auto job = read_job_file(path);
    if (job) {
      scan.jobs.push_back(std::move(*job));
    } else {
      log_unreadable(path, job.error());
      scan.unreadable.push_back({path, std::move(job.error())});
    }
  }
  return scan;
}

std::expected<void, IoError> write_job_to(const fs::path& path, const ProcessingJob& job) {
  return job_file(path).save(job);
}

}  // namespace orvane::jobs
