// Renaming a repaired note, or publishing a backup copy, inside one folder without ever
// replacing a file: renameat2 with RENAME_NOREPLACE, and only where the file system
// answers EINVAL a hard link followed by the removal of the old name. When that
// removal fails the new link is taken away again, so the note never stays with two
// names (every authorized read refuses a file with two links).
#pragma once

#include <expected>
#include <functional>
#include <string_view>

#include "orvane/base/io_error.hpp"

namespace orvane::agents_import::repair {

enum class Moved { Done, Taken };

// The system calls the move is made of; a test swaps them to reach the fallback and
// its failures (`ScopedCalls`).
struct RenameCalls {
  std::function<std::expected<void, IoError>(int dir, std::string_view from, std::string_view to)> rename_no_replace;
  std::function<std::expected<void, IoError>(int dir, std::string_view from, std::string_view to)> link;
  std::function<std::expected<void, IoError>(int dir, std::string_view name)> unlink;
};

// The calls of this thread; the real ones unless a test put others in.
RenameCalls& rename_calls();

class ScopedCalls {
 public:
  explicit ScopedCalls(RenameCalls calls);
  ~ScopedCalls();
  ScopedCalls(const ScopedCalls&) = delete;
  ScopedCalls& operator=(const ScopedCalls&) = delete;

 private:
  RenameCalls previous_;
};

// Moves `from` to `to` in the folder `dir`. Taken when `to` exists (nothing changed);
// an error leaves `from` in place under its name alone.
std::expected<Moved, IoError> move_no_replace(int dir, std::string_view from, std::string_view to);

}  // namespace orvane::agents_import::repair
