// Fetching one model file for `setup` through transcribe's downloader (model_download.hpp):
// where it comes from and goes, its progress on standard error, and its failures in
// the command's own words.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/error.hpp"
#include "app/progress_line.hpp"
#include "orvane/transcribe/model_download.hpp"

namespace orvane::cli_app {

using transcribe::speech_models::DownloadLimits;

// A download's bytes on the shown line, on a terminal; off one, no reports (the
// command's own "Downloading ..." line says what happens). `shown` outlives the download.
transcribe::speech_models::Progress download_progress(StderrProgress& shown);

// The models folder's lock in the command's words.
CliResult<transcribe::speech_models::ModelsLock> lock_models(const std::filesystem::path& models_dir);

// `file_name` into the locked folder; `sha1` (lower-case hex), when given, must match
// the whole body before the file takes its name.
CliResult<> download_model_file(const transcribe::speech_models::ModelsLock& lock, const std::string& url,
                                const std::string& file_name, const std::optional<std::string>& sha1 = std::nullopt,
                                const DownloadLimits& limits = {});

// A download's failure in the command's words.
CliError download_failure(const transcribe::speech_models::DownloadError& error);

// Lower-case hex SHA-1 of a file's bytes.
CliResult<std::string> file_sha1(const std::filesystem::path& path);

}  // namespace orvane::cli_app
