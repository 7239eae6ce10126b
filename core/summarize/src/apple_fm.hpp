// The platform's on-device foundation model. Linux has none: the model is unavailable
// and generation fails with "on-device model not available on this platform", unless
// ORVANE_APPLE_FM_HELPER names a helper program, which is then spoken to with the
// helper's JSON protocol (`capabilities`, `generate --input-file`). No helper source is
// written and no compiler is run here.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::summarize::apple_fm {

inline constexpr std::string_view not_on_this_platform = "on-device model not available on this platform";

// The helper named by ORVANE_APPLE_FM_HELPER when that file exists; none otherwise.
std::optional<std::filesystem::path> ensure_helper();

// Probes the helper's capabilities (30 s); false without a helper or on any problem.
bool is_available();
// The same answer, computed once per process.
bool is_available_cached();

// The generated text, or why there is none (240 s).
std::expected<std::string, std::string> generate(std::string_view system_prompt, std::string_view prompt);

}  // namespace orvane::summarize::apple_fm
