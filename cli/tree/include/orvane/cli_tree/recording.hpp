// Records of the recording commands: record, steer and stop a recording, and recover
// a stem too large for a plain WAV header.
#pragma once

#include "orvane/cli_tree/record.hpp"

namespace orvane::cli_tree {

struct RecoverStem {
  static constexpr std::string_view cli_name = "recover-stem";
  Path path;
  Path output_dir;
  std::uint64_t chunk_secs = 3600;
  static constexpr auto fields() {
    return std::tuple{field("path", &RecoverStem::path), field("output_dir", &RecoverStem::output_dir),
                      field("chunk_secs", &RecoverStem::chunk_secs)};
  }
};

struct Record {
  static constexpr std::string_view cli_name = "record";
  std::optional<std::string> title;
  std::optional<std::string> context;
  std::string mode = "meeting";
  std::string intent = "auto";
  bool allow_degraded = false;
  std::optional<std::string> skip_audio_probe;
  std::optional<std::string> consent;
  std::optional<std::string> consent_notice;
  std::optional<std::string> language;
  std::optional<std::string> device;
  std::vector<std::string> source;
  bool call = false;
  std::optional<Path> diagnose;
  bool mute_mic = false;
  std::optional<std::string> template_;
  static constexpr auto fields() {
    return std::tuple{field("title", &Record::title),
                      field("context", &Record::context),
                      field("mode", &Record::mode),
                      field("intent", &Record::intent),
                      field("allow_degraded", &Record::allow_degraded),
                      field("skip_audio_probe", &Record::skip_audio_probe),
                      field("consent", &Record::consent),
                      field("consent_notice", &Record::consent_notice),
                      field("language", &Record::language),
                      field("device", &Record::device),
                      field("source", &Record::source),
                      field("call", &Record::call),
                      field("diagnose", &Record::diagnose),
                      field("mute_mic", &Record::mute_mic),
                      field("template", &Record::template_)};
  }
};

struct MicToggle {
  static constexpr std::string_view cli_name = "mic-toggle";
  std::optional<std::string> state;
  static constexpr auto fields() { return std::tuple{field("state", &MicToggle::state)}; }
};

struct Note {
  static constexpr std::string_view cli_name = "note";
  std::string text;
  std::optional<Path> meeting;
  static constexpr auto fields() { return std::tuple{field("text", &Note::text), field("meeting", &Note::meeting)}; }
};

struct Stop {
  static constexpr std::string_view cli_name = "stop";
  static constexpr auto fields() { return std::tuple{}; }
};

namespace sensitive {
struct Start {
  static constexpr std::string_view cli_name = "start";
  std::optional<std::string> title;
  static constexpr auto fields() { return std::tuple{field("title", &Start::title)}; }
};
struct Stop {
  static constexpr std::string_view cli_name = "stop";
  static constexpr auto fields() { return std::tuple{}; }
};
}  // namespace sensitive

using SensitiveCommand = std::variant<sensitive::Start, sensitive::Stop>;

struct Sensitive {
  static constexpr std::string_view cli_name = "sensitive";
  SensitiveCommand command;
  static constexpr auto fields() { return std::tuple{field(subcommand_field, &Sensitive::command)}; }
};

struct Extend {
  static constexpr std::string_view cli_name = "extend";
  static constexpr auto fields() { return std::tuple{}; }
};

}  // namespace orvane::cli_tree
