// nlohmann::json and nlohmann::ordered_json, with their parsers and serializers
// compiled once (src/json/nlohmann_*.cpp) instead of in every file that parses or
// dumps a value, which cost 2 to 4 s of CPU each. Include this instead of
// <nlohmann/json.hpp>.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

// The classes compiled once per value type J, declared with `how` (`extern template`
// here, `template` in the file that holds them). Texts are parsed from a std::string
// or a character range (std::string_view, const char*).
#define ORVANE_NLOHMANN_CLASSES(how, J)                                                         \
  how class parser<J, iterator_input_adapter<const char*>>;                                     \
  how class parser<J, iterator_input_adapter<std::string::const_iterator>>;                     \
  how class lexer<J, iterator_input_adapter<const char*>>;                                      \
  how class lexer<J, iterator_input_adapter<std::string::const_iterator>>;                      \
  how class json_sax_dom_parser<J>;                                                             \
  how class json_sax_dom_callback_parser<J>;                                                    \
  how class serializer<J>;

NLOHMANN_JSON_NAMESPACE_BEGIN
namespace detail {
ORVANE_NLOHMANN_CLASSES(extern template, ::nlohmann::json)
ORVANE_NLOHMANN_CLASSES(extern template, ::nlohmann::ordered_json)
}  // namespace detail
NLOHMANN_JSON_NAMESPACE_END
