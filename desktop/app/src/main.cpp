// The desktop program `pellum-app` (and `pellum-app-dev`, the development flavour, from
// this same source): start-up, then the window shell.
#include "shell_entry.hpp"
#include "started_app.hpp"

int main(int argc, char** argv) {
  auto started = orvane::desktop_app::start(argc, argv, PELLUM_APP_IDENTIFIER);
  if (!started) return started.error();
  return orvane::desktop_app::enter_shell(std::move(*started));
}
