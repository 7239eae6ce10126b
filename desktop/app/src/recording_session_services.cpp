#include "recording_session_services.hpp"

#include <unistd.h>

#include "orvane/desktop/startup.hpp"

namespace orvane::desktop_app {

namespace fs = std::filesystem;

namespace {

// `sysrec` beside the program, or in its `bin` folder as the bundle carries it; none
// when neither is an executable file.
fs::path recorder_helper() {
  const auto exe = current_exe();
  if (!exe) return {};
  for (const fs::path candidate : {exe->parent_path() / "sysrec", exe->parent_path() / "bin" / "sysrec"}) {
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

}  // namespace

desktop::commands::RecordingSessionServices recording_session_services(const RowServices& services) {
  desktop::commands::RecordingSessionServices session;
  session.state = services.app.managed.state;
  session.notify = services.setup.notify;
  session.development_build = desktop::startup::development_build(services.app.identifier);
  session.recorder_helper = recorder_helper();
  return session;
}

}  // namespace orvane::desktop_app
