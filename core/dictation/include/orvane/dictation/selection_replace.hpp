// Verified replacement: the rewrite written over the captured selection, only after the
// application, window, field, value, range and selected text are shown unchanged and the
// thread's selection reference is consumed; written exactly once (one request setting
// the field's expected whole value, or for six browsers a guarded paste through the
// clipboard lease), never followed by Return or a retry, and read back to confirm.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/dictation/rewrite_error.hpp"
#include "orvane/dictation/selection.hpp"

namespace orvane::dictation::command_rewrite::selection {

struct InsertionReport {
  bool inserted = false;  // the read-back showed the expected value
  std::string app;        // the application's name, empty when it has none
  std::string bundle_id;
  std::uint64_t characters = 0;  // Unicode scalar values inserted
  std::optional<bool> clipboard_restored;  // none for an edit through accessibility

  std::string_view note() const;
  nlohmann::json to_json() const;
};

// The browsers written by a paste, as the window probe names them.
std::span<const std::string_view> paste_destinations();

std::expected<InsertionReport, RewriteError> replace_selection(SelectionHost& host, std::string_view bundle_id,
                                                               std::string_view text,
                                                               std::string_view expected_selection,
                                                               std::string_view selection_id,
                                                               const std::vector<std::string>& approved,
                                                               const std::atomic<bool>& cancelled);

// The field's value once `replacement` stands where `range` (UTF-16 units) selects
// `selected` in `value`.
std::expected<std::string, RewriteError> value_after_replacement(std::string_view value, ax::Range range,
                                                                 std::string_view selected,
                                                                 std::string_view replacement);

// Up to 20 reads 50 ms apart: whether the field came to hold `expected`.
bool verify_readback(ax::Accessibility& layer, const ax::Element& field, std::string_view expected);

inline constexpr std::string_view replace_unavailable =
    "Replacing another app's selection is not available on this platform; nothing inserted.";

}  // namespace orvane::dictation::command_rewrite::selection
