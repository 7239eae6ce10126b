// The two checks that bracket moving a knowledge object away from its public name: one
// on the private capture name right after the move, one at the end of the transaction
// that also attests the public side (the replacement, or the name's absence). Neither
// moves or removes anything.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "orvane/base/io_error.hpp"
#include "orvane/knowledge/capture.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::knowledge {

// What the public name must hold when the capture is retired: the replacement file
// still open (and its bytes), or nothing at all.
struct PublicSide {
  std::filesystem::path path;
  std::optional<int> replacement;
  std::string_view bytes;
};

// The moved object is still the single-link capture, byte for byte; its handle, or
// none for a link capture.
std::expected<std::optional<storage::policy_fs::Handle>, IoError> verify_capture_before_retirement(
    const std::filesystem::path& capture_path, const KnowledgeCapture& capture);

// The capture kept its name, its single link and its content, and the public side is
// still as the transaction left it.
std::expected<void, IoError> retire_capture_exact(const std::filesystem::path& capture_path,
                                                  const std::optional<storage::policy_fs::Handle>& handle,
                                                  const KnowledgeCapture& capture, const PublicSide& side);

}  // namespace orvane::knowledge
