// `pellum service`: the real binary with a fake `systemctl` first on its PATH. The fake
// records every call and keeps which units are active in a folder, as systemd would.
#include "commands/service.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "program.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::cli_app {
namespace service_test {

namespace fs = std::filesystem;
using testing::Home;
using testing::Outcome;

constexpr std::string_view watcher = "dev.orvaneapp.watcher";
constexpr std::string_view weekly = "dev.orvaneapp.weekly-summary";
constexpr std::string_view proactive = "dev.orvaneapp.proactive-context";

class ServiceCommand : public ::testing::Test {
 protected:
  ServiceCommand() {
    fs::create_directories(state());
    // `--user VERB [--now] UNIT`; FAIL_ENABLE names a unit whose enabling fails.
    orvane::test_support::write_script(bin() / "systemctl", R"(
echo "$*" >> ")" + calls().string() + R"("
state=")" + state().string() + R"("
[ "$1" = --user ] || exit 9
shift
case "$1" in
  is-active) if [ -e "$state/$2" ]; then echo active; exit 0; fi; echo inactive; exit 3 ;;
  enable) if [ "$3" = "$FAIL_ENABLE" ]; then echo "Failed to enable unit: Unit file $3 does not exist." >&2; exit 1; fi
          touch "$state/$3" ;;
  disable) rm -f "$state/$3" ;;
  restart) [ -e "$state/$2" ] || exit 5 ;;
  daemon-reload) ;;
  *) exit 2 ;;
esac
exit 0)");
  }

  fs::path bin() const { return home.root() / "bin"; }
  fs::path state() const { return home.root() / "systemd-state"; }
  fs::path calls() const { return home.root() / "calls"; }
  fs::path units() const { return home.root() / ".config" / "systemd" / "user"; }

  Outcome run(const std::vector<std::string>& args, std::map<std::string, std::string> extra = {}) {
    std::map<std::string, std::string> env{{"SPDLOG_LEVEL", "off"},
                                           {"PATH", bin().string() + ":/usr/bin:/bin"},
                                           {"XDG_CONFIG_HOME", (home.root() / ".config").string()}};
    for (auto& [name, value] : extra) env[name] = value;
    return home.run(args, env);
  }
  // The calls made since the last look, one per line.
  std::string take_calls() {
    const std::string text = orvane::test_support::read_text(calls());
    fs::remove(calls());
    return text;
  }

  Home home;
};

TEST_F(ServiceCommand, InstallTwiceThenStatusRestartAndUninstall) {
  const Outcome status = run({"service", "status"});
  ASSERT_EQ(status.code(), 0) << status.err;
  EXPECT_EQ(status.err, fmt::format("  missing  {}\n  missing  {}\n  missing  {}\n", watcher, weekly, proactive));
  take_calls();

  const Outcome first = run({"service", "install"});
  ASSERT_EQ(first.code(), 0) << first.err;
  const std::string tail =
      "\nAll services installed.\n  Binary: " + std::string(PELLUM_BINARY) +
      "\n  Logs:   " + (home.data() / "logs").string() +
      "\n  Watcher auto-starts on login; weekly-summary runs Sundays 7pm;\n  proactive-context runs "
      "daily at 8am.\n";
  EXPECT_EQ(first.err,
            fmt::format("  installed {}\n  installed {}\n  installed {}\n", watcher, weekly, proactive) + tail);
  EXPECT_EQ(take_calls(), fmt::format("--user daemon-reload\n--user enable --now {}.service\n"
                                      "--user daemon-reload\n--user enable --now {}.timer\n"
                                      "--user daemon-reload\n--user enable --now {}.timer\n",
                                      watcher, weekly, proactive));
  for (auto name :
       {fmt::format("{}.service", watcher), fmt::format("{}.service", weekly), fmt::format("{}.timer", weekly),
        fmt::format("{}.service", proactive), fmt::format("{}.timer", proactive)})
    EXPECT_EQ(orvane::test_support::mode_of(units() / name), 0600u) << name;
  EXPECT_EQ(orvane::test_support::mode_of(home.data() / "logs"), 0700u);

  const Outcome second = run({"service", "install"});
  ASSERT_EQ(second.code(), 0) << second.err;
  EXPECT_EQ(second.err,
            fmt::format("  reloaded {}\n  reloaded {}\n  reloaded {}\n", watcher, weekly, proactive) + tail);
  EXPECT_EQ(take_calls(),
            fmt::format("--user is-active {0}.service\n--user disable --now {0}.service\n--user daemon-reload\n"
                        "--user enable --now {0}.service\n"
                        "--user is-active {1}.timer\n--user disable --now {1}.timer\n--user daemon-reload\n"
                        "--user enable --now {1}.timer\n"
                        "--user is-active {2}.timer\n--user disable --now {2}.timer\n--user daemon-reload\n"
                        "--user enable --now {2}.timer\n",
                        watcher, weekly, proactive));

  fs::remove(state() / fmt::format("{}.timer", proactive));  // stopped behind our back
  const Outcome listed = run({"service", "status"});
  EXPECT_EQ(listed.err, fmt::format("  running  {}  active\n  running  {}  active\n  stopped  {}  (unit file exists, "
                                    "try: pellum service install)\n",
                                    watcher, weekly, proactive));
  take_calls();

  const Outcome restarted = run({"service", "restart"});
  ASSERT_EQ(restarted.code(), 0) << restarted.err;
  EXPECT_EQ(restarted.err, fmt::format("  restarted {}\n  restarted {}\n  restarted {}\n", watcher, weekly, proactive));
  // The stopped one is brought back by disabling and enabling it.
  EXPECT_EQ(take_calls(), fmt::format("--user restart {0}.service\n--user restart {1}.timer\n--user restart {2}.timer\n"
                                      "--user disable --now {2}.timer\n--user enable --now {2}.timer\n",
                                      watcher, weekly, proactive));

  const Outcome removed = run({"service", "uninstall"});
  ASSERT_EQ(removed.code(), 0) << removed.err;
  EXPECT_EQ(removed.err, fmt::format("  removed {}\n  removed {}\n  removed {}\nUninstalled 3 service(s).\n", watcher,
                                     weekly, proactive));
  EXPECT_TRUE(fs::is_empty(units()));
  const Outcome again = run({"service", "uninstall"});
  EXPECT_EQ(again.err, "No services installed.\n");
}

