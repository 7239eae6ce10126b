// Records of the dictation, device and event commands: dictate, devices, sources, get
// and events.
#pragma once

#include "orvane/cli_tree/record.hpp"

namespace orvane::cli_tree {

struct Dictate {
  static constexpr std::string_view cli_name = "dictate";
  bool stdout_ = false;
  bool note_only = false;
  std::optional<std::string> language;
  std::optional<std::string> device;
  bool preflight = false;
  static constexpr auto fields() {
    return std::tuple{field("stdout", &Dictate::stdout_), field("note_only", &Dictate::note_only),
                      field("language", &Dictate::language), field("device", &Dictate::device),
                      field("preflight", &Dictate::preflight)};
  }
};

struct Devices {
  static constexpr std::string_view cli_name = "devices";
  static constexpr auto fields() { return std::tuple{}; }
};

struct Sources {
  static constexpr std::string_view cli_name = "sources";
  static constexpr auto fields() { return std::tuple{}; }
};

struct Get {
  static constexpr std::string_view cli_name = "get";
  std::string slug;
  bool json = false;
  bool compact_json = false;
  bool include_restricted = false;
  static constexpr auto fields() {
    return std::tuple{field("slug", &Get::slug), field("json", &Get::json), field("compact_json", &Get::compact_json),
                      field("include_restricted", &Get::include_restricted)};
  }
};

struct Events {
  static constexpr std::string_view cli_name = "events";
  std::size_t limit = 50;
  std::optional<std::string> event_type;
  std::optional<std::string> since;
  bool follow = false;
  std::optional<std::uint64_t> since_seq;
  static constexpr auto fields() {
    return std::tuple{field("limit", &Events::limit), field("event_type", &Events::event_type),
                      field("since", &Events::since), field("follow", &Events::follow),
                      field("since_seq", &Events::since_seq)};
  }
};

}  // namespace orvane::cli_tree
