// Small records that commands print as JSON: the cleanup report, a time window, a named
// path, a ratio, and a speaker-map entry with its attribution source. Members are
// written in record order, never sorted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/json/record.hpp"
#include "orvane/note/health_records.hpp"
#include "orvane/note/retention.hpp"

namespace orvane::note::markdown {

// What `cleanup` prints: the retention preview it judged, whether it was applied, and
// what the removal did (both lists empty for a preview).
struct CleanupReport {
  note::retention::RetentionReport plan;
  bool applied = false;
  std::vector<std::filesystem::path> removed;
  std::vector<note::retention::RetentionError> errors;
};
nlohmann::ordered_json to_json(const CleanupReport& report);

struct TimeWindow {
  std::string start;
  std::string end;

  static const json::Record<TimeWindow>& json_record();
  bool operator==(const TimeWindow&) const = default;
};

struct NamedPath {
  std::string name;
  std::optional<std::string> path;  // written as null when there is none

  static const json::Record<NamedPath>& json_record();
  bool operator==(const NamedPath&) const = default;
};

struct Ratio {
  std::uint64_t numerator = 0;
  std::uint64_t denominator = 0;
  double rate = 0.0;

  static const json::Record<Ratio>& json_record();
  bool operator==(const Ratio&) const = default;
};

}  // namespace orvane::note::markdown

namespace orvane::json {

// An attribution source is any text: the seven known spellings and every other text
// travel as written. A value that is not text is refused.
struct AttributionSourceCodec {
  static Read<std::string> read(Reader& r);
  static void write_into(const std::string& v, Json& out) { detail::set_string(out, v); }
};

template <>
struct RecordOf<note::markdown::SpeakerAttribution> {
  static const Record<note::markdown::SpeakerAttribution>& get();
};

}  // namespace orvane::json