TEST_F(ServiceCommand, UnitFilesSayWhatToRunAndWhen) {
  ASSERT_EQ(run({"service", "install"}).code(), 0);
  const std::string root = home.root().string();
  const std::string logs = (home.data() / "logs").string();
  // The installing shell's library and settings go with the services.
  const std::string env = "Environment=\"HOME=" + root + "\" \"PATH=" + root +
                          "/.local/bin:/usr/local/bin:/usr/bin:/bin\" \"ORVANE_DATA_DIR=" + home.data().string() +
                          "\" \"ORVANE_CONFIG_PATH=" + home.config().string() + "\" \"XDG_CONFIG_HOME=" + root +
                          "/.config\"\n";
  EXPECT_EQ(orvane::test_support::read_text(units() / "dev.orvaneapp.watcher.service"),
            "[Unit]\nDescription=Pellum folder watcher\n\n[Service]\nType=simple\nExecStart=\"" +
                std::string(PELLUM_BINARY) + "\" \"watch\"\nWorkingDirectory=" + root + "\n" + env +
                "StandardOutput=append:" + logs + "/watcher.log\nStandardError=append:" + logs +
                "/watcher.log\nRestart=on-failure\nRestartSec=10\nNice=5\n\n[Install]\nWantedBy=default.target\n");
  EXPECT_EQ(orvane::test_support::read_text(units() / "dev.orvaneapp.weekly-summary.service"),
            "[Unit]\nDescription=Pellum weekly summary\n\n[Service]\nType=oneshot\nExecStart=\"" +
                std::string(PELLUM_BINARY) + "\" \"automate\" \"weekly-summary\" \"--json\"\nWorkingDirectory=" + root +
                "\n" + env + "StandardOutput=append:" + logs + "/weekly-summary.log\nStandardError=append:" + logs +
                "/weekly-summary.log\nNice=10\n");
  EXPECT_EQ(orvane::test_support::read_text(units() / "dev.orvaneapp.weekly-summary.timer"),
            "[Unit]\nDescription=Pellum weekly summary schedule\n\n[Timer]\nOnCalendar=Sun 19:00\nPersistent=true\n"
            "Unit=dev.orvaneapp.weekly-summary.service\n\n[Install]\nWantedBy=timers.target\n");
  EXPECT_NE(orvane::test_support::read_text(units() / "dev.orvaneapp.proactive-context.timer").find("OnCalendar=08:00\n"),
            std::string::npos);
}

