// Records of the setup, service and maintenance commands, with the `template` group.
#pragma once

#include "orvane/cli_tree/record.hpp"

namespace orvane::cli_tree {

namespace templates {
struct List {
  static constexpr std::string_view cli_name = "list";
  static constexpr auto fields() { return std::tuple{}; }
};
struct Show {
  static constexpr std::string_view cli_name = "show";
  std::string slug;
  static constexpr auto fields() { return std::tuple{field("slug", &Show::slug)}; }
};
struct Validate {
  static constexpr std::string_view cli_name = "validate";
  Path path;
  static constexpr auto fields() { return std::tuple{field("path", &Validate::path)}; }
};
}  // namespace templates

using TemplateCommand = std::variant<templates::List, templates::Show, templates::Validate>;

struct Template {
  static constexpr std::string_view cli_name = "template";
  TemplateCommand command;
  static constexpr auto fields() { return std::tuple{field(subcommand_field, &Template::command)}; }
};

struct Watch {
  static constexpr std::string_view cli_name = "watch";
  std::optional<Path> dir;
  std::optional<std::string> language;
  static constexpr auto fields() { return std::tuple{field("dir", &Watch::dir), field("language", &Watch::language)}; }
};

struct Setup {
  static constexpr std::string_view cli_name = "setup";
  std::optional<std::string> model;
  bool vad = false;
  bool list = false;
  bool diarization = false;
  bool parakeet = false;
  std::string parakeet_model = "tdt-600m";
  bool sherpa = false;
  std::optional<std::string> sherpa_model;
  bool demo = false;
  static constexpr auto fields() {
    return std::tuple{field("model", &Setup::model),
                      field("vad", &Setup::vad),
                      field("list", &Setup::list),
                      field("diarization", &Setup::diarization),
                      field("parakeet", &Setup::parakeet),
                      field("parakeet_model", &Setup::parakeet_model),
                      field("sherpa", &Setup::sherpa),
                      field("sherpa_model", &Setup::sherpa_model),
                      field("demo", &Setup::demo)};
  }
};

struct Qmd {
  static constexpr std::string_view cli_name = "qmd";
  std::string action;
  std::string collection = "orvane";
  static constexpr auto fields() { return std::tuple{field("action", &Qmd::action), field("collection", &Qmd::collection)}; }
};

struct Automate {
  static constexpr std::string_view cli_name = "automate";
  std::string kind;
  std::optional<Path> output;
  std::optional<std::string> delivery_target;
  bool json = false;
  static constexpr auto fields() {
    return std::tuple{field("kind", &Automate::kind), field("output", &Automate::output),
                      field("delivery_target", &Automate::delivery_target), field("json", &Automate::json)};
  }
};

struct Service {
  static constexpr std::string_view cli_name = "service";
  std::string action;
  static constexpr auto fields() { return std::tuple{field("action", &Service::action)}; }
};

struct Logs {
  static constexpr std::string_view cli_name = "logs";
  bool errors = false;
  std::size_t lines = 50;
  static constexpr auto fields() { return std::tuple{field("errors", &Logs::errors), field("lines", &Logs::lines)}; }
};

struct Health {
  static constexpr std::string_view cli_name = "health";
  bool json = false;
  static constexpr auto fields() { return std::tuple{field("json", &Health::json)}; }
};

struct Demo {
  static constexpr std::string_view cli_name = "demo";
  bool full = false;
  bool clean = false;
  bool query = false;
  static constexpr auto fields() {
    return std::tuple{field("full", &Demo::full), field("clean", &Demo::clean), field("query", &Demo::query)};
  }
};

struct Schema {
  static constexpr std::string_view cli_name = "schema";
  static constexpr auto fields() { return std::tuple{}; }
};

}  // namespace orvane::cli_tree
