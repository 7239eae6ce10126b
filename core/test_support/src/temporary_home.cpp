// The temporary home shared by the test programs' main and the benches.
#include "orvane/test_support/temporary_home.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>

namespace orvane::test_support {

namespace fs = std::filesystem;

namespace {

void set(const char* name, const fs::path& value) { ::setenv(name, value.c_str(), 1); }

}  // namespace

void remove_tree(const fs::path& root) {
  std::error_code ec;
  if (fs::remove_all(root, ec) != static_cast<std::uintmax_t>(-1) && !ec) return;
  for (fs::recursive_directory_iterator it(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::error_code ignored;
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(root, ec);
}

TemporaryHome::TemporaryHome(const char* prefix) : owner_(::getpid()) {
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::fprintf(stderr, "temporary home: cannot make one in %s: %s\n", fs::temp_directory_path().c_str(),
                 std::strerror(errno));
    std::exit(2);
  }
  path_ = pattern;
  const fs::path runtime = path_ / "runtime";
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  // No sound server is started on demand: the PulseAudio fixture starts its own and
  // names it in PULSE_SERVER.
  std::ofstream(path_ / "pulse-client.conf") << "autospawn = no\n";
  set("HOME", path_);
  set("ORVANE_HOME", path_ / ".orvane");
  set("ORVANE_DATA_DIR", path_ / ".orvane");
  set("ORVANE_CONFIG_PATH", path_ / ".config" / "orvane" / "config.toml");
  set("XDG_CONFIG_HOME", path_ / ".config");
  set("XDG_DATA_HOME", path_ / ".local" / "share");
  set("XDG_CACHE_HOME", path_ / ".cache");
  set("XDG_STATE_HOME", path_ / ".local" / "state");
  // The user's session bus and sound server live in the real runtime folder; a program
  // that needs either starts its own (the D-Bus and PulseAudio fixtures).
  set("XDG_RUNTIME_DIR", runtime);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (runtime / "bus").string()).c_str(), 1);
  set("PULSE_CLIENTCONFIG", path_ / "pulse-client.conf");
}

TemporaryHome::~TemporaryHome() {
  // A forked child that returns through here leaves the home to its parent.
  if (::getpid() == owner_) remove_tree(path_);
}

}  // namespace orvane::test_support
