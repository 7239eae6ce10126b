// `pellum automate <KIND>`: one file-backed automation run, a Markdown digest of the last
// seven days of the library, an optional draft of a message that would deliver it, and
// a JSON run record beside them. Nothing is sent anywhere. The files are private: 0700
// folders, 0600 files through the durable writer.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/note/automation_records.hpp"
#include "orvane/search/hits.hpp"
#include "orvane/search/report_records.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::cli_tree {

struct Automate;
}  // namespace orvane::cli_tree

namespace orvane::cli_app {

// The draft for `target` ("email-markdown" or "slack-json", exactly), made from the
// artifact's path (as text) and its content.
CliResult<std::string> delivery_payload(std::string_view kind, std::string_view target,
                                        const std::filesystem::path& source_artifact, std::string_view text);

// What the digest is made of; `open_actions` only for the weekly summary.
struct AutomationInputs {
  std::vector<search::SearchHit> hits;
  search::ConsistencyReport consistency;
  std::vector<search::OpenActionItem> open_actions;
};
// The digest of a known kind.
std::string automation_digest(std::string_view kind, const AutomationInputs& inputs);

// The files of a run whose artifact is `artifact`: the record "<stem>.json", the draft
// "<stem>.delivery.json" for slack-json, else "<stem>.delivery.md".
std::filesystem::path automation_record_path(const std::filesystem::path& artifact);
std::filesystem::path automation_draft_path(const std::filesystem::path& artifact, std::string_view target);

// The whole run at `now`: reads the library, writes the files and returns the record
// written. The default artifact is "automation-runs/<%Y-%m-%d-%H%M%S>-<kind>.md" in the
// data directory.
CliResult<note::automations::AutomationRunRecord> run_automation(const cli_tree::Automate& options, const config::Config& config,
                                                                 base::timefmt::Clock::time_point now);

CliResult<> cmd_automate(const cli_tree::Automate& options, const config::Config& config);

}  // namespace orvane::cli_app
