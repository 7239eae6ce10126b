// Where WebKit keeps what the pages store (local storage: the libreta's draft, the
// zoom, the theme) and its caches: inside the data directory, owner-only, instead of
// WebKit's default folders under ~/.local/share and ~/.cache, which the umask leaves
// readable by everyone.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace orvane::desktop_shell {

struct WebStorage {
  std::filesystem::path data;   // <data dir>/webkit/data
  std::filesystem::path cache;  // <data dir>/webkit/cache
};

// Makes both folders (0700 whatever the umask). The first time, moves `legacy_data`
// (WebKit's default data folder of an earlier version, when it exists) into place, so
// stored drafts are kept. Then makes everything below owner-only (folders 0700, files
// without group or other bits), never following a link.
std::expected<WebStorage, std::string> prepare_web_storage(const std::filesystem::path& data_dir,
                                                           const std::optional<std::filesystem::path>& legacy_data);

}  // namespace orvane::desktop_shell
