#include "orvane/note/frontmatter_json.hpp"

#include <charconv>
#include <cstdlib>

#include "orvane/note/yaml_json.hpp"

namespace orvane::note::markdown {

namespace yaml {

namespace {

nlohmann::json plain_scalar(const std::string& text) {
  if (plain_null(text)) return nullptr;
  bool flag = false;
  if (plain_bool(text, &flag)) return flag;
  if (plain_int(text)) {
    std::int64_t signed_value = 0;
    if (auto r = std::from_chars(text.data(), text.data() + text.size(), signed_value); r.ec == std::errc{})
      return signed_value;
    std::uint64_t unsigned_value = 0;
    if (auto r = std::from_chars(text.data(), text.data() + text.size(), unsigned_value); r.ec == std::errc{})
      return unsigned_value;
  }
  if (plain_float(text)) {
    // .nan and .inf: JSON has no such numbers, and a non-finite number is written null.
    if (text.find_first_of("nNiI") != std::string::npos) return nullptr;
    return std::strtod(text.c_str(), nullptr);
  }
  return text;
}

}  // namespace

std::optional<nlohmann::json> to_json(const Node& node, JsonForm form) {
  nlohmann::json value;
  switch (node.kind) {
    case Node::Kind::Scalar:
      value = node.is_plain() ? plain_scalar(node.text) : nlohmann::json(node.text);
      break;
    case Node::Kind::Sequence:
      value = nlohmann::json::array();
      for (const auto& item : node.children) {
        auto json = to_json(item, form);
        if (!json) return std::nullopt;
        value.push_back(std::move(*json));
      }
      break;
    case Node::Kind::Mapping:
      value = nlohmann::json::object();
      for (std::size_t i = 0; i < node.entries(); ++i) {
        if (!node.key_at(i).is_scalar()) return std::nullopt;
        auto json = to_json(node.value_at(i), form);
        if (!json) return std::nullopt;
        value[node.key_at(i).text] = std::move(*json);
      }
      break;
  }
  if (form.tags_as_variants && node.tag.size() > 1 && node.tag.front() == '!')
    return nlohmann::json{{node.tag.substr(1), value}};
  return value;
}

}  // namespace yaml

// The writer quotes every text that a plain scalar would read as something else, and
// keys every mapping by a text, so typing plain scalars by the YAML core rules gives
// back what the record held.
nlohmann::json frontmatter_json(const Frontmatter& fm) {
  Frontmatter known = fm;
  known.unknown_keys.clear();
  return yaml::to_json(yaml::write_record(known)).value_or(nullptr);
}

}  // namespace orvane::note::markdown
