// Where a command may put what it was asked to write (`export -o`, `automate -o`, a
// research run's folder, a backup folder): never over what the user made. A target is
// judged as the file system sees it: `..` and links resolved, and each folder on the
// way known by its device and inode, so a folder reached under another spelling (a
// link, a case-insensitive file system) is the same folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orvane::note::output_target {

// A file the command writes, or a folder it writes files of its own naming into.
enum class Kind { File, Folder };

struct Places {
  std::filesystem::path meetings;  // the meetings folder (`output_dir`)
  std::filesystem::path data;      // the data directory
};

// Why `target` may not be written, as a sentence naming it and the place; none when it
// may. A file is refused when it exists inside the meetings folder (a note, its audio,
// its sidecars) or inside the data directory, and when it is one of those two folders;
// a folder when it is one of them. Another existing file is the user's to replace.
std::optional<std::string> refusal(const std::filesystem::path& target, Kind kind, const Places& places);

}  // namespace orvane::note::output_target
