// The known call applications: which running programs count as a call, by process
// name, bundle identifier or display name, and since which table version each is known.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::call_apps {

struct KnownCallApp {
  std::string_view process_name;
  std::string_view bundle_id;
  std::string_view display_name;
  std::uint32_t since_version;
};

std::span<const KnownCallApp> known_call_apps();

// The row that any of `name`'s forms (process name, bundle id, display name) names.
const KnownCallApp* known_call_app(std::string_view name);

// Appends the process name of every row newer than `version` that no entry of `apps`
// already names. True when anything was appended.
bool add_newer_known_apps(std::vector<std::string>& apps, std::uint32_t version);

}  // namespace orvane::call_apps
