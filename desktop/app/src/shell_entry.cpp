// A build without the window shell: start-up goes as far as it can, then says so.
#include "shell_entry.hpp"

#include <cstdio>

namespace orvane::desktop_app {

int enter_shell(StartedApp&&) {
  std::fputs("pellum-app: this build has no window shell\n", stderr);
  return 101;
}

}  // namespace orvane::desktop_app
