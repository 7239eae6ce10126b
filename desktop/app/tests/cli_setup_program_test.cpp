// About › Command-line tool › Set up CLI, pressed in the release `pellum-app` as a user
// presses it, where the build puts the program and where `make install` does: the
// program finds the `pellum` it ships with, links it as ~/.local/bin/pellum, and that
// `pellum` answers and works in the desktop's library.
#include <atspi/atspi.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app_home.hpp"
#include "atspi_page.hpp"
#include "installed_tree.hpp"
#include "orvane/test_support/atspi_desktop.hpp"

namespace orvane::desktop_app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Presses the `n`th (counted round) of the nodes of process `pid` named `name` that can
// be pressed: the card's own Set up CLI and the question's carry the same name, and the
// walk gives no order a test can rely on. False while there is none.
bool press_named_round(int pid, const std::string& name, int n) {
  std::vector<AtspiAccessible*> named;
  testing::walk_accessible(pid, [&](AtspiAccessible* node) {
    gchar* own = atspi_accessible_get_name(node, nullptr);
    const bool same = own != nullptr && name == own;
    g_free(own);
    if (!same) return false;
    if (AtspiAction* action = atspi_accessible_get_action_iface(node)) {
      g_object_unref(action);
      named.push_back(static_cast<AtspiAccessible*>(g_object_ref(node)));
    }
    return false;
  });
  bool pressed = false;
  if (!named.empty())
    if (AtspiAction* action = atspi_accessible_get_action_iface(named[static_cast<std::size_t>(n) % named.size()])) {
      pressed = atspi_action_do_action(action, 0, nullptr) != FALSE;
      g_object_unref(action);
    }
  for (AtspiAccessible* node : named) g_object_unref(node);
  return pressed;
}

TEST(CliSetupProgram, SetUpCliLinksThePellumTheProgramShipsWithInEveryTree) {
  test_support::AtspiDesktop desktop;
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  for (const bool installed : {false, true}) {
    testing::AppHome home;
    std::string why;
    const testing::ProgramTree tree =
        installed ? testing::installed_tree(home, home.root() / "prefix", why) : testing::build_tree();
    ASSERT_FALSE(tree.app.empty()) << why;
    SCOPED_TRACE(tree.name);
    auto running = home.start_on_display(tree.app.c_str(), {"pellum-app"}, desktop.display());
    ASSERT_GT(running.pid, 0);
    testing::EndsWithTheTest ends{running.pid};

    // About opens the console's About card; its Set up CLI asks first, and the
    // question's own Set up CLI runs it. Pressed until the link is there: a press before
    // the menus and the card are up reaches nothing.
    const fs::path link = home.root() / ".local/bin/pellum";
    std::string words;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!fs::is_symlink(link) && std::chrono::steady_clock::now() < deadline) {
      testing::press_accessible_id(running.pid, "app-show-about");
      for (int i = 0; i < 8 && !fs::is_symlink(link); ++i) {
        std::this_thread::sleep_for(250ms);
        press_named_round(running.pid, "Set up CLI", i);
      }
      words = testing::accessible_words(running.pid);
    }
    ASSERT_TRUE(fs::is_symlink(link)) << words;
    EXPECT_EQ(fs::canonical(link), fs::canonical(tree.pellum));
    EXPECT_EQ(words.find("doesn't include a CLI binary"), std::string::npos) << words;

    // The linked pellum, run as the user's shell runs it (no variables naming a place),
    // answers and names the desktop's library.
    const std::map<std::string, std::optional<std::string>> shell = {
        {"ORVANE_DATA_DIR", std::nullopt}, {"ORVANE_CONFIG_PATH", std::nullopt}, {"ORVANE_HOME", std::nullopt}};
    const testing::Outcome version = home.run(link.c_str(), {"pellum", "--version"}, shell);
    EXPECT_EQ(version.code(), 0) << version.err;
    EXPECT_TRUE(version.out.starts_with("pellum ")) << version.out;
    const testing::Outcome paths = home.run(link.c_str(), {"pellum", "paths"}, shell);
    EXPECT_EQ(paths.code(), 0) << paths.err;
    EXPECT_NE(paths.out.find("orvane_dir: " + home.data().string() + "\n"), std::string::npos) << paths.out;

    ::kill(running.pid, SIGTERM);
    const testing::Outcome r = running.finish();
    EXPECT_EQ(r.code(), 0) << r.err;
  }
}

}  // namespace
}  // namespace orvane::desktop_app
