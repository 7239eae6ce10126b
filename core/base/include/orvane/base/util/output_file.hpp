// The file a command was named to write its result to (`export -o`, `automate -o`),
// written as what stands at the path: nothing or a regular file by the durable writer, so
// nothing is ever half-written; a FIFO, a character device or a terminal written into,
// never renamed over; a link followed to what it names and left as it is; "-", and a name
// of one of this process's own descriptors (/dev/stdout, /dev/fd/2), written through that
// descriptor, where the shell sent it. A folder, a link to nothing, a socket or a block
// device is not a place to write a result.
#pragma once

#include <expected>
#include <filesystem>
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
};

struct Found {
  Standing standing = Standing::Absent;
  // What is written: the path, or for a link to a regular file the file it leads to
  // (its folder then holds the durable writer's sibling); for a link to nothing, what it
  // names.
  std::filesystem::path file;
  bool through_link = false;
  int descriptor = -1;  // for Descriptor
};

// What stands at `path` now, links followed. It only looks: nothing is opened, so a FIFO
// meets no writer and a device is not touched.
Found look(const std::filesystem::path& path);

// Writes `text` to what stands at `path` when it is written. On a terminal every control
// character but line feed and tab is shown escaped, so a title cannot drive it. A place
// that takes no result fails: a folder with IsADirectory, a link to nothing with
// NotFound, a socket or a block device with Unsupported. A regular file that something
// else took the place of before the rename is left alone (AlreadyExists). A FIFO's
// reader that went away is BrokenPipe.
std::expected<void, IoError> write(const std::filesystem::path& path, std::string_view text);

}  // namespace orvane::base::util::output_file
