// Where a command may put what it was asked to write (`export -o`, `automate -o`, a
// research run's folder, a backup folder): never over what the user made, and never
// into a place Pellum owns. A target is judged as the file system sees it: `..` and
// links resolved, and each folder on the way known by its device and inode, so a
// folder reached under another spelling (a link, a case-insensitive file system) is the
// same folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvane::note::output_target {

// A file the command writes, or a folder it writes files of its own naming into.
enum class Kind { File, Folder };

// A place Pellum owns: a folder it keeps (the meetings folder, the data directory, a
// folder the settings have it write into) or a file it writes (a dictation file).
struct Place {
  std::filesystem::path path;
  std::string name;     // "your meetings folder", as a sentence names it
  bool notes = false;   // a folder of notes: a Markdown file in it is "a note"
  bool file = false;    // a file, not a folder
};

using Places = std::vector<Place>;

// Why `target` may not be written, as a sentence naming it and the place; none when it
// may. Refused: a place itself, and anything inside a folder place, whether it is there
// yet or not (a new file in the data directory is a setting, in the meetings folder a
// note). Another file is the user's to replace when they name it and may write it; a
// FIFO, a device or a descriptor is written into. A file target is refused where nothing
// can be written (a folder, a link to nothing, a socket, a block device, a path that
// cannot be reached) and over a file this user may not write (one they made read-only,
// another user's). "-" is standard output: a file's, never a folder's.
std::optional<std::string> refusal(const std::filesystem::path& target, Kind kind, const Places& places);

}  // namespace orvane::note::output_target
