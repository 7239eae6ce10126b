// Binding bodies to the table's names.
#include "orvane/desktop_dispatch/rows.hpp"

namespace orvane::desktop_dispatch {

bool Rows::bind(std::string_view name, Row row) {
  const auto index = command_index(name);
  if (!index || rows_[*index].body || !row.body) return false;
  rows_[*index] = std::move(row);
  return true;
}

const Body* Rows::body(std::size_t index) const {
  const Row* found = row(index);
  return found ? &found->body : nullptr;
}

const Row* Rows::row(std::size_t index) const {
  if (index >= rows_.size() || !rows_[index].body) return nullptr;
  return &rows_[index];
}

std::vector<std::string_view> Rows::unbound() const {
  std::vector<std::string_view> out;
  const auto table = command_table();
  for (std::size_t i = 0; i < table.size(); ++i)
    if (!rows_[i].body) out.push_back(table[i].name);
  return out;
}

}  // namespace orvane::desktop_dispatch
