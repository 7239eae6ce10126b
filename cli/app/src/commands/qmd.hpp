// `pellum qmd status` and `pellum qmd cleanup`: persistent `qmd` indexing is retired,
// so this only inspects the user's `qmd` registry, removes the registrations Pellum
// owns (confirmed by listing again), and reports whether the old state is gone. A
// foreign collection that cannot be inspected is kept and named. No `qmd` installed is
// no failure: the report says it is unavailable.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/knowledge/qmd_runner.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::cli_tree {

struct Qmd;
}  // namespace orvane::cli_tree

namespace orvane::cli_app {

struct QmdRegistration {
  std::string name;
  std::optional<std::string> path;  // when `qmd collection show` gave one
  bool operator==(const QmdRegistration&) const = default;
  static const json::Record<QmdRegistration>& json_record();
};

struct QmdRetirementReport {
  std::uint32_t schema_version = 2;
  bool persistence_enabled = false;
  bool cleanup_only = true;
  bool cleanup_confirmed = false;
  bool qmd_available = false;
  std::string output_dir;
  std::string policy_mirror;
  std::string target_collection;
  bool registered = false;
  bool physically_registered = false;
  bool attested = false;
  std::vector<QmdRegistration> matching_collections;
  std::vector<QmdRegistration> unsafe_registrations;  // removed by this run, in order
  std::vector<QmdRegistration> preserved_uninspectable_registrations;
  std::string config_engine;
  std::optional<std::string> config_collection;
  static const json::Record<QmdRetirementReport>& json_record();
};

CliResult<> cmd_qmd(const cli_tree::Qmd& command);

// Runs the persistence guard, then, under "qmd-policy-mirror.lock", lists the registry,
// shows each collection and removes ours: the target name, one over the meetings
// folder, one over the old policy mirror.
CliResult<QmdRetirementReport> inspect_and_retire_qmd(std::string_view target, const config::Config& config,
                                                      const knowledge::SystemQmdRunner& runner = {});

// `qmd collection remove`, then proof: `show` fails and `list` no longer names it;
// else "QMD removal could not be confirmed".
CliResult<> remove_qmd_collection(const knowledge::SystemQmdRunner& runner, const std::string& name,
                                  knowledge::QmdDeadline deadline);

// The canonical form of a path that exists, else the path as it is.
std::filesystem::path existing_canonical_path(const std::filesystem::path& path);

}  // namespace orvane::cli_app
