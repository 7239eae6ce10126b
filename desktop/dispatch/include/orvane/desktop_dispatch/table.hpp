// The fixed table of the desktop's IPC command names and how each one runs: on the
// main thread inside the call (sync) or as a task on the task runtime. A name is
// matched byte for byte without allocating; the table never changes at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace orvane::desktop_dispatch {

enum class Mode : std::uint8_t { sync, task };

struct CommandEntry {
  std::string_view name;
  Mode mode = Mode::sync;
};

inline constexpr std::size_t command_count = 345;
// Every name is this long at least and at most; a name of another length cannot match.
inline constexpr std::size_t shortest_name = 10;
inline constexpr std::size_t longest_name = 38;

// The table in ascending byte order of name; an entry's index is its place here.
std::span<const CommandEntry, command_count> command_table();

// The index of the entry named exactly `name`, or none. Allocates nothing.
std::optional<std::size_t> command_index(std::string_view name) noexcept;

}  // namespace orvane::desktop_dispatch
