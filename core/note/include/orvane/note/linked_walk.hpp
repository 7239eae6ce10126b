// A walk of the meetings folder that follows links, but only to places inside it:
// each folder is entered once, known by its device and inode, so a cycle of links
// ends; a link out of the folder is passed over; inactive folders (archive, failed,
// dot-names...) are neither entered nor visited, whether reached by name or by a link.
// Callers that copy or ingest every note walk this way under one corpus budget.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>

#include "orvane/note/corpus.hpp"

namespace orvane::note::markdown {

struct LinkedWalkEntry {
  // As walked: the root as passed joined with the names, a link's own name kept.
  std::filesystem::path path;
  // Where it lies, every link resolved; inside the root's real path.
  std::filesystem::path target;
  // The kind of what the path names, a followed link's target's.
  bool directory = false;
};

using LinkedWalkVisitor = std::function<void(const LinkedWalkEntry&)>;

// Depth-first below `root` in listing order; the root itself is not visited. Each
// folder is visited, then entered; files, followed links included, are visited; other
// kinds are not. Entries that cannot be read or opened are passed over. Every visited
// entry charges its path bytes, every entered folder one directory and every visited
// file whose name has the extension "md" one file; a ceiling or the deadline ends the
// walk with its error, as does a root that cannot be opened.
std::expected<void, ActiveCorpusError> walk_linked_corpus(const std::filesystem::path& root,
                                                          const ActiveCorpusBudget& budget,
                                                          const LinkedWalkVisitor& visit);

}  // namespace orvane::note::markdown
