#include "orvane/base/records/tagged.hpp"

namespace orvane::base::records {

std::string found_json(const json::Json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return v.get<bool>() ? "boolean `true`" : "boolean `false`";
  if (v.is_string()) return json::found_string(v.get_ref<const std::string&>());
  if (v.is_array()) return "sequence";
  if (v.is_object()) return "map";
  json::Number n;
  if (v.is_number_unsigned()) n = {json::Number::Unsigned, v.get<std::uint64_t>(), 0, 0};
  else if (v.is_number_integer()) n = {json::Number::Negative, 0, v.get<std::int64_t>(), 0};
  else n = {json::Number::Float, 0, 0, v.get<double>()};
  return json::found(n);
}

json::Read<Tagged> split_tagged(const json::Json& value, std::string_view tag_key, std::string_view enum_name,
                                std::span<const std::string_view> forms) {
  const std::string expected = "internally tagged enum " + std::string(enum_name);
  const json::Json* tag = nullptr;
  Tagged out;
  if (value.is_object()) {
    const auto it = value.find(std::string(tag_key));
    if (it == value.end()) return std::unexpected(json::missing_field(tag_key));
    tag = &*it;
    out.rest = value;
    out.rest.erase(std::string(tag_key));
  } else if (value.is_array()) {
    if (value.empty()) return std::unexpected(json::invalid_length(0, expected));
    tag = &value.front();
    out.rest = json::Json::array();
    for (std::size_t i = 1; i < value.size(); ++i) out.rest.push_back(value[i]);
  } else {
    return std::unexpected(json::invalid_type(found_json(value), expected));
  }
  if (!tag->is_string()) return std::unexpected(json::invalid_type(found_json(*tag), "variant identifier"));
  const auto& spelling = tag->get_ref<const std::string&>();
  for (std::size_t i = 0; i < forms.size(); ++i)
    if (forms[i] == spelling) {
      out.index = i;
      return out;
    }
  return std::unexpected(json::unknown_variant(spelling, forms));
}

}  // namespace orvane::base::records