// The watcher reads the settings file and library `pellum paths` names in the shell
// that installed it: the unit's environment, and its working folder, give the same. A
// relative variable is refused before anything is installed, as by every command.
TEST_F(ServiceCommand, ServicesReadTheSettingsTheInstallingShellReads) {
  const fs::path shell_dir = home.root() / "work";
  fs::create_directories(shell_dir);
  // Each settings file names a meetings folder of its own, which `paths` prints.
  const struct {
    std::string what;
    std::map<std::string, std::string> env;
    fs::path settings;
    fs::path units;
  } cases[] = {
      {"settings chosen by XDG_CONFIG_HOME",
       {{"ORVANE_CONFIG_PATH", ""}, {"XDG_CONFIG_HOME", (home.root() / "xdg").string()}},
       home.root() / "xdg" / "orvane" / "config.toml", home.root() / "xdg" / "systemd" / "user"},
      {"a settings path in the home", {{"ORVANE_CONFIG_PATH", "~/mine/config.toml"}},
       home.root() / "mine" / "config.toml", units()},
      {"an XDG_CONFIG_HOME in the home",
       {{"ORVANE_CONFIG_PATH", ""}, {"XDG_CONFIG_HOME", "~/cfg"}},
       home.root() / "cfg" / "orvane" / "config.toml", home.root() / "cfg" / "systemd" / "user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path meetings = c.settings.parent_path() / "meetings";
    fs::create_directories(c.settings.parent_path());
    orvane::test_support::write_text(c.settings, "output_dir = \"" + meetings.string() + "\"\n");
    home.run_in(shell_dir);
    ASSERT_EQ(run({"service", "install"}, c.env).code(), 0);
    const Outcome shell = run({"paths"}, c.env);
    ASSERT_EQ(shell.code(), 0) << shell.err;
    const auto library = [](const std::string& out) { return out.substr(out.find("orvane_dir: ")); };
    ASSERT_EQ(library(shell.out), "orvane_dir: " + home.data().string() + "\noutput_dir: " + meetings.string() + "\n");

    // The service: its Environment= words, nothing else of the shell's, in its folder.
    const std::string unit = orvane::test_support::read_text(c.units / "dev.orvaneapp.watcher.service");
    std::map<std::string, std::string> service_env{
        {"ORVANE_DATA_DIR", ""}, {"ORVANE_CONFIG_PATH", ""}, {"XDG_CONFIG_HOME", ""}};
    const auto line = unit.find("Environment=");
    ASSERT_NE(line, std::string::npos) << unit;
    std::string words = unit.substr(line + 12, unit.find('\n', line) - line - 12);
    for (std::size_t at = 0; (at = words.find('"', at)) != std::string::npos;) {
      const auto end = words.find('"', at + 1);
      const std::string word = words.substr(at + 1, end - at - 1);
      service_env[word.substr(0, word.find('='))] = word.substr(word.find('=') + 1);
      at = end + 1;
    }
    for (const auto& [name, value] : service_env) EXPECT_FALSE(value.starts_with("~")) << name << " " << unit;
    home.run_in(home.root());
    const Outcome service = home.run({"paths"}, service_env);
    ASSERT_EQ(service.code(), 0) << service.err;
    EXPECT_EQ(library(service.out), library(shell.out));
  }
  fs::remove_all(units());
  for (const std::string name : {"ORVANE_CONFIG_PATH", "XDG_CONFIG_HOME"}) {
    home.run_in(shell_dir);
    std::map<std::string, std::string> env{{"ORVANE_CONFIG_PATH", ""}};
    env[name] = "mine";
    const Outcome refused = run({"service", "install"}, env);
    EXPECT_EQ(refused.code(), 1) << name;
    EXPECT_TRUE(refused.err.starts_with("Error: " + name + " \"mine\" is a relative path")) << refused.err;
    EXPECT_FALSE(fs::exists(units())) << name;
  }
  home.run_in(std::nullopt);
}

TEST(ServiceUnits, QuotesWordsAndRefusesLineBreaks) {
  ServicePaths paths{"/opt/my apps/pel\"lum%$x", "/home/a b", "/home/a b/.config/systemd/user", "/d/100%/logs"};
  const auto units = agent_units("dev.orvaneapp.watcher", paths);
  ASSERT_TRUE(units) << units.error().message();
  EXPECT_NE(units->service.find("ExecStart=\"/opt/my apps/pel\\\"lum%%$$x\" \"watch\"\n"), std::string::npos)
      << units->service;
  EXPECT_NE(units->service.find("StandardOutput=append:/d/100%%/logs/watcher.log\n"), std::string::npos);
  EXPECT_NE(units->service.find("WorkingDirectory=/home/a b\n"), std::string::npos);
  paths.home = "/home/a\nExecStartPre=/bin/evil";
  EXPECT_FALSE(agent_units("dev.orvaneapp.watcher", paths));
}

// A carried variable with a line break would start a directive of its own: nothing is
// written and no folder is made for it.
TEST_F(ServiceCommand, ALineBreakInACarriedVariableWritesNothing) {
  const std::string xdg = (home.root() / "x\nExecStartPre=/bin/evil").string();
  const Outcome installed = run({"service", "install"}, {{"XDG_CONFIG_HOME", xdg}});
  EXPECT_EQ(installed.code(), 1);
  EXPECT_EQ(installed.err, "Error: cannot write a unit file for a path with a line break: " + xdg + "\n");
  EXPECT_FALSE(fs::exists(xdg));
  EXPECT_FALSE(fs::exists(home.data() / "logs"));
  EXPECT_FALSE(fs::exists(calls()));
}

TEST_F(ServiceCommand, LegacyUnitsGoAndAFailedEnableIsReported) {
  fs::create_directories(units());
  orvane::test_support::write_text(units() / "dev.orvaneapp.weekly-lint.timer", "[Timer]\n");
  orvane::test_support::write_text(units() / "dev.orvaneapp.weekly-lint.service", "[Service]\n");
  const Outcome installed = run({"service", "install"}, {{"FAIL_ENABLE", fmt::format("{}.timer", weekly)}});
  // One unit not enabled is a failed install, with systemctl's own reason.
  EXPECT_EQ(installed.code(), 1) << installed.err;
  EXPECT_EQ(installed.err,
            fmt::format("Removed legacy dev.orvaneapp.weekly-lint (replaced by weekly-summary).\n  installed {}\n  FAILED "
                        "{}: Failed to enable unit: Unit file {}.timer does not exist.\n  installed {}\nError: 1 of 3 "
                        "services could not be enabled; their unit files are in {}\n",
                        watcher, weekly, weekly, proactive, units().string()));
  EXPECT_TRUE(
      take_calls().starts_with("--user disable --now dev.orvaneapp.weekly-lint.timer\n--user disable --now "
                               "dev.orvaneapp.weekly-lint.service\n"));
  EXPECT_FALSE(fs::exists(units() / "dev.orvaneapp.weekly-lint.timer"));
  EXPECT_FALSE(fs::exists(units() / "dev.orvaneapp.weekly-lint.service"));

  // Only the watcher installed: one restarted line.
  for (auto unit : {weekly, proactive}) {
    fs::remove(units() / fmt::format("{}.timer", unit));
    fs::remove(units() / fmt::format("{}.service", unit));
  }
  EXPECT_EQ(run({"service", "restart"}).err, fmt::format("  restarted {}\n", watcher));
}

// No user bus (a shell over ssh, a container): every unit fails, each says why, and
// nothing claims the services run.
TEST_F(ServiceCommand, WithoutAUserBusEveryUnitFailsWithItsReason) {
  orvane::test_support::write_script(bin() / "systemctl", R"(
[ "$2" = is-active ] && exit 3
echo "Failed to connect to bus: No such file or directory" >&2
exit 1)");
  const Outcome installed = run({"service", "install"});
  EXPECT_EQ(installed.code(), 1);
  for (auto unit : {watcher, weekly, proactive})
    EXPECT_NE(installed.err.find(fmt::format("  FAILED {}: Failed to connect to bus: No such file or directory\n", unit)),
              std::string::npos)
        << installed.err;
  EXPECT_EQ(installed.err.find("All services installed"), std::string::npos) << installed.err;
  EXPECT_NE(installed.err.find("Error: 3 of 3 services could not be enabled"), std::string::npos) << installed.err;
}

TEST_F(ServiceCommand, WithoutSystemctlInstallFailsAndActionsAreExact) {
  fs::remove(bin() / "systemctl");
  const Outcome installed = run({"service", "install"}, {{"PATH", bin().string()}});
  EXPECT_EQ(installed.code(), 1);
  EXPECT_EQ(installed.err.find("installed dev"), std::string::npos) << installed.err;
  const Outcome capital = run({"service", "Status"});
  EXPECT_NE(capital.code(), 0);
  EXPECT_EQ(cmd_service("Status").error().message(),
            "Unknown action: Status. Use install, uninstall, restart, or status.");
}

}  // namespace service_test
}  // namespace orvane::cli_app
