// Front matter patched key by key: the block cut into its top-level keys (a key line at
// the first column and the indented, sequence or comment lines under it), the writer's
// forms of the record before and after compared key by key, and only the keys that
// differ spliced in. The comments and blank lines at the first column that end a key's
// lines stand before the next key and stay where they are. The result is read back and
// must give the new record.
#include "orvane/note/frontmatter_patch.hpp"

#include <algorithm>
#include <vector>

#include "orvane/base/text/ascii.hpp"

namespace orvane::note::markdown {

namespace {

struct KeyBlock {
  std::string key;   // empty for the lines before the first key
  std::string text;  // its lines, each with its line break
};

// A line that opens a top-level key: it starts at the first column with neither
// white space, a comment, a sequence dash nor a line break.
std::optional<std::string> key_of(std::string_view line) {
  if (line.empty() || std::string_view(" \t#-\r\n").find(line.front()) != std::string_view::npos) return std::nullopt;
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string key(base::text::trim(line.substr(0, colon)));
  if (key.size() >= 2 && (key.front() == '"' || key.front() == '\'') && key.back() == key.front())
    key = key.substr(1, key.size() - 2);
  return key;
}

// `text`'s lines (each ending with a line feed) grouped under their keys.
std::vector<KeyBlock> key_blocks(std::string_view text) {
  std::vector<KeyBlock> blocks{{"", ""}};
  for (std::size_t at = 0; at < text.size();) {
    const auto lf = text.find('\n', at);
    const std::size_t next = lf == std::string_view::npos ? text.size() : lf + 1;
    const std::string_view line = text.substr(at, next - at);
    if (auto key = key_of(line)) blocks.push_back({std::move(*key), ""});
    blocks.back().text += line;
    at = next;
  }
  return blocks;
}

const KeyBlock* find_key(const std::vector<KeyBlock>& blocks, std::string_view key) {
  const auto it = std::ranges::find_if(blocks, [&](const KeyBlock& b) { return !b.key.empty() && b.key == key; });
  return it == blocks.end() ? nullptr : &*it;
}

std::string in_line_ending(std::string text, std::string_view eol) {
  if (eol != "\n") base::text::replace_all(text, "\n", eol);
  return text;
}

// The lines that end `text` and open at the first column with a comment, or are blank:
// they belong to what follows, not to the key above them.
std::string_view trailing_comments(std::string_view text) {
  std::size_t run = text.size();  // where the last run of such lines starts
  for (std::size_t at = 0; at < text.size();) {
    const auto lf = text.find('\n', at);
    const std::size_t next = lf == std::string_view::npos ? text.size() : lf + 1;
    const std::string_view line = text.substr(at, next - at);
    const bool aside = line.starts_with('#') || line == "\n" || line == "\r\n";
    if (!aside) run = text.size();
    else if (run == text.size()) run = at;
    at = next;
  }
  return text.substr(run);
}

// Where a read puts a key the record does not know only says where a whole write would
// put it: a patched block holds each key where it stands, so the records are compared by
// their keys and values alone.
bool same_record(Frontmatter a, Frontmatter b) {
  for (Frontmatter* fm : {&a, &b}) {
    for (yaml::CarriedKey& carried : fm->unknown_keys) carried.after = 0;
    std::ranges::stable_sort(fm->unknown_keys, {}, [](const yaml::CarriedKey& c) { return c.key.text; });
  }
  return a == b;
}

}  // namespace

std::optional<std::string> patched_frontmatter(std::string_view block, const Frontmatter& before,
                                               const Frontmatter& after) {
  const auto old_yaml = write_frontmatter(before);
  const auto new_yaml = write_frontmatter(after);
  if (!old_yaml || !new_yaml) return std::nullopt;
  const std::vector<KeyBlock> old_written = key_blocks(*old_yaml);
  const std::vector<KeyBlock> new_written = key_blocks(*new_yaml);
  const auto changed = [&](const KeyBlock& b) {
    const KeyBlock* was = find_key(old_written, b.key);
    return was == nullptr || was->text != b.text;
  };
  const bool any_new = std::ranges::any_of(new_written, [&](const KeyBlock& b) { return !b.key.empty() && changed(b); });
  const bool any_gone = std::ranges::any_of(
      old_written, [&](const KeyBlock& b) { return !b.key.empty() && find_key(new_written, b.key) == nullptr; });
  if (!any_new && !any_gone) return std::string(block);

  // The block's lines all end with its line break while patching; the last one's is
  // taken off again, as the fence after it carries it.
  const std::string_view eol = block.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  std::vector<KeyBlock> own = key_blocks(std::string(block) + "\n");
  std::string out;
  std::vector<std::string> placed;
  for (const KeyBlock& b : own) {
    if (b.key.empty()) {
      out += b.text;
      continue;
    }
    const KeyBlock* now = find_key(new_written, b.key);
    const std::string_view kept = trailing_comments(b.text);
    if (now == nullptr && find_key(old_written, b.key) != nullptr) {  // no longer written
      out += kept;
      continue;
    }
    if (now != nullptr && changed(*now)) {
      if (std::ranges::find(placed, b.key) != placed.end()) return std::nullopt;  // a key given twice
      out += in_line_ending(now->text, eol);
      out += kept;
      placed.push_back(b.key);
      continue;
    }
    out += b.text;
  }
  for (const KeyBlock& b : new_written) {
    if (b.key.empty() || !changed(b) || std::ranges::find(placed, b.key) != placed.end()) continue;
    if (!out.ends_with('\n')) out += eol;
    out += in_line_ending(b.text, eol);
  }
  if (out.ends_with('\n')) out.pop_back();
  auto reread = read_frontmatter(out);
  if (!reread || !same_record(*reread, after)) return std::nullopt;
  return out;
}

}  // namespace orvane::note::markdown
