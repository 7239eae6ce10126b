// The timed clipboard lease, for when the receipt lease is unavailable: the landed
// lease saves the user's clipboard whole and writes the dictation, the keystroke goes
// to the target, and after the restore delay the user's clipboard is put back unless
// another program wrote meanwhile. A clipboard that cannot be saved whole is never
// traded for a paste: nothing is written and no keystroke is sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "orvane/desktop_dictation/paste_receipt.hpp"

namespace orvane::desktop_dictation::text_insertion {

// The setting `clipboard_restore_delay_ms`, raised to 250 and capped at 5000.
std::chrono::milliseconds clipboard_restore_delay(std::int64_t setting_ms);

inline constexpr auto restore_poll = std::chrono::milliseconds(25);

// `restore_clipboard` false: the dictation is written and stays; nothing is saved.
LeaseResult paste_with_timed_lease(const PasteboardEnvironment& env, std::string_view text, bool restore_clipboard,
                                   std::chrono::milliseconds restore_delay);

}  // namespace orvane::desktop_dictation::text_insertion
