// How the records of the data directory name their files: what lies in the data
// directory relative to it, so that a copy of the home works on its own files, and
// whatever lies elsewhere by its absolute path; and which of the files a record names
// a process may move or remove.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>

namespace orvane::base {

// `path` as a place inside `folder`: the components that follow `folder`'s, compared
// lexically and, when that fails, with links resolved on both sides. None when `path`
// lies outside `folder`, climbs out of it through "..", or is `folder` itself.
std::optional<std::filesystem::path> place_within(const std::filesystem::path& folder,
                                                  const std::filesystem::path& path);

// A file as a record of the data directory names it: relative to the data directory
// when it lies in it; any other path (an imported file's source, a meetings folder
// elsewhere) as given.
std::filesystem::path data_relative(const std::filesystem::path& path);

// A name such a record holds, as this process opens it: a relative name against the
// data directory it works in; an absolute one as written (older versions wrote every
// name so, and one inside this data directory still reads).
std::filesystem::path data_resolved(const std::filesystem::path& name);

// Whether a file a record named is this process's to move or remove: only one that
// lies in its data directory or in one of `also` (the meetings folder it files into,
// the folder of the note a capture belongs to). A file anywhere else, the source of an
// import or a file of the home a copy was made from, is read and never moved or removed.
bool may_change(const std::filesystem::path& path, std::initializer_list<std::filesystem::path> also = {});

}  // namespace orvane::base
