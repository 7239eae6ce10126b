// The dictation settings page's records: the experience settings and their target
// rules as the page sends and receives them (every absent key takes its default), the
// save command's `Preferences`, and the reply of the preferences command with the
// dictation model's status.
#pragma once

#include <map>
#include <string>

#include "orvane/base/json/record.hpp"
#include "orvane/config/dictation_sections.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::json {

// snake_case keys, the settings' own; all three keys required.
template <>
struct RecordOf<config::TargetRule> {
  static const Record<config::TargetRule>& get();
};

// The twelve keys in the settings' order, each defaulted; null is refused like any
// other wrong type. The saving body checks values, the reader only types.
template <>
struct RecordOf<config::DictationExperience> {
  static const Record<config::DictationExperience>& get();
};

}  // namespace orvane::json

namespace orvane::desktop_dictation::dictation_experience {

// The argument of cmd_save_dictation_preferences.
struct Preferences {
  config::DictationExperience experience;
  std::map<std::string, std::string> snippets;

  static const json::Record<Preferences>& json_record();
};

// {name, ready}
struct DictationModelStatus {
  std::string name;
  bool ready = false;

  static const json::Record<DictationModelStatus>& json_record();
};

// {experience, snippets, model}
struct DictationPreferencesReply {
  config::DictationExperience experience;
  std::map<std::string, std::string> snippets;
  DictationModelStatus model;

  static const json::Record<DictationPreferencesReply>& json_record();
};

// The reply from the settings as stored: a clean-up switched off ("off" or "none")
// shows as the "literal" writing style; the model is Parakeet's when that is the
// dictation backend, else the dictation model. `model_ready` is the model check's
// outcome, which the caller runs.
DictationPreferencesReply preferences_reply(const config::Config& config, bool model_ready);

}  // namespace orvane::desktop_dictation::dictation_experience
