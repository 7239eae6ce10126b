// The run record `automate` writes beside its artifact (a writer only).
#pragma once

#include <optional>
#include <string>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/timefmt.hpp"

namespace orvane::note::automations {

// Written only for a run that produced its artifact, so `status` is always
// "ok"; the two delivery members are always present, null without a delivery
// target.
struct AutomationRunRecord {
  std::string kind;
  std::string status = "ok";
  std::string output_path;
  std::optional<std::string> delivery_target;
  std::optional<std::string> delivery_payload_path;
  base::timefmt::DateTime generated_at;  // local, with its offset
};

nlohmann::ordered_json to_json(const AutomationRunRecord& record);

}  // namespace orvane::note::automations
