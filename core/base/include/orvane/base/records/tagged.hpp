// Internally tagged enumerations (an object whose key `type` or `event_type` names the
// variant, or an array whose first element does): the value is buffered whole, as the
// tag may come last, and split into the variant's index and its remaining content.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/json/record.hpp"

namespace orvane::base::records {

// What a buffered value is, as the failure texts name it ("integer `5`", "map").
std::string found_json(const json::Json& value);

// The spelling's index among `forms` for the tag, and everything but the tag: the
// object without its tag key, or the array without its first element.
struct Tagged {
  std::size_t index = 0;
  json::Json rest;
};
json::Read<Tagged> split_tagged(const json::Json& value, std::string_view tag_key, std::string_view enum_name,
                                std::span<const std::string_view> forms);

// Reads a buffered variant's content as record R; failures carry no place yet.
template <json::Described R>
json::Read<R> read_content(const json::Json& rest) {
  return json::read_parsed<R>(rest);
}

}  // namespace orvane::base::records
