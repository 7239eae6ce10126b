#include "orvane/note/frontmatter_json.hpp"

#include <charconv>
#include <cstdlib>

namespace orvane::note::markdown {

namespace {

nlohmann::json plain_scalar(const std::string& text) {
  if (yaml::plain_null(text)) return nullptr;
  bool flag = false;
  if (yaml::plain_bool(text, &flag)) return flag;
  if (yaml::plain_int(text)) {
    std::int64_t signed_value = 0;
    if (auto r = std::from_chars(text.data(), text.data() + text.size(), signed_value); r.ec == std::errc{})
      return signed_value;
    std::uint64_t unsigned_value = 0;
    if (auto r = std::from_chars(text.data(), text.data() + text.size(), unsigned_value); r.ec == std::errc{})
      return unsigned_value;
  }
  if (yaml::plain_float(text)) {
    // .nan and .inf: JSON has no such numbers, and a non-finite number is written null.
    if (text.find_first_of("nNiI") != std::string::npos) return nullptr;
    return std::strtod(text.c_str(), nullptr);
  }
  return text;
}

// The writer quotes every text that a plain scalar would read as something else, so
// typing plain scalars by the YAML core rules gives back what the record held.
nlohmann::json to_json(const yaml::Node& node) {
  nlohmann::json value;
  switch (node.kind) {
    case yaml::Node::Kind::Scalar:
      value = node.is_plain() ? plain_scalar(node.text) : nlohmann::json(node.text);
      break;
    case yaml::Node::Kind::Sequence:
      value = nlohmann::json::array();
      for (const auto& item : node.children) value.push_back(to_json(item));
      break;
    case yaml::Node::Kind::Mapping:
      value = nlohmann::json::object();
      for (std::size_t i = 0; i < node.entries(); ++i) value[node.key_at(i).text] = to_json(node.value_at(i));
      break;
  }
  // A tagged value (an unrecognised enumeration word, "!other") is its tag's variant.
  if (node.tag.size() > 1 && node.tag.front() == '!') return nlohmann::json{{node.tag.substr(1), value}};
  return value;
}

}  // namespace

nlohmann::json frontmatter_json(const Frontmatter& fm) {
  Frontmatter known = fm;
  known.unknown_keys.clear();
  return to_json(yaml::write_record(known));
}

}  // namespace orvane::note::markdown
