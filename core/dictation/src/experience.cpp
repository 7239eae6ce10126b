#include "orvane/dictation/experience.hpp"

#include <algorithm>
#include <array>

#include "orvane/base/text/ascii.hpp"
#include "orvane/platform/lid.hpp"

namespace orvane::dictation::dictation_experience {
namespace {

using base::text::ascii_lower;
using base::text::equals_ignore_ascii_case;

// The value of a target "<prefix><value>", when the prefix is exactly `prefix`.
std::optional<std::string_view> target_value(std::string_view target, std::string_view prefix) {
  if (!target.starts_with(prefix)) return std::nullopt;
  return target.substr(prefix.size());
}

bool mentions_any(std::string_view lowered, std::span<const std::string_view> words) {
  return std::ranges::any_of(words, [&](std::string_view w) { return lowered.find(w) != std::string_view::npos; });
}

// PulseAudio and PipeWire describe a laptop's own input as "Built-in Audio ...".
bool is_built_in(std::string_view text) {
  constexpr std::array<std::string_view, 2> words = {"built-in", "macbook"};
  return mentions_any(ascii_lower(text), words);
}

void add_once(std::vector<std::optional<std::string>>& out, std::optional<std::string> name) {
  if (std::ranges::find(out, name) == out.end()) out.push_back(std::move(name));
}

}  // namespace

std::optional<DictationTargetKind> parse_target_kind(std::string_view text) {
  using enum DictationTargetKind;
  if (text == "terminal_code") return terminal_code;
  if (text == "agent_prompt") return agent_prompt;
  if (text == "chat") return chat;
  if (text == "email_document") return email_document;
  if (text == "unknown") return unknown;
  return std::nullopt;
}

const TargetRule* find_target_rule(std::span<const TargetRule> rules, std::optional<std::string_view> app_name,
                                   std::optional<std::string_view> bundle_id, std::optional<std::string_view> host) {
  if (host) {
    for (const TargetRule& rule : rules) {
      const auto site = target_value(rule.target, "site:");
      if (site && equals_ignore_ascii_case(*site, *host)) return &rule;
    }
  }
  for (const TargetRule& rule : rules) {
    const auto app = target_value(rule.target, "app:");
    if (!app) continue;
    if ((bundle_id && equals_ignore_ascii_case(*app, *bundle_id)) || (app_name && equals_ignore_ascii_case(*app, *app_name)))
      return &rule;
  }
  return nullptr;
}

TargetPreference target_preference(const DictationExperience& experience, DictationTargetKind inferred,
                                   std::optional<std::string_view> app_name, std::optional<std::string_view> bundle_id,
                                   std::optional<std::string_view> host) {
  if (const TargetRule* rule = find_target_rule(experience.target_rules, app_name, bundle_id, host))
    return {parse_target_kind(rule->mode).value_or(inferred), rule->style};
  const bool chatty = inferred == DictationTargetKind::chat && experience.writing_style == "natural";
  return {inferred, chatty ? "casual" : experience.writing_style};
}

bool is_virtual_microphone(std::string_view name) {
  constexpr std::array<std::string_view, 7> words = {"blackhole", "loopback",  "soundflower", "aggregate",
                                                     "virtual",   "vb-cable", "multi-output"};
  return mentions_any(ascii_lower(name), words);
}

bool microphone_usable(bool include_virtual_microphones, bool lid_closed, const InputMicrophone& device) {
  if (!include_virtual_microphones && (is_virtual_microphone(device.name) || is_virtual_microphone(device.description)))
    return false;
  if (!lid_closed) return true;
  return !is_built_in(device.name) && !is_built_in(device.description);
}

std::vector<std::optional<std::string>> microphone_candidates(const DictationExperience& experience,
                                                              std::span<const InputMicrophone> devices,
                                                              std::optional<std::string_view> recording_device,
                                                              bool lid_closed) {
  std::vector<std::optional<std::string>> out;
  const auto usable = [&](const InputMicrophone& device) {
    return microphone_usable(experience.include_virtual_microphones, lid_closed, device);
  };
  if (experience.microphone_mode == "shared") {
    out.push_back(recording_device ? std::optional<std::string>(*recording_device) : std::nullopt);
    return out;
  }
  // A mode the preferences check would refuse (a hand-edited file) listens like "system"
  // with the lid open: on the default input, rather than not at all.
  const bool preferred = experience.microphone_mode == "preferred";
  if (!preferred && (experience.microphone_mode != "system" || !lid_closed)) {
    out.push_back(std::nullopt);
    return out;
  }
  if (preferred) {
    for (const std::string& preferred : experience.microphones) {
      for (const InputMicrophone& device : devices) {
        if (equals_ignore_ascii_case(device.name, preferred) && usable(device)) add_once(out, device.name);
      }
    }
  }
  for (const InputMicrophone& device : devices) {
    if (usable(device)) add_once(out, device.name);
  }
  return out;
}

bool laptop_lid_closed() { return platform::laptop_lid_closed(); }

}  // namespace orvane::dictation::dictation_experience
