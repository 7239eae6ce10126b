// Records of the status, jobs and storage commands: status, jobs, paths, storage and
// cleanup.
#pragma once

#include "orvane/cli_tree/record.hpp"

namespace orvane::cli_tree {

struct Status {
  static constexpr std::string_view cli_name = "status";
  static constexpr auto fields() { return std::tuple{}; }
};

struct Jobs {
  static constexpr std::string_view cli_name = "jobs";
  bool all = false;
  bool json = false;
  std::size_t limit = 10;
  static constexpr auto fields() {
    return std::tuple{field("all", &Jobs::all), field("json", &Jobs::json), field("limit", &Jobs::limit)};
  }
};

struct Paths {
  static constexpr std::string_view cli_name = "paths";
  bool json = false;
  static constexpr auto fields() { return std::tuple{field("json", &Paths::json)}; }
};

struct Storage {
  static constexpr std::string_view cli_name = "storage";
  bool json = false;
  static constexpr auto fields() { return std::tuple{field("json", &Storage::json)}; }
};

struct Cleanup {
  static constexpr std::string_view cli_name = "cleanup";
  bool apply = false;
  std::optional<std::string> older_than;
  bool json = false;
  static constexpr auto fields() {
    return std::tuple{field("apply", &Cleanup::apply), field("older_than", &Cleanup::older_than),
                      field("json", &Cleanup::json)};
  }
};

}  // namespace orvane::cli_tree
