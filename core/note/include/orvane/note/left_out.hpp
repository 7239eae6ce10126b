// What keeps a file of the meetings folder from being a note any reader takes (bytes
// not UTF-8, front matter never closed or none at all, front matter that does not read),
// and the one way every reader names such a file: its path, the fault and the two ways
// out (repair it, or the command that removes it), so no reader drops what the user
// wrote without a word.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::note::markdown {

struct LeftOut {
  std::filesystem::path path;
  std::string what;    // "it is not UTF-8 text", "it has no front matter", ...
  std::string detail;  // the front matter reader's error, when that is the fault
};

// The fault of a note's bytes; none when they are a note whose front matter reads.
std::optional<LeftOut> left_out_fault(const std::filesystem::path& path, std::string_view bytes);
// The same for the file at `path`, read (at most 16 MiB, never through a last link)
// only to be named: none when it reads, or when it cannot be read at all.
std::optional<LeftOut> read_left_out(const std::filesystem::path& path);

// "{path}: {what}, so it is left out ({detail}); repair it, or remove the note with
// `pellum delete {path} --force`": the warning of a reader that passes over the file.
std::string left_out_warning(const LeftOut& note);
// "{path}: {what} ({detail}); repair it, or remove it with `pellum delete {path} --force`":
// the refusal of a command asked for that one file.
std::string left_out_refusal(const LeftOut& note);

void warn_left_out(const LeftOut& note);
// A note whose front matter does not read, for `why` the reader's error.
void warn_left_out(const std::filesystem::path& path, std::string_view why);
// Reads the file as `read_left_out` does and warns when it is no note; true when it did.
bool warn_if_left_out(const std::filesystem::path& path);

}  // namespace orvane::note::markdown
