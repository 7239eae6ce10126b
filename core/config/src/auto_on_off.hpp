// Reading the auto/on/off form of a setting from toml++'s tree.
#pragma once

#include "orvane/config/transcription_sections.hpp"
#include "orvane/config/toml_schema.hpp"

namespace orvane::config {

// Reads a boolean or a word: true, "on" and "true" are on; "off" and "false" are off;
// "auto" and the empty word are auto. A boolean false is auto, like a missing key: only
// a word turns the setting off. Words are trimmed and compared without regard to ASCII case.
schema::Read<AutoOnOff> parse_auto_on_off(const toml::node& value);

}  // namespace orvane::config
