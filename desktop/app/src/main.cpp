// The desktop program `pellum-app` (and `pellum-app-dev`, the development flavour, from
// this same source): start-up, then the window shell. The shell ends the process itself;
// a start that ends before it (a self-test, a refused option) ends as `pellum` does, so
// a thread left at work ends before the statics it reads are destroyed, or they are kept.
#include "orvane/base/util/late_threads.hpp"
#include "shell_entry.hpp"
#include "started_app.hpp"

int main(int argc, char** argv) {
  auto started = orvane::desktop_app::start(argc, argv, PELLUM_APP_IDENTIFIER);
  if (!started) return orvane::base::util::late_threads::end_program(started.error());
  return orvane::base::util::late_threads::end_program(orvane::desktop_app::enter_shell(std::move(*started)));
}
