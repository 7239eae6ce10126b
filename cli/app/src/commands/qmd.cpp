#include "commands/qmd.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <fmt/format.h>

#include "app/output.hpp"
#include "app/settings.hpp"
#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/config/config.hpp"
#include "orvane/knowledge/provenance.hpp"
#include "orvane/knowledge/qmd_guard.hpp"
#include "orvane/knowledge/qmd_retirement.hpp"
#include "orvane/cli_tree/cli.hpp"
#include "orvane/cli_tree/display.hpp"

namespace orvane::cli_app {

namespace fs = std::filesystem;
using knowledge::QmdDeadline;
using knowledge::SystemQmdRunner;

const json::Record<QmdRegistration>& QmdRegistration::json_record() {
  using R = QmdRegistration;
  static const json::Record<R> r{"QmdRegistration",
                                 {json::required("name", &R::name), json::optional("path", &R::path)}};
  return r;
}

const json::Record<QmdRetirementReport>& QmdRetirementReport::json_record() {
  using R = QmdRetirementReport;
  static const json::Record<R> r{
      "QmdRetirementReport",
      {
          json::required("schema_version", &R::schema_version),
          json::required("persistence_enabled", &R::persistence_enabled),
          json::required("cleanup_only", &R::cleanup_only),
          json::required("cleanup_confirmed", &R::cleanup_confirmed),
          json::required("qmd_available", &R::qmd_available),
          json::required("output_dir", &R::output_dir),
          json::required("policy_mirror", &R::policy_mirror),
          json::required("target_collection", &R::target_collection),
          json::required("registered", &R::registered),
          json::required("physically_registered", &R::physically_registered),
          json::required("attested", &R::attested),
          json::required("matching_collections", &R::matching_collections),
          json::required("unsafe_registrations", &R::unsafe_registrations),
          json::required("preserved_uninspectable_registrations", &R::preserved_uninspectable_registrations),
          json::required("config_engine", &R::config_engine),
          json::optional("config_collection", &R::config_collection),
      }};
  return r;
}

namespace {

constexpr std::string_view not_confirmed = "QMD removal could not be confirmed";

std::expected<knowledge::QmdOutput, knowledge::QmdRunError> run(const SystemQmdRunner& runner,
                                                                std::vector<std::string> arguments,
                                                                QmdDeadline deadline) {
  return runner.run_until(arguments, deadline);
}

bool lists(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool names(const std::vector<QmdRegistration>& registrations, std::string_view name) {
  return std::any_of(registrations.begin(), registrations.end(), [&](const auto& r) { return r.name == name; });
}

// The two paths resolve, with every link followed, to one and the same place.
bool resolves_to(const fs::path& path, const fs::path& target) {
  std::error_code a, b;
  const fs::path left = fs::canonical(path, a);
  const fs::path right = fs::canonical(target, b);
  return !a && !b && std::equal(left.begin(), left.end(), right.begin(), right.end());
}

// Only a status answer of "not found" proves the mirror gone; anything else is presence.
bool mirror_absent(const fs::path& mirror) {
  struct stat st{};
  return ::lstat(mirror.c_str(), &st) != 0 && errno == ENOENT;
}

std::string joined_names(const std::vector<QmdRegistration>& registrations) {
  std::string text;
  for (const auto& r : registrations) text += (text.empty() ? "" : ", ") + cli_tree::escape_controls(r.name);
  return text;
}

std::string_view outcome_line(const QmdRetirementReport& report) {
  if (report.cleanup_confirmed && report.qmd_available)
    return "Legacy Pellum-owned QMD registration and mirror cleanup is confirmed.";
  if (report.cleanup_confirmed)
    return "No Pellum-owned QMD registration or policy mirror is present, and the qmd registry could not be "
           "reached. There is nothing to clean up.";
  if (report.qmd_available) return "Legacy Pellum-owned QMD cleanup could not be fully confirmed.";
  return "Legacy QMD registry cleanup could not be attested because qmd is unavailable.";
}

void print_status(const QmdRetirementReport& report, const config::Config& config) {
  err("Persistent QMD indexing is disabled; Pellum search uses a process-private live projection.\n");
  err(fmt::format("{}\n", outcome_line(report)));
  if (!report.unsafe_registrations.empty())
    err(fmt::format("Remediation removed legacy Pellum-owned registration(s): {}.\n",
                    joined_names(report.unsafe_registrations)));
  if (!report.preserved_uninspectable_registrations.empty())
    err(fmt::format("WARNING: unrelated uninspectable QMD collection(s) were preserved: {}.\n",
                    joined_names(report.preserved_uninspectable_registrations)));
  if (base::text::ascii_lower(config.search.engine) == "qmd" || config.search.qmd_collection)
    err("Legacy QMD search configuration is ignored and may be removed from config.toml.\n");
}

}  // namespace

fs::path existing_canonical_path(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  return ec ? path : canonical;
}

CliResult<> remove_qmd_collection(const SystemQmdRunner& runner, const std::string& name, QmdDeadline deadline) {
  // Its own answer proves nothing: only a failing show and a list without it do.
  (void)run(runner, {"collection", "remove", name}, deadline);
  const auto shown = run(runner, {"collection", "show", name}, deadline);
  if (!shown || shown->success) return std::unexpected(CliError(std::string(not_confirmed)));
  const auto listed = run(runner, {"collection", "list"}, deadline);
  if (!listed || !listed->success) return std::unexpected(CliError(std::string(not_confirmed)));
  const auto left = knowledge::parse_qmd_collection_list(listed->stdout_text);
  if (!left || lists(*left, name)) return std::unexpected(CliError(std::string(not_confirmed)));
  return {};
}

CliResult<QmdRetirementReport> inspect_and_retire_qmd(std::string_view target, const config::Config& config,
                                                      const SystemQmdRunner& runner) {
  if (auto made = config.ensure_dirs(); !made) return std::unexpected(CliError::from_io(made.error()));
  knowledge::QmdGuardOptions guard;
  guard.runner = runner;
  const knowledge::QmdPersistenceStatus status = knowledge::ensure_qmd_persistence_disabled_status(config, guard);
  const QmdDeadline deadline = std::chrono::steady_clock::now() + knowledge::qmd_retirement_deadline;
  const fs::path data_dir = base::data_dir();
  auto lease = knowledge::acquire_qmd_policy_lock(data_dir, deadline);
  if (!lease) return std::unexpected(CliError("QMD policy lock failed"));

  QmdRetirementReport report;
  report.target_collection = std::string(target);
  report.config_engine = config.search.engine;
  report.config_collection = config.search.qmd_collection;
  const fs::path meetings = existing_canonical_path(config.output_dir);
  const fs::path mirror = existing_canonical_path(data_dir / knowledge::qmd_mirror_name);
  report.output_dir = meetings.string();
  report.policy_mirror = mirror.string();

  const auto listed = run(runner, {"collection", "list"}, deadline);
  if (listed) {
    report.qmd_available = true;
    if (!listed->success) return std::unexpected(CliError("QMD registry could not be safely listed"));
    auto registry = knowledge::parse_qmd_collection_list(listed->stdout_text);
    if (!registry) return std::unexpected(CliError(registry.error().text()));
    std::vector<QmdRegistration> over_mirror;
    const auto remove = [&](QmdRegistration registration) -> CliResult<> {
      if (auto removed = remove_qmd_collection(runner, registration.name, deadline); !removed) return removed;
      report.unsafe_registrations.push_back(std::move(registration));
      return {};
    };
    for (const std::string& name : *registry) {
      // `qmd` would read such a name as an option: it is never handed back to it.
      if (name.starts_with('-')) {
        report.preserved_uninspectable_registrations.push_back({name, std::nullopt});
        continue;
      }
      const auto shown = run(runner, {"collection", "show", name}, deadline);
      const auto path =
          shown && shown->success ? knowledge::parse_qmd_collection_path(shown->stdout_text) : std::nullopt;
      CliResult<> removed;
      if (!path) {
        if (name == target) removed = remove({name, std::nullopt});
        else report.preserved_uninspectable_registrations.push_back({name, std::nullopt});
      } else if (knowledge::qmd_path_is_exact_policy_mirror(*path, mirror)) {
        over_mirror.push_back({name, path});
      } else if (resolves_to(*path, config.output_dir) || name == target) {
        removed = remove({name, path});
      } else if (knowledge::qmd_path_is_uninspectable(*path)) {
        report.preserved_uninspectable_registrations.push_back({name, path});
      }
      if (!removed) return std::unexpected(removed.error());
    }
    for (auto& registration : over_mirror)
      if (auto removed = remove(std::move(registration)); !removed) return std::unexpected(removed.error());
    // A collection we could not look into may still be ours under the target's name.
    if (!report.preserved_uninspectable_registrations.empty() && !names(report.unsafe_registrations, target))
      if (auto removed = remove_qmd_collection(runner, std::string(target), deadline); !removed)
        return std::unexpected(removed.error());
  } else if (listed.error().kind != knowledge::QmdRunError::Kind::execution ||
             listed.error().io_kind != IoErrorKind::NotFound) {
    return std::unexpected(CliError(listed.error().text()));
  }

  report.attested = report.qmd_available && report.preserved_uninspectable_registrations.empty();
  report.cleanup_confirmed = mirror_absent(data_dir / knowledge::qmd_mirror_name) &&
                             knowledge::qmd_persistence_ruled_out(status) &&
                             !names(report.preserved_uninspectable_registrations, target);
  return report;
}

CliResult<> cmd_qmd(const cli_tree::Qmd& command) {
  if (!knowledge::qmd_collection_name_is_valid(command.collection))
    return std::unexpected(CliError("QMD collection target is invalid"));
  auto config = load_config_strictly();
  if (!config) return std::unexpected(config.error());
  const std::string& action = command.action;
  if (action == "register") {
    auto report = inspect_and_retire_qmd(command.collection, *config);
    if (!report) return std::unexpected(report.error());
    std::string message(knowledge::qmd_disabled_message);
    if (!report->cleanup_confirmed) message = fmt::format("{}; legacy cleanup could not be fully confirmed", message);
    return std::unexpected(CliError(message));
  }
  if (action != "status" && action != "cleanup")
    return std::unexpected(
        CliError(fmt::format("Unknown qmd action: {}. Use status or cleanup.", cli_tree::escape_controls(action))));
  auto report = inspect_and_retire_qmd(command.collection, *config);
  if (!report) return std::unexpected(report.error());
  print_status(*report, *config);
  if (auto printed = out_json(json::write(*report)); !printed) return printed;
  if (action == "cleanup" && !report->cleanup_confirmed)
    return std::unexpected(
        CliError("Persistent QMD indexing is disabled, but legacy cleanup could not be fully confirmed"));
  return {};
}

}  // namespace orvane::cli_app
