// Records of the re-processing and transcription commands: clean, redo-speaker-mapping,
// resummarize, process and transcribe.
#pragma once

#include "orvane/cli_tree/record.hpp"

namespace orvane::cli_tree {

struct Clean {
  static constexpr std::string_view cli_name = "clean";
  std::string meeting;
  bool apply = false;
  static constexpr auto fields() { return std::tuple{field("meeting", &Clean::meeting), field("apply", &Clean::apply)}; }
};

struct RedoSpeakerMapping {
  static constexpr std::string_view cli_name = "redo-speaker-mapping";
  std::string meeting;
  bool apply = false;
  std::optional<std::string> engine;
  bool json = false;
  static constexpr auto fields() {
    return std::tuple{field("meeting", &RedoSpeakerMapping::meeting), field("apply", &RedoSpeakerMapping::apply),
                      field("engine", &RedoSpeakerMapping::engine), field("json", &RedoSpeakerMapping::json)};
  }
};

struct Resummarize {
  static constexpr std::string_view cli_name = "resummarize";
  std::string meeting;
  bool apply = false;
  std::optional<std::string> engine;
  std::optional<std::string> template_;
  bool ingest = false;
  bool json = false;
  static constexpr auto fields() {
    return std::tuple{field("meeting", &Resummarize::meeting), field("apply", &Resummarize::apply),
                      field("engine", &Resummarize::engine),   field("template", &Resummarize::template_),
                      field("ingest", &Resummarize::ingest),   field("json", &Resummarize::json)};
  }
};

struct Process {
  static constexpr std::string_view cli_name = "process";
  Path path;
  std::string content_type = "memo";
  std::optional<std::string> note;
  std::optional<std::string> title;
  std::optional<std::string> language;
  std::optional<std::string> template_;
  std::optional<std::int32_t> authorized_input_fd;
  std::optional<std::uint64_t> authorized_input_bytes;
  std::optional<std::string> authorized_input_format;
  static constexpr auto fields() {
    return std::tuple{field("path", &Process::path),
                      field("content_type", &Process::content_type),
                      field("note", &Process::note),
                      field("title", &Process::title),
                      field("language", &Process::language),
                      field("template", &Process::template_),
                      field("authorized_input_fd", &Process::authorized_input_fd),
                      field("authorized_input_bytes", &Process::authorized_input_bytes),
                      field("authorized_input_format", &Process::authorized_input_format)};
  }
};

struct Transcribe {
  static constexpr std::string_view cli_name = "transcribe";
  Path path;
  bool json = false;
  std::optional<std::string> language;
  bool diarize = false;
  static constexpr auto fields() {
    return std::tuple{field("path", &Transcribe::path), field("json", &Transcribe::json),
                      field("language", &Transcribe::language), field("diarize", &Transcribe::diarize)};
  }
};

}  // namespace orvane::cli_tree
