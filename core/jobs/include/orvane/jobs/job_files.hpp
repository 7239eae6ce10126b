// The job files: `jobs/<id>.json` for active jobs and `jobs/archive/<id>.json` for
// ended ones, in the data directory. A file that fails to read is never dropped in
// silence: loads and scans log its name and the reason (once in a process), and leave
// it where it is.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/io_error.hpp"
#include "orvane/jobs/job_record.hpp"

namespace orvane::jobs {

// A job file larger than this is refused; a scan looks at this many entries at most.
inline constexpr std::size_t job_file_budget = 16u << 20;
inline constexpr std::size_t scan_entry_budget = 100'000;

std::filesystem::path jobs_dir();
std::filesystem::path archive_dir();

enum class JobSource { Active, Archive };

struct LoadedJob {
  ProcessingJob job;
  JobSource source = JobSource::Active;
};

// The job `id`: its active file, else its archived one; none when neither reads.
std::optional<LoadedJob> load_job_with_source(std::string_view id);
std::optional<ProcessingJob> load_job(std::string_view id);

struct UnreadableJob {
  std::filesystem::path path;
  std::string reason;
};

struct JobScan {
  std::vector<ProcessingJob> jobs;
  std::vector<UnreadableJob> unreadable;
};

// The job of one record file, or why it holds none: a regular file (a link is not
// followed), UTF-8 text that parses, whose id is its file name without ".json".
std::expected<ProcessingJob, IoError> read_record(const std::filesystem::path& path);

// The record a recording's producer kept while its capture moved in (`staged_job_path`),
// or why it holds none, as `read_record` reads one: another job's id is not it.
std::expected<ProcessingJob, IoError> read_staged_record(std::string_view id);

// The record files of `dir`, by file name: regular files named `<id>.json` for a valid
// job id. A writer's staging file (a hidden name), the live transcript's manifests
// `*.live.json` and a continued call's journal `*.join.json` are not records; an entry
// with a record's name that is no regular file (a link, a FIFO, a folder) is logged.
std::vector<std::filesystem::path> scan_paths(const std::filesystem::path& dir);

// Every job in `dir` (the records of `scan_paths`), by file name. An entry with a
// record's name that is no regular file, or a file that `read_record` refuses (not
// UTF-8, does not parse, another job's id), is left in place, logged with its name and
// reason, and listed in `unreadable`, by name.
JobScan scan_jobs(const std::filesystem::path& dir);

// Writes the job's file text to `path` through a temporary sibling and a rename, so a
// reader sees the old record or the new one.
std::expected<void, IoError> write_job_to(const std::filesystem::path& path, const ProcessingJob& job);

}  // namespace orvane::jobs
