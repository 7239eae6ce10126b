// Records of parsed commands bind their fields to argument ids with `field`, in table
// order, so one generic conversion fills every record and tests can walk them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

namespace orvane::cli_tree {

template <class Record, class T>
struct Field {
  std::string_view id;
  T Record::*member;
};

template <class Record, class T>
constexpr Field<Record, T> field(std::string_view id, T Record::*member) {
  return {id, member};
}

// The field that carries a sub-command group's record.
inline constexpr std::string_view subcommand_field = "command";

using Path = std::filesystem::path;

}  // namespace orvane::cli_tree
