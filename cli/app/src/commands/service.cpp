#include "commands/service.hpp"

#include <fmt/core.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <vector>

#include "app/output.hpp"
#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/path_variables.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/cli_tree/display.hpp"
#include "orvane/storage/bounded_child.hpp"

namespace orvane::cli_app {

namespace fs = std::filesystem;
namespace bc = storage::bounded_child;

namespace {

struct Agent {
  std::string_view label;
  std::string_view description;
  std::vector<std::string_view> arguments;
  std::string_view log;
  std::string_view schedule;  // OnCalendar of its timer; empty: the watcher
};

const std::vector<Agent>& agents() {
  static const std::vector<Agent> all{
      {"dev.orvaneapp.watcher", "Pellum folder watcher", {"watch"}, "watcher.log", ""},
      {"dev.orvaneapp.weekly-summary",
       "Pellum weekly summary",
       {"automate", "weekly-summary", "--json"},
       "weekly-summary.log",
       "Sun 19:00"},
      {"dev.orvaneapp.proactive-context",
       "Pellum proactive context",
       {"automate", "proactive-context", "--json"},
       "proactive-context.log",
       "08:00"},
  };
  return all;
}

constexpr std::string_view legacy_label = "dev.orvaneapp.weekly-lint";

// systemctl answers at once; a hung one must not hold the command for ever.
constexpr std::chrono::seconds systemctl_limit{30};
constexpr std::uint64_t systemctl_stdout_budget = 64u << 10;

std::string text_of(const fs::path& path) { return base::text::to_valid_utf8(path.native()); }

// The unit that is enabled and started: the watcher's service, each digest's timer.
std::string enabled_unit(const Agent& agent) {
  return fmt::format("{}.{}", agent.label, agent.schedule.empty() ? "service" : "timer");
}
fs::path unit_file(const ServicePaths& paths, const Agent& agent) { return paths.units / enabled_unit(agent); }

// One word of a command line in a unit file: quoted, with systemd's own specifier and
// variable expansion disarmed.
std::string unit_word(std::string_view word) {
  std::string out = "\"";
  for (char c : word) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '%') out += '%';
    if (c == '$') out += '$';
    out += c;
  }
  return out + "\"";
}
// A value taken as it stands (a path after "append:", a working directory): only the
// specifiers need doubling.
std::string unit_value(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

std::optional<bc::BoundedOutput> systemctl(std::vector<std::string> arguments, std::string* spawn_error = nullptr) {
  bc::BoundedCommand command("systemctl");
  command.arg("--user");
  command.args(arguments);
  auto run = std::move(command).run(nullptr, bc::StdoutPolicy::Capture{systemctl_stdout_budget},
                                    bc::ChildLimits{4096, systemctl_limit}, false);
  if (!run) {
    if (spawn_error) *spawn_error = run.error().text();
    return std::nullopt;
  }
  return std::move(*run);
}
bool succeeded(const std::optional<bc::BoundedOutput>& run) { return run && !run->timed_out && run->exit_code() == 0; }

// Why a systemctl call that ran did not succeed, in its own words where it gave any
// ("Failed to connect to bus: No such file or directory").
std::string failure_reason(const bc::BoundedOutput& run) {
  if (run.timed_out) return fmt::format("systemctl did not answer within {} s", systemctl_limit.count());
  std::string_view said = base::text::trim_white_space(run.stderr_bytes);
  if (const auto last = said.rfind('\n'); last != std::string_view::npos) said.remove_prefix(last + 1);
  if (!said.empty()) return cli_tree::escape_controls(said);
  if (const auto code = run.exit_code()) return fmt::format("systemctl exited with status {}", *code);
  return fmt::format("systemctl ended by signal {}", run.signal().value_or(0));
}

CliResult<> remove_file(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) return std::unexpected(CliError(fmt::format("{}: {}", text_of(path), ec.message())));
  return {};
}

std::string first_line(std::string_view bytes) {
  const std::string text = base::text::to_valid_utf8(bytes);
  const auto end = text.find('\n');
  return std::string(base::text::trim_white_space(std::string_view(text).substr(0, end)));
}

CliResult<> status(const ServicePaths& paths) {
  std::string text;
  for (const auto& agent : agents()) {
    const auto run = systemctl({"is-active", enabled_unit(agent)});
    if (succeeded(run))
      text += fmt::format("  running  {}  {}\n", agent.label, first_line(run->stdout_bytes));
    else if (base::util::exists_following(unit_file(paths, agent)))
      text += fmt::format("  stopped  {}  (unit file exists, try: pellum service install)\n", agent.label);
    else
      text += fmt::format("  missing  {}\n", agent.label);
  }
  err(text);
  return {};
}

