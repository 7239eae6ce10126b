// The re-summarization status and the abandoned-capture pointer.
#include "orvane/desktop_main/desktop_lookups.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "orvane/base/data_paths.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"

namespace orvane::desktop_main::commands {

nlohmann::json resummarize_status(const desktop_state::AppState& state) {
  const std::optional<std::string> path = state.resummarize_status->get();
  return {{"running", path.has_value()},
          {"path", path ? nlohmann::json(base::text::to_valid_utf8(*path)) : nlohmann::json(nullptr)}};
}

std::optional<std::filesystem::path> read_abandoned_capture_pointer(const std::filesystem::path& pointer) {
  // A path is short; anything larger is no pointer we wrote.
  auto text = base::util::read_file(pointer, 64 * 1024);
  if (!text) return std::nullopt;
  // Relative to the data directory when the capture was filed in it (a copied home's
  // pointer names the copy's capture), else absolute.
  const std::filesystem::path capture =
      base::data_resolved(std::filesystem::path(std::string(base::text::trim_white_space(*text))));
  struct stat st{};
  // lstat: a link to a recording is not the recording, and is never followed.
  if (!capture.empty() && ::lstat(capture.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return capture;
  (void)::unlink(pointer.c_str());
  return std::nullopt;
}

}  // namespace orvane::desktop_main::commands
