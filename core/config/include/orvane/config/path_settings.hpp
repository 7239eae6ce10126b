// The settings that hold a path or a command Pellum runs, as the schema declares them:
// every key whose codec reads one, in every section, so a key added later is held by the
// same rule without being named. A path setting reads "~/" as the home; a relative one would be
// another folder in every folder a program starts from.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "orvane/config/config.hpp"

namespace orvane::config {

struct PathSetting {
  std::string key;    // dotted: "transcription.model_path", "security.allowed_audio_dirs[0]"
  std::string value;  // as read, "~/" expanded

  bool operator==(const PathSetting&) const = default;
};

// Every path setting of `config` that names a place (an empty or blank value names
// none), in the order of the record.
std::vector<PathSetting> path_settings(const Config& config);

// Every key the schema declares for a path, dotted, "[]" after a list of paths: what a
// test of the path rule takes its rows from.
std::vector<std::string> path_setting_keys();

// Every setting of `config` that holds a command Pellum runs (a hook, an agent program,
// a helper binary), as written; an empty or blank one runs nothing. Its value is a
// command, not a path: what it runs is read from its words
// (`base::programs::files_named_by`).
std::vector<PathSetting> command_settings(const Config& config);

// Every key the schema declares for such a command.
std::vector<std::string> command_setting_keys();

// The first of the path settings that is a relative path; none when every one is
// absolute.
std::optional<PathSetting> relative_path_setting(const Config& config);

}  // namespace orvane::config
