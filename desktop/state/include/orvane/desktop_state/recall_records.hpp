// What a Recall turn is authorized for and what the conversation keeps of it: the
// exact bytes of each meeting note read (path, SHA-256, length) and the answered turns.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/util/files.hpp"

namespace orvane::desktop_state::commands {

struct RecallSource {
  std::filesystem::path path;
  std::string sha256;  // lowercase hexadecimal of the whole note as read
  std::uint64_t length = 0;
};

// Paths equal byte for byte or component by component.
bool same_recall_path(const std::filesystem::path& a, const std::filesystem::path& b);
// The same note read the same: the same path, digest and length.
bool same_source(const RecallSource& a, const RecallSource& b);

struct RecallTurnRecord {
  std::string question;  // as sent
  std::string answer;
  std::vector<RecallSource> sources;  // the merged list the turn was authorized for
};

// The conversation keeps the last answered turns, oldest first.
inline constexpr std::size_t recall_conversation_turns = 6;

// The agent of the active turn: its process (the leader of its own group), its raw wait
// status once reaped, and whichever of its pipe ends the slot still holds.
struct RecallChild {
  pid_t pid = -1;
  std::optional<int> exit_status;
  base::util::UniqueFd stdin_pipe{};
  base::util::UniqueFd stdout_pipe{};
  base::util::UniqueFd stderr_pipe{};
};

struct RecallActiveTurn {
  std::uint64_t token = 0;
  std::shared_ptr<std::atomic<bool>> cancel;
  std::optional<RecallChild> child;
};

// The one Recall turn that may run in the whole application; its mutex is held only for
// short steps (and across the agent's spawn).
struct RecallTurnSlot {
  std::mutex mutex;
  std::optional<RecallActiveTurn> active;
};

}  // namespace orvane::desktop_state::commands