void remove_legacy(const ServicePaths& paths) {
  bool removed = false;
  for (std::string_view suffix : {"timer", "service"}) {
    const std::string unit = fmt::format("{}.{}", legacy_label, suffix);
    if (!base::util::exists_following(paths.units / unit)) continue;
    systemctl({"disable", "--now", unit});
    std::error_code ec;
    fs::remove(paths.units / unit, ec);
    removed = true;
  }
  if (removed) err("Removed legacy dev.orvaneapp.weekly-lint (replaced by weekly-summary).\n");
}

CliResult<> write_unit(const fs::path& path, std::string_view text) {
  if (auto written = base::util::write_atomic(path, text); !written)
    return std::unexpected(CliError::from_io(written.error()));
  return {};
}

CliResult<> install(const ServicePaths& paths) {
  // Every unit is made before anything is written, so a value a unit file cannot hold
  // leaves no folder, unit or stopped service behind.
  std::vector<AgentUnits> made_units;
  for (const auto& agent : agents()) {
    auto units = agent_units(agent.label, paths);
    if (!units) return std::unexpected(units.error());
    made_units.push_back(std::move(*units));
  }
  for (const auto& dir : {paths.logs, paths.units})
    if (auto made = base::util::make_dirs(dir, 0700); !made) return std::unexpected(CliError::from_io(made.error()));
  remove_legacy(paths);
  std::size_t failed = 0;
  for (std::size_t i = 0; i < agents().size(); ++i) {
    const Agent& agent = agents()[i];
    const AgentUnits* units = &made_units[i];
    const std::string unit = enabled_unit(agent);
    const bool previously = base::util::exists_following(unit_file(paths, agent)) && succeeded(systemctl({"is-active", unit}));
    if (previously) systemctl({"disable", "--now", unit});
    if (auto written = write_unit(paths.units / fmt::format("{}.service", agent.label), units->service); !written)
      return written;
    if (!units->timer.empty())
      if (auto written = write_unit(paths.units / fmt::format("{}.timer", agent.label), units->timer); !written)
        return written;
    std::string spawn_error;
    const auto reloaded = systemctl({"daemon-reload"}, &spawn_error);
    if (!reloaded && !spawn_error.empty()) return std::unexpected(CliError(spawn_error));
    const auto enabled = succeeded(reloaded) ? systemctl({"enable", "--now", unit}, &spawn_error) : reloaded;
    if (!enabled && !spawn_error.empty()) return std::unexpected(CliError(spawn_error));
    if (succeeded(enabled)) {
      err(fmt::format("  {} {}\n", previously ? "reloaded" : "installed", agent.label));
    } else {
      err(fmt::format("  FAILED {}: {}\n", agent.label, failure_reason(*enabled)));
      ++failed;
    }
  }
  // A unit that is written but not enabled never starts: that is no installation.
  if (failed != 0)
    return std::unexpected(CliError(fmt::format("{} of {} services could not be enabled; their unit files are in {}",
                                                failed, agents().size(), text_of(paths.units))));
  err(fmt::format(
      "\nAll services installed.\n  Binary: {}\n  Logs:   {}\n  Watcher auto-starts on login; weekly-summary runs "
      "Sundays 7pm;\n  proactive-context runs daily at 8am.\n",
      text_of(paths.executable), text_of(paths.logs)));
  return {};
}

CliResult<> uninstall(const ServicePaths& paths) {
  std::size_t removed = 0;
  for (const auto& agent : agents()) {
    if (!base::util::exists_following(unit_file(paths, agent))) continue;
    systemctl({"disable", "--now", enabled_unit(agent)});
    if (!agent.schedule.empty())
      if (auto gone = remove_file(paths.units / fmt::format("{}.timer", agent.label)); !gone) return gone;
    if (auto gone = remove_file(paths.units / fmt::format("{}.service", agent.label)); !gone) return gone;
    err(fmt::format("  removed {}\n", agent.label));
    ++removed;
  }
  if (removed != 0) systemctl({"daemon-reload"});
  err(removed != 0 ? fmt::format("Uninstalled {} service(s).\n", removed) : std::string("No services installed.\n"));
  return {};
}

