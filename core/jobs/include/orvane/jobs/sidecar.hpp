// The optional JSON file beside an audio file dropped into a watched folder: the same
// path with its extension replaced by `json`, telling where and when the audio was
// captured. A sidecar that cannot be used never stops the audio from being processed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/json/record.hpp"
#include "orvane/base/timefmt.hpp"

namespace orvane::jobs::watcher {

struct SidecarMetadata {
  std::optional<std::string> device;
  std::optional<base::timefmt::DateTime> captured_at;  // local time
  std::optional<std::string> source;

  static const json::Record<SidecarMetadata>& json_record();
  bool operator==(const SidecarMetadata&) const = default;
};

json::Read<SidecarMetadata> parse_sidecar(std::string_view text);

// `audio` with only the part after its last dot replaced: "a.b.m4a" -> "a.b.json".
std::filesystem::path sidecar_path(const std::filesystem::path& audio);

// The sidecar of `audio`, if it is there and reads. A missing sidecar is silent; one
// that cannot be read or does not parse is logged and gives none, so the audio is
// processed without metadata.
std::optional<SidecarMetadata> load_sidecar(const std::filesystem::path& audio);

}  // namespace orvane::jobs::watcher
