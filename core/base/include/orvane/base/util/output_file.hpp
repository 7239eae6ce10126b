// The file a command was named to write its result to (`export -o`, `automate -o`),
// written as what stands at the path: nothing, or a regular file that is this user's
// alone, by the durable writer, so nothing is ever half-written, and a file replaced
// keeps its mode; a file with another name or another owner written in place, as a
// shell's `>` writes it, so neither loses it; a file this user may not write (one they
// made read-only, another user's) refused, as `>`, `cp` and `sort -o` refuse it, and a
// file that may be run (a program, a script) refused, so no output replaces one; a
// FIFO, a character device or a terminal written into, never renamed over; a link
// followed to what it names and left as it is; "-", and a name of one of this
// process's own descriptors (/dev/stdout, /dev/fd/2), written through that descriptor,
// where the shell sent it. A folder, a link to nothing, a socket, a block device or a
// path that cannot be reached (a name too long, a file where a folder should be) is not
// a place to write a result.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/io_error.hpp"

namespace orvane::base::util::output_file {

enum class Standing {
  Absent,        // nothing there yet
  File,          // a regular file
  Fifo,
  Device,        // a character device, a terminal among them
  Descriptor,    // "-" or a name of an open descriptor of this process
  Folder,
  DanglingLink,  // a link to nothing (or to a loop of links)
  Socket,
  BlockDevice,
  Unreachable,   // not to be looked at: a name too long, a file on the way, ...
};

struct Found {
  Standing standing = Standing::Absent;
  // What is written: the path, or for a link to a regular file the file it leads to
  // (its folder then holds the durable writer's sibling); for a link to nothing, what it
  // names.
  std::filesystem::path file;
  bool through_link = false;
  int descriptor = -1;  // for Descriptor
  // For File: whether this user may write it, whether they own it, and whether it may
  // be run (a program or a script, which no output replaces).
  bool writable = true;
  bool owned = true;
  bool executable = false;
  int error = 0;  // for Unreachable: why, as an error number
};

// What stands at `path` now, links followed. It only looks: nothing is opened, so a FIFO
// meets no writer and a device is not touched.
Found look(const std::filesystem::path& path);

// Why what `look` found may not be written, as the words that follow its path ("is
// read-only; …"): a regular file this user may not write or that may be run, or a path
// that cannot be reached. None when it may be written, or is refused for what it is (a
// folder, …).
std::optional<std::string> unwritable(const Found& found);

// Why no new file can be made in `folder` (the durable writer's sibling, a record
// written beside an output), its text naming the folder: NotFound ("the folder … is not
// there"), PermissionDenied ("… is a folder you may not write into") or NotADirectory;
// none when one can. With `made`, a folder not there yet is judged by the nearest one
// that is, in which the missing ones are made.
std::optional<IoError> no_new_file_in(const std::filesystem::path& folder, bool made = false);

// Writes `text` to what stands at `path` when it is written. On a terminal every control
// character but line feed and tab is shown escaped, so a title cannot drive it. A place
// that takes no result fails: a folder with IsADirectory, a link to nothing with
// NotFound, a socket or a block device with Unsupported, a file this user may not write
// with PermissionDenied, a path that cannot be reached with its own kind, each saying
// why; so does a file to be made or replaced in a folder that is not there (NotFound)
// or that this user may not write into (PermissionDenied), before anything is written. A regular file that something else took the place of before the rename is left
// alone (AlreadyExists). A FIFO's reader that went away is BrokenPipe.
std::expected<void, IoError> write(const std::filesystem::path& path, std::string_view text);

}  // namespace orvane::base::util::output_file
