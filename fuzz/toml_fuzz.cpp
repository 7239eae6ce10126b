// The lossless TOML editor and the settings reader over outside text. A text the
// editor accepts renders back byte for byte and still parses after edits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_home.hpp"
#include "orvane/config/config.hpp"
#include "orvane/config/toml_edit.hpp"

namespace {

namespace te = orvane::config::toml_edit;

void must_parse(const te::Document& doc) {
  if (!te::Document::parse(doc.to_string())) std::abort();
}

// A few edits of each kind, in the root and in the first sub-table.
void edit(te::Document doc) {
  auto& root = doc.root();
  const auto keys = root.keys();
  if (!keys.empty()) {
    if (const auto* item = root.get(keys.front()); item && item->is_value())
      (void)root.replace_keeping_decor(keys.front(), te::Value::integer(1));
    must_parse(doc);
    for (const auto& key : keys)
      if (auto* item = root.get(key); item && item->as_table_like()) {
        item->as_table_like()->set_value("fuzz_key", te::Value::string("a \"quoted\"\nvalue"));
        must_parse(doc);
        break;
      }
    (void)root.remove(keys.back());
    must_parse(doc);
  }
  root.set_value("fuzz_root", te::Value::array({te::Value::floating(0.5), te::Value::boolean(true)}));
  must_parse(doc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto doc = te::Document::parse(text)) {
    if (doc->to_string() != text) std::abort();
    edit(*doc);
  }
  (void)te::text_for_toml_pp(text);
  (void)orvane::config::raw_table_has_key(text, "transcription", "model");
  (void)orvane::config::parse_document(text);
  return 0;
}
