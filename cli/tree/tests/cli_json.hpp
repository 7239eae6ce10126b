// Test-only: a parsed command line as compact JSON, so row tables can state the
// expected record in one line. Commands are keyed by their command names. The sparse
// form leaves out every field that holds its default, so a row names only what the
// command line changed; the self-checks tie those defaults to the declarations.
#pragma once

#include <cmath>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/cli_tree/convert.hpp"
#include "orvane/cli_tree/parse.hpp"

namespace orvane::cli_tree::testing {

template <class T>
nlohmann::ordered_json value_json(const T& value, bool sparse = false);

template <class Record>
nlohmann::ordered_json record_json(const Record& record, bool sparse) {
  nlohmann::ordered_json fields = nlohmann::ordered_json::object();
  const Record defaults{};
  auto add = [&](const auto& f) {
    using T = std::remove_cvref_t<decltype(record.*f.member)>;
    nlohmann::ordered_json value = value_json(record.*f.member, sparse);
    constexpr bool group = cli_tree::is_variant<T>::value || cli_tree::is_optional_group<T>::value;
    if (!sparse || group || value != value_json(defaults.*f.member)) fields[std::string(f.id)] = std::move(value);
  };
  std::apply([&](const auto&... f) { (add(f), ...); }, Record::fields());
  nlohmann::ordered_json out;
  out[std::string(Record::cli_name)] = std::move(fields);
  return out;
}

template <class T>
nlohmann::ordered_json value_json(const T& value, bool sparse) {
  if constexpr (cli_tree::is_variant<T>::value) {
    return std::visit([&](const auto& alternative) { return record_json(alternative, sparse); }, value);
  } else if constexpr (cli_tree::is_optional<T>::value) {
    return value ? value_json(*value, sparse) : nlohmann::ordered_json(nullptr);
  } else if constexpr (cli_tree::is_vector<T>::value) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& item : value) list.push_back(value_json(item));
    return list;
  } else if constexpr (std::is_same_v<T, Path>) {
    return value.string();
  } else if constexpr (std::is_same_v<T, float>) {
    return static_cast<double>(value);
  } else {
    return value;
  }
}

// Defined once, in cli_json.cpp: instantiated for every record it is slow to compile.
nlohmann::ordered_json to_json(const Cli& cli, bool sparse = false);

}  // namespace orvane::cli_tree::testing
