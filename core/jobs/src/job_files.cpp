#include "orvane/jobs/job_files.hpp"

#include <fmt/core.h>
#include <spdlog/spdlog.h>
#include "orvane/base/data_files.hpp"
#include "orvane/base/fmt_extern.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>

#include "orvane/base/paths.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/state_file.hpp"
#include "orvane/jobs/store.hpp"

namespace orvane::jobs {

namespace fs = std::filesystem;

namespace {

// How many distinct unreadable files a process names before it names every one again.
constexpr std::size_t named_budget = 10'000;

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

// `<id>.json` for an id an update can name. Not a record: a writer's staging file
// (".tmpXXXXXX.<name>", a hidden name), `<id>.live.json` (and the kept
// `<id>.undo.live.json`), the live transcript's coverage manifest moved beside the
// audio, and `<id>.join.json`, a continued call's journal: their extension is "json",
// yet they are no job records.
bool record_name(const fs::path& path) {
  const std::string name = path.filename().string();
  if (path.extension() != ".json" || name.ends_with(".live.json") || name.ends_with(".join.json")) return false;
  return valid_job_id(path.stem().string());
}

// Each file that fails to read is named once in a process: a display that lists the
// queue every second would otherwise say it every second.
void log_unreadable(const fs::path& path, const std::string& reason) {
  static std::mutex mutex;
  static std::set<std::string> named;
  {
    const std::lock_guard lock(mutex);
    if (named.size() < named_budget && !named.insert(path.string() + '\0' + reason).second) return;
  }
  spdlog::warn("job file {} could not be read: {}", path.string(), reason);
}

// An active job file that is simply not there is the usual case for an ended job.
std::optional<ProcessingJob> load_logged(const fs::path& path) {
  if (!base::util::exists_no_follow(path)) return std::nullopt;
  auto job = read_record(path);
  if (job) return std::move(*job);
  log_unreadable(path, job.error().text());
  return std::nullopt;
}

// The record files of `dir` by name, and the entries with a record's name that are no
// file to read (a link, a FIFO, a folder), with why.
struct Entries {
  std::vector<fs::path> files;
  std::vector<UnreadableJob> refused;
};

Entries scan_entries(const fs::path& dir) {
  Entries entries;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (std::size_t seen = 0; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (++seen > scan_entry_budget) {
      spdlog::warn("job scan of {} stopped after {} entries", dir.string(), scan_entry_budget);
      break;
    }
    if (!record_name(it->path())) continue;
    struct stat st{};
    if (::lstat(it->path().c_str(), &st) != 0) continue;  // gone meanwhile
    if (S_ISREG(st.st_mode))
      entries.files.push_back(it->path());
    else
      entries.refused.push_back({it->path(), "not a regular file"});
  }
  std::sort(entries.files.begin(), entries.files.end());
  std::sort(entries.refused.begin(), entries.refused.end(),
            [](const UnreadableJob& a, const UnreadableJob& b) { return a.path < b.path; });
  for (const UnreadableJob& refused : entries.refused) log_unreadable(refused.path, refused.reason);
  return entries;
}

}  // namespace

std::expected<ProcessingJob, IoError> read_record(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(IoError::last_os_error());
  if (!S_ISREG(st.st_mode)) return std::unexpected(IoError(IoErrorKind::InvalidInput, "not a regular file"));
  auto found = job_file(path).read();
  if (!found.exists) return std::unexpected(IoError::from_errno(ENOENT));
  if (!found.value) return std::unexpected(std::move(found.value.error().error));
  const std::string name = path.stem().string();
  if (found.value->id != name)
    return std::unexpected(IoError(IoErrorKind::InvalidData,
                                   fmt::format("its id {:?} is not its file name {:?}", found.value->id, name)));
  return std::move(*found.value);
}

std::expected<ProcessingJob, IoError> read_staged_record(std::string_view id) {
  const fs::path path = staged_job_path(id);
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(IoError::last_os_error());
  if (!S_ISREG(st.st_mode)) return std::unexpected(IoError(IoErrorKind::InvalidInput, "not a regular file"));
  auto found = job_file(path).read();
  if (!found.exists) return std::unexpected(IoError::from_errno(ENOENT));
  if (!found.value) return std::unexpected(std::move(found.value.error().error));
  if (found.value->id != id)
    return std::unexpected(IoError(IoErrorKind::InvalidData, fmt::format("its id {:?} is not {:?}", found.value->id, id)));
  return std::move(*found.value);
}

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

std::vector<fs::path> scan_paths(const fs::path& dir) { return scan_entries(dir).files; }

JobScan scan_jobs(const fs::path& dir) {
  Entries entries = scan_entries(dir);
  JobScan scan;
  scan.unreadable = std::move(entries.refused);
  for (const auto& path : entries.files) {
    auto job = read_record(path);
    if (job) {
      scan.jobs.push_back(std::move(*job));
    } else {
      log_unreadable(path, job.error().text());
      scan.unreadable.push_back({path, job.error().text()});
    }
  }
  std::sort(scan.unreadable.begin(), scan.unreadable.end(),
            [](const UnreadableJob& a, const UnreadableJob& b) { return a.path < b.path; });
  return scan;
}

std::expected<void, IoError> write_job_to(const fs::path& path, const ProcessingJob& job) {
  return job_file(path).save(job);
}

}  // namespace orvane::jobs
