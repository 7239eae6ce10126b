// Records of the bridge, capability and speech-evaluation commands, with the hidden
// `autoresearch` group and the `apple-speech` group.
#pragma once

#include "orvane/cli_tree/record.hpp"

namespace orvane::cli_tree {

struct KnowledgeStatus {
  static constexpr std::string_view cli_name = "knowledge-status";
  bool json = false;
  static constexpr auto fields() { return std::tuple{field("json", &KnowledgeStatus::json)}; }
};

struct AgentReadiness {
  static constexpr std::string_view cli_name = "agent-readiness";
  bool json = false;
  static constexpr auto fields() { return std::tuple{field("json", &AgentReadiness::json)}; }
};

struct MeetingsRoot {
  static constexpr std::string_view cli_name = "meetings-root";
  bool json = false;
  static constexpr auto fields() { return std::tuple{field("json", &MeetingsRoot::json)}; }
};

// The variant names differ from the spelled sub-commands: decode-hints is Run.
namespace autoresearch {
struct Run {
  static constexpr std::string_view cli_name = "decode-hints";
  Path corpus;
  std::optional<Path> out;
  std::optional<std::string> engine;
  bool json = false;
  static constexpr auto fields() {
    return std::tuple{field("corpus", &Run::corpus), field("out", &Run::out), field("engine", &Run::engine),
                      field("json", &Run::json)};
  }
};
struct Compare {
  static constexpr std::string_view cli_name = "compare-decode-hints";
  Path left;
  Path right;
  std::optional<Path> out;
  bool json = false;
  static constexpr auto fields() {
    return std::tuple{field("left", &Compare::left), field("right", &Compare::right), field("out", &Compare::out),
                      field("json", &Compare::json)};
  }
};
struct List {
  static constexpr std::string_view cli_name = "list-decode-hints";
  std::uint64_t limit = 10;
  bool json = false;
  static constexpr auto fields() { return std::tuple{field("limit", &List::limit), field("json", &List::json)}; }
};
}  // namespace autoresearch

using AutoresearchCommand = std::variant<autoresearch::Run, autoresearch::Compare, autoresearch::List>;

struct Autoresearch {
  static constexpr std::string_view cli_name = "autoresearch";
  AutoresearchCommand command;
  static constexpr auto fields() { return std::tuple{field(subcommand_field, &Autoresearch::command)}; }
};

namespace apple_speech {
struct Capabilities {
  static constexpr std::string_view cli_name = "capabilities";
  bool json = false;
  static constexpr auto fields() { return std::tuple{field("json", &Capabilities::json)}; }
};
struct Benchmark {
  static constexpr std::string_view cli_name = "benchmark";
  Path corpus;
  std::optional<Path> out;
  bool json = false;
  static constexpr auto fields() {
    return std::tuple{field("corpus", &Benchmark::corpus), field("out", &Benchmark::out), field("json", &Benchmark::json)};
  }
};
}  // namespace apple_speech

using AppleSpeechCommand = std::variant<apple_speech::Capabilities, apple_speech::Benchmark>;

struct AppleSpeech {
  static constexpr std::string_view cli_name = "apple-speech";
  AppleSpeechCommand command;
  static constexpr auto fields() { return std::tuple{field(subcommand_field, &AppleSpeech::command)}; }
};

struct Capabilities {
  static constexpr std::string_view cli_name = "capabilities";
  bool json = false;
  static constexpr auto fields() { return std::tuple{field("json", &Capabilities::json)}; }
};

}  // namespace orvane::cli_tree
