// The real `pellum-app`, started at umask 000 in a fresh home, makes every folder it
// creates outside its data directory owner-only (the launcher's, the icon's and the
// autostart entry's among them) and leaves a folder that was already there as it was.
// Under Xvfb with a session bus.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <set>
#include <string>

#include "app_home.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::desktop_app::private_folders_program_test {
namespace {

namespace fs = std::filesystem;
using testing::AppHome;
using namespace std::chrono_literals;

// Every path below `root` but the data directory's, without following links.
std::set<fs::path> paths_outside_data(const AppHome& home) {
  std::set<fs::path> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(home.root(), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path() == home.data()) {
      it.disable_recursion_pending();
      continue;
    }
    found.insert(it->path());
  }
  return found;
}

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Started with the umask the test process hands on to the child, then put back.
AppHome::Running start_with_umask(const AppHome& home, mode_t mask,
                                  const std::map<std::string, std::optional<std::string>>& env) {
  const mode_t before = ::umask(mask);
  auto running = home.start(PELLUM_APP_BINARY, {"pellum-app"}, env);
  ::umask(before);
  return running;
}

TEST(PrivateFoldersProgram, EveryFolderMadeOutsideTheDataDirectoryIsOwnerOnlyAtUmaskZero) {
  test_support::Xvfb x;
  test_support::DbusSession session;
  AppHome home;
  // A folder the user already has keeps its mode: the program only narrows what it makes.
  const fs::path config = home.root() / ".config";
  fs::create_directories(config);
  fs::permissions(config, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  const std::map<std::string, std::optional<std::string>> env = {{"DISPLAY", x.display()},
                                                                 {"DBUS_SESSION_BUS_ADDRESS", session.address()},
                                                                 {"XDG_RUNTIME_DIR", home.runtime_dir().string()}};
  const std::set<fs::path> before = paths_outside_data(home);

  auto app = start_with_umask(home, 0, env);
  ASSERT_GT(app.pid, 0);
  const fs::path launcher = home.root() / ".local/share/applications/pellum-app.desktop";
  const fs::path icon = home.root() / ".local/share/icons/pellum-app.png";
  const fs::path autostart = config / "autostart/pellum-app.desktop";
  // The autostart entry is the set-up's, which runs once the loop and its window exist.
  const bool written = testing::wait_for(
      [&] { return fs::exists(launcher) && fs::exists(icon) && fs::exists(autostart); }, 90s);
  ::kill(app.pid, SIGTERM);
  const auto outcome = app.finish();
  ASSERT_TRUE(written) << outcome.err;
  EXPECT_EQ(outcome.code(), 0) << outcome.err;

  EXPECT_EQ(mode_of(config), 0755u) << "a folder that was there keeps its mode";
  std::set<fs::path> made;
  for (const fs::path& path : paths_outside_data(home))
    if (!before.contains(path)) made.insert(path);
  for (const fs::path& folder : {home.root() / ".local", home.root() / ".local/share",
                                 home.root() / ".local/share/applications", home.root() / ".local/share/icons",
                                 config / "autostart"})
    EXPECT_TRUE(made.contains(folder)) << folder;
  for (const fs::path& path : made) {
    const unsigned mode = mode_of(path);
    if (fs::is_directory(fs::symlink_status(path)))
      EXPECT_EQ(mode, 0700u) << path;
    else
      EXPECT_EQ(mode & 077u, 0u) << path << " is open to others: " << std::oct << mode;
  }
}

}  // namespace
}  // namespace orvane::desktop_app::private_folders_program_test
