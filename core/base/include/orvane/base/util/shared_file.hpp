// The files the processes share by name in the data directory (`data_files::shared_files`:
// the pid files, the stop and extend requests, the mute marker, the running recording's
// scratch files, the status files, the desktop's heartbeat), opened as what stands
// there. Pellum makes each of them itself, as a regular file with one name, so only such
// a file is one: whatever else stands at the name (a link, a FIFO, a folder, a socket or
// a device, a second name of another file) was put there by something else. It is set
// aside as "<name>.broken-<stamp>", kept as it was, named in the log, and the name is
// free again; so no link is followed, no FIFO waited on and no other file written into.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/io_error.hpp"
#include "orvane/base/util/files.hpp"

namespace orvane::base::util::shared_file {

// Sets aside what stands at `path` when it is no shared file; true when something went.
// Nothing there, and a regular file with one name, stay.
std::expected<bool, IoError> clear(const std::filesystem::path& path);

// Opens the shared file at `path` with `flags` (an access mode and any of O_CREAT,
// O_APPEND, O_TRUNC), after setting aside whatever else stands there, never following
// a link and never waiting. A file truncated is truncated only once it is known to be
// one. NotFound when nothing is there and O_CREAT was not asked.
std::expected<UniqueFd, IoError> open(const std::filesystem::path& path, int flags, mode_t mode = 0600);

// Its whole text, of at most `budget` bytes; none when nothing is there.
std::expected<std::optional<std::string>, IoError> read(const std::filesystem::path& path, std::size_t budget);

// Whether a marker stands at `path` (being there is all it says); whatever else stands
// there is set aside and is none.
bool present(const std::filesystem::path& path);

// Replaces it whole through the durable writer; its folder must exist.
std::expected<void, IoError> replace(const std::filesystem::path& path, std::string_view text);

// Removes it; nothing there is success. Whatever else stands there is set aside.
std::expected<void, IoError> remove(const std::filesystem::path& path);

}  // namespace orvane::base::util::shared_file
