// Binding bodies to the table's names.
#include "orvane/desktop_dispatch/rows.hpp"

namespace orvane::desktop_dispatch {

bool Rows::bind(std::string_view name, Body body) {
  const auto index = command_index(name);
  if (!index || bodies_[*index] || !body) return false;
  bodies_[*index] = std::move(body);
  return true;
}

const Body* Rows::body(std::size_t index) const {
  if (index >= bodies_.size() || !bodies_[index]) return nullptr;
  return &bodies_[index];
}

std::vector<std::string_view> Rows::unbound() const {
  std::vector<std::string_view> out;
  const auto table = command_table();
  for (std::size_t i = 0; i < table.size(); ++i)
    if (!bodies_[i]) out.push_back(table[i].name);
  return out;
}

}  // namespace orvane::desktop_dispatch
