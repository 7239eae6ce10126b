// Where a program finds the programs that ship with it: the helpers it runs (`sysrec`,
// `pellum-calsnap`, `pellum-micprobe`, `pellum-apple-speech-worker`) and the other
// program of the pair (`pellum` for `pellum-app`, `pellum-app` for `pellum`). One
// lookup for every caller, so the build tree and an installed tree behave alike:
//   1. beside the program (a bundle, and `bin/` where `pellum` and `pellum-app` sit);
//   2. `<its folder>/../libexec/pellum/`, where `make install` puts the helpers;
//   3. where the build put it, only for a program that itself runs from the build
//      folder, so an installed program never reaches back into a checkout.
// A candidate counts when it is itself a regular file this process may execute: a link
// in its place is passed over, wherever it leads.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace orvane::base::programs {

// The folder of the running program (/proc/self/exe's), or none.
std::optional<std::filesystem::path> running_program_folder();

// The places `name` is looked for, in order, for a program in `program_folder`.
std::vector<std::filesystem::path> candidates(std::string_view name, const std::filesystem::path& program_folder);

// The first candidate that is an executable regular file, not a link.
std::optional<std::filesystem::path> find(std::string_view name, const std::filesystem::path& program_folder);

// The same, for the running program.
std::optional<std::filesystem::path> find(std::string_view name);

// The first search-path entry holding a regular file named `name` that this process
// may execute, as a shell would pick it. Relative and empty entries are taken from the
// current folder, and the hit is returned absolute.
std::optional<std::filesystem::path> on_search_path(std::string_view name);

// The files a command the user wrote runs or names (a `[hooks] post_record` command, an
// agent program), read as a shell reads its words (quotes, backslashes, "~/", and
// variables as this process's environment holds them, which the command's child
// inherits): each word that is a path or an option's value that is one, and the program
// of each of its commands that is a bare name, as the search path finds it. A relative
// path is taken from the current folder, the home and every folder a `cd` before it goes
// to; a quoted word is read again as the command a shell it is handed to (`sh -c '…'`)
// would read. A word whose value only the shell knows (a command's output, a parameter
// of the script) names nothing.
std::vector<std::filesystem::path> files_named_by(std::string_view command);

}  // namespace orvane::base::programs
