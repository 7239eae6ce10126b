// A home of its own for a test or bench program: HOME, the data and settings paths, the
// XDG folders, the runtime folder (so the user's session bus and sound server are not
// reached) and a sound-server client file that starts no server, all inside a fresh
// folder removed at the end by the process that made it (never by a forked child).
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace orvane::test_support {

class TemporaryHome {
 public:
  // Exits the program (status 2, a line on standard error) when no folder can be made:
  // nothing may run in the real home instead. `prefix` names the folder in /tmp.
  explicit TemporaryHome(const char* prefix = "pellum-home");
  ~TemporaryHome();
  TemporaryHome(const TemporaryHome&) = delete;
  TemporaryHome& operator=(const TemporaryHome&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  pid_t owner_ = 0;
};

// Removes `root` even when parts of it were left without permissions.
void remove_tree(const std::filesystem::path& root);

}  // namespace orvane::test_support
