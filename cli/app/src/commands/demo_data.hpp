// The demo's texts: the files under cli/app/data/demo (the corpus notes, the sample meetings,
// the walkthrough's passages, the agent's settings and instructions), which the build
// embeds byte for byte. A text with "{{name}}" in it is a template the demo fills.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace orvane::cli_app {

struct DemoDataFile {
  std::string_view path;  // under the data folder: "corpus/2026-02-28-pricing-strategy.md"
  std::string_view text;
};

// Every embedded file, in the order the build lists them (generated at build time).
std::span<const DemoDataFile> demo_data_files();

// The text of the file at `path`; empty when the build embedded no such file.
inline std::string_view demo_text(std::string_view path) {
  for (const auto& file : demo_data_files())
    if (file.path == path) return file.text;
  return {};
}

// `text` with each "{{name}}" of `values` replaced by its value, in one pass: a value
// is never searched again, and an unknown name stays as it is.
inline std::string fill_demo_text(std::string_view text,
                                  std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto open = text.find("{{");
    const auto close = open == std::string_view::npos ? open : text.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    const std::string_view name = text.substr(open + 2, close - open - 2);
    const auto* value = std::find_if(values.begin(), values.end(), [&](const auto& v) { return v.first == name; });
    out.append(text.substr(0, open));
    out.append(value == values.end() ? text.substr(open, close + 2 - open) : value->second);
    text.remove_prefix(close + 2);
  }
  out.append(text);
  return out;
}

}  // namespace orvane::cli_app
