// What keeps a file of the meetings folder from being a note any reader takes (an entry
// that is no file of its own, a file with a second name or too large, a name or bytes
// not UTF-8, front matter
// never closed, none at all or not readable), and the one way every reader names such a
// file: its path, the fault and the ways out (repair it, or the command that removes or
// renames it), so no reader drops what the user wrote without a word. Every text here
// shows the path with its controls escaped and quotes it for the shell so that the
// command runs as printed.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::note::markdown {

// The kinds of file of the folder a reader leaves out, each named for what it is.
enum class Fault : std::uint8_t {
  Link,               // a symbolic link: readers take a note only from its own file
  NotAFile,           // a FIFO, a socket or a device
  HardLinks,          // a file with a second name: a note is read only from a file of its own
  TooLarge,           // past the ceiling every read of a note holds to
  NameNotUtf8,        // its name (or a folder's on the way) is not UTF-8
  Utf16,              // UTF-16 text (a byte-order mark, or NUL bytes at its start)
  NotUtf8,            // bytes in another encoding
  Unclosed,           // front matter opened and never closed
  NoFrontmatter,      // no front matter at all
  FrontmatterUnread,  // front matter that does not read
};
inline constexpr std::array<Fault, 10> every_fault = {
    Fault::Link,  Fault::NotAFile, Fault::HardLinks, Fault::TooLarge,      Fault::NameNotUtf8,
    Fault::Utf16, Fault::NotUtf8,  Fault::Unclosed,  Fault::NoFrontmatter, Fault::FrontmatterUnread,
};

struct LeftOut {
  std::filesystem::path path;
  std::string what;    // "it is not UTF-8 text", "it has no front matter", ...
  std::string detail;  // the front matter reader's error, when that is the fault
  Fault fault = Fault::FrontmatterUnread;
};

// The fault of a note's bytes; none when they are a note whose front matter reads.
std::optional<LeftOut> left_out_fault(const std::filesystem::path& path, std::string_view bytes);
// The same for the entry at `path` (never followed when it is a link), read only to be
// named: its kind, its name, its size, then its bytes (at most the ceiling). None when
// it reads as a note, is a folder or cannot be looked at.
std::optional<LeftOut> read_left_out(const std::filesystem::path& path);

// The entry `note` names in the live library below the canonical `root`: its folder
// resolved, its own name kept (a link stays the link), when that folder lies below the
// root through names readers enter and the name is one of a note's (".md", no leading
// dot). None for anything else.
std::optional<std::filesystem::path> active_entry(const std::filesystem::path& note, const std::filesystem::path& root);

// "{path}: {what}, so it is left out ({detail}); repair it, or remove the note with
// `pellum delete {path} --force`" (the ways out as the fault calls for): the warning
// of a reader that passes over the file.
std::string left_out_warning(const LeftOut& note);
// The warning after its "{path}: ": what is wrong and the ways out, for a reader that
// shows the path apart (the desktop's Library, which says these words in the
// interface's language and keeps the path as it is).
std::string left_out_reason(const LeftOut& note);
// "{path}: {what} ({detail}); repair it, or remove it with `pellum delete {path} --force`":
// the refusal of a command asked for that one file.
std::string left_out_refusal(const LeftOut& note);

// Why `note`, asked for by a command, is no note it can read, in words the user can act
// on: the refusal of its fault; else where it is (no such file, a folder, outside the
// meetings folder `root`, inside a folder readers pass over, no note's name); else that
// it changed while it was read. `root` is the canonical meetings folder.
std::string unread_reason(const std::filesystem::path& note, const std::filesystem::path& root);

void warn_left_out(const LeftOut& note);
// A note whose front matter does not read, for `why` the reader's error.
void warn_left_out(const std::filesystem::path& path, std::string_view why);
// Reads the file as `read_left_out` does and warns when it is no note; true when it did.
bool warn_if_left_out(const std::filesystem::path& path);

}  // namespace orvane::note::markdown