CliResult<> restart(const ServicePaths& paths) {
  for (const auto& agent : agents()) {
    if (!base::util::exists_following(unit_file(paths, agent))) continue;
    const std::string unit = enabled_unit(agent);
    if (!succeeded(systemctl({"restart", unit}))) {
      systemctl({"disable", "--now", unit});
      systemctl({"enable", "--now", unit});
    }
    err(fmt::format("  restarted {}\n", agent.label));
  }
  return {};
}

}  // namespace

ServicePaths service_paths() {
  ServicePaths paths;
  std::error_code ec;
  paths.executable = fs::read_symlink("/proc/self/exe", ec);
  if (ec || paths.executable.empty()) paths.executable = "pellum";
  paths.home = base::home_dir();
  const auto xdg = base::path_variable("XDG_CONFIG_HOME");
  const fs::path config = xdg && xdg->is_absolute() ? *xdg : paths.home / ".config";
  paths.units = config / "systemd" / "user";
  paths.logs = base::data_dir() / "logs";
  // The services must read the same settings and library as the shell that installs
  // them: XDG_CONFIG_HOME chooses the settings file when ORVANE_CONFIG_PATH is unset.
  // Each goes as the place it names ("~/" expanded; a relative one was refused at start).
  for (const char* name : {"ORVANE_DATA_DIR", "ORVANE_CONFIG_PATH", "XDG_CONFIG_HOME"})
    if (auto place = base::path_variable(name)) paths.environment.emplace_back(name, place->native());
  return paths;
}

CliResult<AgentUnits> agent_units(std::string_view label, const ServicePaths& paths) {
  const Agent* agent = nullptr;
  for (const auto& candidate : agents())
    if (candidate.label == label) agent = &candidate;
  if (agent == nullptr) return std::unexpected(CliError(fmt::format("unknown service {}", label)));
  // A line break in a path would end the directive and start another.
  for (const auto* path : {&paths.executable, &paths.home, &paths.logs})
    if (path->native().find_first_of("\n\r") != std::string::npos)
      return std::unexpected(
          CliError(fmt::format("cannot write a unit file for a path with a line break: {}", text_of(*path))));
  for (const auto& [name, value] : paths.environment)
    if (value.find_first_of("\n\r") != std::string::npos)
      return std::unexpected(
          CliError(fmt::format("cannot write a unit file for a path with a line break: {}", text_of(fs::path(value)))));
  const std::string log = unit_value(text_of(paths.logs / agent->log));
  const std::string home = text_of(paths.home);
  std::string exec = unit_word(text_of(paths.executable));
  for (auto argument : agent->arguments) exec += " " + unit_word(argument);
  const std::string search_path = fmt::format("{}/.local/bin:/usr/local/bin:/usr/bin:/bin", home);
  AgentUnits units;
  units.service = fmt::format("[Unit]\nDescription={}\n\n[Service]\nType={}\nExecStart={}\n", agent->description,
                              agent->schedule.empty() ? "simple" : "oneshot", exec);
  if (!home.empty()) units.service += fmt::format("WorkingDirectory={}\n", unit_value(home));
  std::string environment = unit_word("HOME=" + home) + " " + unit_word("PATH=" + search_path);
  for (const auto& [name, value] : paths.environment) environment += " " + unit_word(name + "=" + value);
  units.service += fmt::format("Environment={}\nStandardOutput=append:{}\nStandardError=append:{}\n", environment,
                               log, log);
  if (agent->schedule.empty()) {
    units.service += "Restart=on-failure\nRestartSec=10\nNice=5\n\n[Install]\nWantedBy=default.target\n";
  } else {
    units.service += "Nice=10\n";
    units.timer = fmt::format(
        "[Unit]\nDescription={} schedule\n\n[Timer]\nOnCalendar={}\nPersistent=true\nUnit={}.service\n\n[Install]\n"
        "WantedBy=timers.target\n",
        agent->description, agent->schedule, agent->label);
  }
  return units;
}

CliResult<> cmd_service(std::string_view action) {
  const ServicePaths paths = service_paths();
  if (action == "status") return status(paths);
  if (action == "install") return install(paths);
  if (action == "uninstall") return uninstall(paths);
  if (action == "restart") return restart(paths);
  return std::unexpected(
      CliError(fmt::format("Unknown action: {}. Use install, uninstall, restart, or status.", action)));
}

}  // namespace orvane::cli_app
