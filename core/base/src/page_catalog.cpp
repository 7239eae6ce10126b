// A reader of the locale files' data (an object literal of `strings` and `patterns`
// whose texts are double-quoted, as JSON writes them), and the pages' lookup.
#include "orvane/base/page_catalog.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/util/never_destroyed.hpp"

namespace orvane::base::i18n {

namespace {

bool space(char c) { return text::ascii_blanks.find(c) != std::string_view::npos; }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool name_char(char c) { return digit(c) || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

struct Unreadable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Blanks and comments.
  void skip() {
    while (at_ < text_.size()) {
      if (space(text_[at_])) {
        ++at_;
      } else if (text_.substr(at_, 2) == "//") {
        const auto end = text_.find('\n', at_);
        at_ = end == std::string_view::npos ? text_.size() : end + 1;
      } else if (text_.substr(at_, 2) == "/*") {
        const auto end = text_.find("*/", at_ + 2);
        if (end == std::string_view::npos) throw Unreadable("a comment is never closed");
        at_ = end + 2;
      } else {
        return;
      }
    }
  }

  bool next_is(char c) {
    skip();
    return at_ < text_.size() && text_[at_] == c;
  }

  void expect(char c) {
    if (!next_is(c)) throw Unreadable(fmt::format("'{}' expected at byte {}", c, at_));
    ++at_;
  }

  // A comma between members, or none before the closing bracket.
  void separator() {
    if (next_is(',')) ++at_;
  }

  std::string name() {
    skip();
    const std::size_t start = at_;
    while (at_ < text_.size() && name_char(text_[at_])) ++at_;
    if (at_ == start) throw Unreadable(fmt::format("a name expected at byte {}", start));
    return std::string(text_.substr(start, at_ - start));
  }

  std::string quoted() {
    skip();
    if (at_ >= text_.size() || text_[at_] != '"') throw Unreadable(fmt::format("a text expected at byte {}", at_));
    const std::size_t start = at_++;
    while (at_ < text_.size() && text_[at_] != '"') at_ += text_[at_] == '\\' ? 2 : 1;
    if (at_ >= text_.size()) throw Unreadable(fmt::format("the text at byte {} is never closed", start));
    ++at_;
    return nlohmann::json::parse(text_.substr(start, at_ - start)).get<std::string>();
  }

  // Moves to just after the first `key:` of the text.
  void seek(std::string_view key) {
    const auto found = text_.find(fmt::format("{}:", key), at_);
    if (found == std::string_view::npos) throw Unreadable(fmt::format("no {}", key));
    at_ = found + key.size() + 1;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

Catalog read_strings(Reader& in) {
  Catalog strings;
  in.seek("strings");
  in.expect('{');
  while (!in.next_is('}')) {
    std::string english = in.quoted();
    in.expect(':');
    strings.insert_or_assign(std::move(english), in.quoted());
    in.separator();
  }
  in.expect('}');
  return strings;
}

std::vector<PagePattern> read_patterns(Reader& in) {
  std::vector<PagePattern> patterns;
  in.seek("patterns");
  in.expect('[');
  while (!in.next_is(']')) {
    in.expect('{');
    std::optional<std::string> re, to;
    while (!in.next_is('}')) {
      const std::string key = in.name();
      if (key != "re" && key != "to") throw Unreadable(fmt::format("a pattern's {} is not re or to", key));
      in.expect(':');
      (key == "re" ? re : to) = in.quoted();
      in.separator();
    }
    in.expect('}');
    in.separator();
    if (!re || !to) throw Unreadable("a pattern without its re and to");
    if (auto compiled = text::Pattern::try_compile(*re)) patterns.push_back({std::move(compiled), std::move(*to)});
  }
  in.expect(']');
  return patterns;
}

std::string normalized(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    if (space(text[at])) {
      ++at;
      continue;
    }
    const std::size_t start = at;
    while (at < text.size() && !space(text[at])) ++at;
    if (!out.empty()) out += ' ';
    out += text.substr(start, at - start);
  }
  return out;
}

// The pages translate a pattern's variable part only when it reads as a sentence; a
// single word there is more likely a name.
bool sentence(std::string_view part) {
  const std::string words = normalized(part);
  return std::count(words.begin(), words.end(), ' ') >= 2;
}

// A sentence that ends as one (a full stop, a question or an exclamation mark, an
// ellipsis) is a text of its own, never a name: one the catalog lacks is not spliced
// into another language's words.
bool whole_sentence(std::string_view part) {
  const std::string words = normalized(part);
  return sentence(words) && (words.ends_with('.') || words.ends_with('!') || words.ends_with('?') ||
                             words.ends_with("\u2026"));
}

std::optional<std::string> expand(std::string_view to, std::string_view subject, const text::PatternMatch& match,
                                  const PageCatalog& catalog, bool nested);

std::optional<std::string> lookup(const PageCatalog& catalog, const std::string& english, bool nested) {
  if (const auto exact = catalog.strings.find(english); exact != catalog.strings.end()) return exact->second;
  for (const PagePattern& rule : catalog.patterns) {
    const auto match = rule.re->find(english);
    if (!match) continue;
    if (auto whole = expand(rule.to, english, *match, catalog, nested))
      return english.substr(0, match->start) + *whole + english.substr(match->end);
  }
  return std::nullopt;
}

// The pattern's text with its variable parts, or none when a part that is a whole
// sentence has no translation (or sits deeper than one level): such a text is a text the
// catalog lacks, and falls back whole rather than half translated.
std::optional<std::string> expand(std::string_view to, std::string_view subject, const text::PatternMatch& match,
                                  const PageCatalog& catalog, bool nested) {
  std::string out;
  for (std::size_t at = 0; at < to.size(); ++at) {
    if (to[at] != '$' || at + 1 >= to.size() || !digit(to[at + 1])) {
      out += to[at];
      continue;
    }
    const auto part = match.group(subject, static_cast<std::size_t>(to[++at] - '0'));
    if (!part) continue;
    const std::string text(*part);
    if (!sentence(text)) {
      out += text;
      continue;
    }
    const auto translated = nested ? std::nullopt : lookup(catalog, text, true);
    if (translated) {
      out += *translated;
      continue;
    }
    if (whole_sentence(text)) return std::nullopt;
    out += text;
  }
  return out;
}

}  // namespace

PageCatalog parse_page_catalog(std::string_view locale_name, std::string_view script) {
  try {
    Reader in(script);
    PageCatalog catalog;
    catalog.strings = read_strings(in);
    catalog.patterns = read_patterns(in);
    return catalog;
  } catch (const std::exception& e) {
    spdlog::warn("failed to read the pages' catalog; its texts stay English (locale: {}, error: {})", locale_name,
                 e.what());
    return {};
  }
}

std::string page_translation(const PageCatalog& catalog, std::string_view english) {
  return lookup(catalog, normalized(english), false).value_or(std::string(english));
}

namespace {

// The pages' catalogs of the process: their scripts as handed in, each read once on
// first use. A lock per look-up: notices and tray times are few.
struct PageCatalogs {
  std::mutex lock;
  std::string scripts[2];
  std::shared_ptr<const PageCatalog> read[2];
};

PageCatalogs& page_catalogs() {
  // Never destroyed: a thread still at work while the program exits may look a text up.
  static util::NeverDestroyed<PageCatalogs> catalogs;
  return *catalogs;
}

}  // namespace

void use_page_catalogs(std::string pt_br_script, std::string zh_cn_script) {
  PageCatalogs& catalogs = page_catalogs();
  const std::lock_guard held(catalogs.lock);
  catalogs.scripts[0] = std::move(pt_br_script);
  catalogs.scripts[1] = std::move(zh_cn_script);
  catalogs.read[0].reset();
  catalogs.read[1].reset();
}

std::string translate(std::string_view english) {
  const UiLocale locale = current_locale();
  if (locale == UiLocale::En) return std::string(english);
  if (const std::string_view own = tr(english); own.data() != english.data()) return std::string(own);
  const std::size_t at = locale == UiLocale::PtBr ? 0 : 1;
  std::shared_ptr<const PageCatalog> catalog;
  {
    PageCatalogs& catalogs = page_catalogs();
    const std::lock_guard held(catalogs.lock);
    // Before the program hands its catalogs in (or in one with no pages) only the
    // built-in catalogue speaks.
    if (catalogs.scripts[at].empty()) return std::string(english);
    if (!catalogs.read[at])
      catalogs.read[at] = std::make_shared<const PageCatalog>(
          parse_page_catalog(at == 0 ? "pt-BR" : "zh-CN", catalogs.scripts[at]));
    catalog = catalogs.read[at];
  }
  return page_translation(*catalog, english);
}

}  // namespace orvane::base::i18n
