// `pellum health`: the readiness checks of this machine, as marked lines a person reads
// on standard error or as a JSON document a script reads on standard output. The exit
// status does not depend on the checks.
#pragma once

#include <string>
#include <vector>

#include "app/error.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/health/checks.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::cli_app {

// Each item's mark, label and detail, then the summary line.
std::string health_text(const std::vector<health::HealthItem>& items);
// The whole `--json` document: the envelope, with the engine, effective engine and reason
// copied from `data` to the top level, every object's keys sorted.
nlohmann::ordered_json health_document(const std::vector<health::HealthItem>& items, const config::Config& config,
                                       base::timefmt::Clock::time_point generated_at);

CliResult<> cmd_health(bool json, const config::Config& config);

}  // namespace orvane::cli_app
