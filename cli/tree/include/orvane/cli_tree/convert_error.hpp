// Why the matches of a command line did not fill its record: a tree and a record that
// disagree. The texts follow "error: " in the usage error the program prints.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"

namespace orvane::cli_tree {

struct ConvertError {
  struct MissingArgument { std::string id; };
  struct MissingSubcommand {};
  struct UnknownSubcommand { std::string name; };
  struct StandsAlone { std::string name; };  // a mode given other arguments
  using Variant = std::variant<MissingArgument, MissingSubcommand, UnknownSubcommand, StandsAlone>;

  template <orvane::detail::AlternativeOf<Variant> A>
  ConvertError(A alt) : value(std::move(alt)) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::cli_tree
