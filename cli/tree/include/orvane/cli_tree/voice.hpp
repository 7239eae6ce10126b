// Records of the voice, live transcript and meeting-maintenance commands, with the
// `voice` group of voiceprint sub-commands.
#pragma once

#include "orvane/cli_tree/record.hpp"

namespace orvane::cli_tree {

namespace voice {
struct Enroll {
  static constexpr std::string_view cli_name = "enroll";
  std::uint64_t seconds = 25;
  static constexpr auto fields() { return std::tuple{field("seconds", &Enroll::seconds)}; }
};
struct Status {
  static constexpr std::string_view cli_name = "status";
  static constexpr auto fields() { return std::tuple{}; }
};
struct List {
  static constexpr std::string_view cli_name = "list";
  static constexpr auto fields() { return std::tuple{}; }
};
struct Test {
  static constexpr std::string_view cli_name = "test";
  static constexpr auto fields() { return std::tuple{}; }
};
struct Remove {
  static constexpr std::string_view cli_name = "remove";
  std::string slug;
  static constexpr auto fields() { return std::tuple{field("slug", &Remove::slug)}; }
};
struct DeleteAll {
  static constexpr std::string_view cli_name = "delete-all";
  static constexpr auto fields() { return std::tuple{}; }
};
}  // namespace voice

using VoiceCommand =
    std::variant<voice::Enroll, voice::Status, voice::List, voice::Test, voice::Remove, voice::DeleteAll>;

struct Voice {
  static constexpr std::string_view cli_name = "voice";
  VoiceCommand command;
  static constexpr auto fields() { return std::tuple{field(subcommand_field, &Voice::command)}; }
};

struct Enroll {
  static constexpr std::string_view cli_name = "enroll";
  std::optional<Path> file;
  std::uint64_t duration = 10;
  static constexpr auto fields() { return std::tuple{field("file", &Enroll::file), field("duration", &Enroll::duration)}; }
};

struct Voices {
  static constexpr std::string_view cli_name = "voices";
  bool delete_ = false;
  bool json = false;
  static constexpr auto fields() { return std::tuple{field("delete", &Voices::delete_), field("json", &Voices::json)}; }
};

struct Live {
  static constexpr std::string_view cli_name = "live";
  std::optional<std::string> language;
  std::optional<std::string> device;
  static constexpr auto fields() { return std::tuple{field("language", &Live::language), field("device", &Live::device)}; }
};

struct Transcript {
  static constexpr std::string_view cli_name = "transcript";
  std::optional<std::string> since;
  bool status = false;
  std::string format = "json";
  bool include_current = false;
  static constexpr auto fields() {
    return std::tuple{field("since", &Transcript::since), field("status", &Transcript::status),
                      field("format", &Transcript::format), field("include_current", &Transcript::include_current)};
  }
};

struct Dashboard {
  static constexpr std::string_view cli_name = "dashboard";
  std::uint16_t port = 3141;
  bool no_open = false;
  static constexpr auto fields() { return std::tuple{field("port", &Dashboard::port), field("no_open", &Dashboard::no_open)}; }
};

struct Delete {
  static constexpr std::string_view cli_name = "delete";
  std::string meeting;
  bool with_audio = false;
  bool force = false;
  static constexpr auto fields() {
    return std::tuple{field("meeting", &Delete::meeting), field("with_audio", &Delete::with_audio),
                      field("force", &Delete::force)};
  }
};

struct Confirm {
  static constexpr std::string_view cli_name = "confirm";
  Path meeting;
  std::optional<std::string> speaker;
  std::optional<std::string> name;
  bool save_voice = false;
  static constexpr auto fields() {
    return std::tuple{field("meeting", &Confirm::meeting), field("speaker", &Confirm::speaker),
                      field("name", &Confirm::name), field("save_voice", &Confirm::save_voice)};
  }
};

}  // namespace orvane::cli_tree
