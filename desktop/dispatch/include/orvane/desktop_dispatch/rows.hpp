// The bodies bound to the table's names. Each group of commands registers its rows;
// a name no group bound answers "Command {} is not bound in this program" (the program
// binds every one, and its composition test holds that).
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/desktop_dispatch/table.hpp"

namespace orvane::desktop_dispatch {

class Rows {
 public:
  // False, and nothing bound, for a name outside the table or one already bound.
  bool bind(std::string_view name, Row row);
  // The body at a table index, or null when unbound.
  const Body* body(std::size_t index) const;
  // The whole row at a table index (with whether it reads its arguments alone), or null
  // when unbound.
  const Row* row(std::size_t index) const;
  // The names without a body, in table order.
  std::vector<std::string_view> unbound() const;

 private:
  std::array<Row, command_count> rows_;
};

}  // namespace orvane::desktop_dispatch
