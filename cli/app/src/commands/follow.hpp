// Following a capture from another terminal: `status`, `jobs`, `stop` and `note`. None
// of them owns the capture; they meet its owner only through the data directory's files.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/error.hpp"
#include "orvane/base/json/nlohmann.hpp"

namespace orvane::config {
struct Config;
}
namespace orvane::jobs {
struct ProcessingJob;
}

namespace orvane::cli_app {

CliResult<> cmd_status();
CliResult<> cmd_jobs(bool all, bool json, std::size_t limit);
CliResult<> cmd_note(const std::string& text, const std::optional<std::filesystem::path>& meeting,
                     const config::Config& config);

struct StopWaits {
  std::chrono::milliseconds recording{120'000};
  std::chrono::milliseconds live{30'000};
};
CliResult<> cmd_stop(const StopWaits& waits = {});

// The restricted views: what a status or a job shows under the assistant policy.
std::optional<std::string> restricted_stage_label(std::string_view stage);
bool canonical_job_id(std::string_view id);
nlohmann::ordered_json restricted_job_entry(const jobs::ProcessingJob& job, std::size_t position);

}  // namespace orvane::cli_app
