// The user's writing preferences as a dictation uses them: the per-app or per-site rule
// for the focused target, the kind a rule names, and the microphones a session tries,
// best first. The record and its check are config's (`config::DictationExperience`).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/config/dictation_sections.hpp"
#include "orvane/dictation/target_kind.hpp"

namespace orvane::dictation::dictation_experience {

using config::DictationExperience;
using config::TargetRule;

// Exactly one of the five written kind names ("terminal_code", ..., "unknown").
std::optional<DictationTargetKind> parse_target_kind(std::string_view text);

// The rule for the focused target: with a host, the first "site:" rule for exactly that
// host (ASCII case aside); else the first "app:" rule naming the bundle identifier or
// the application name. Null when none applies.
const TargetRule* find_target_rule(std::span<const TargetRule> rules, std::optional<std::string_view> app_name,
                                   std::optional<std::string_view> bundle_id, std::optional<std::string_view> host);

// The kind and writing style a dictation into the focused target uses.
struct TargetPreference {
  DictationTargetKind kind = DictationTargetKind::unknown;
  std::string style;

  bool operator==(const TargetPreference&) const = default;
};

// `inferred` (from the app and page) adjusted by the matching rule: its mode when that
// names a kind, and its style. Without a rule the style is `writing_style`, casual
// rather than natural in a chat.
TargetPreference target_preference(const DictationExperience& experience, DictationTargetKind inferred,
                                   std::optional<std::string_view> app_name, std::optional<std::string_view> bundle_id,
                                   std::optional<std::string_view> host);

// An input device as the audio server lists it: its unique name, which a session opens
// and the preferences store, and its description ("Built-in Audio Analog Stereo"), which
// tells an internal or a virtual microphone on Linux. Monitors of outputs are no inputs.
struct InputMicrophone {
  std::string name;
  std::string description;
};

// A loopback, aggregate or other virtual input, by its name.
bool is_virtual_microphone(std::string_view name);

// The per-device filter: no virtual input unless allowed, and no built-in microphone
// while the lid is closed. Name and description are both read.
bool microphone_usable(bool include_virtual_microphones, bool lid_closed, const InputMicrophone& device);

// The inputs a session tries, best first; an absent name is the system default input.
// `devices` in the order the server lists them, `recording_device` the meeting
// recording's configured input.
std::vector<std::optional<std::string>> microphone_candidates(const DictationExperience& experience,
                                                              std::span<const InputMicrophone> devices,
                                                              std::optional<std::string_view> recording_device,
                                                              bool lid_closed);

// True when a laptop's lid is closed; anything unreadable reads as open.
bool laptop_lid_closed();

}  // namespace orvane::dictation::dictation_experience
