// The marker of a call recording whose `.mov` file the recorder helper has not yet
// finalized: one small JSON file per job in `jobs/`, read and rewritten by the `.mov`
// hand-off under an exclusive lock on the open file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/json/record.hpp"

namespace orvane::capture::mov_handoff {

struct PendingMov {
  std::string job_id;
  std::filesystem::path source;  // the `.mov` the helper is finalizing
  std::optional<std::uint32_t> helper_pid;
  bool discarded = false;

  static const json::Record<PendingMov>& json_record();
  bool operator==(const PendingMov&) const = default;
};

json::Read<PendingMov> parse_pending_mov(std::string_view text);

}  // namespace orvane::capture::mov_handoff
