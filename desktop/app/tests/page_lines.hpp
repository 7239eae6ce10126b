// Every line of text a page shows, held to the accessible nodes a reader finds: the
// lines are the page's own text nodes as rendered (read through WebKit's inspector),
// the nodes those of the page's document on the accessibility bus, each read afresh.
// A line counts as read when a node's own name, description or text holds it, never
// the text of the document or of a landmark: those hold a line only for a reader that
// first looked before the page was laid out, and none that comes later.
#pragma once

#include <atspi/atspi.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "atspi_page.hpp"
#include "page_inspector.hpp"

namespace orvane::desktop_app::testing {

// The page's shown lines: each text node that draws something, in a rendered element
// outside any hidden or inert part and, while a modal dialog is open, inside it (a reader
// gets nothing else then). Its text as drawn (white space folded, the case its style
// gives it); a control named by an ARIA label reads as that name instead, once, followed
// by what it shows that neither the name nor its description says, and its description
// as a line of its own; and each choice of a shown menu.
inline constexpr std::string_view shown_lines_script = R"js((() => {
  const skipped = new Set(['SCRIPT', 'STYLE', 'TEMPLATE', 'NOSCRIPT', 'OPTION', 'OPTGROUP', 'TITLE', 'TEXTAREA']);
  const shown = (e) => e.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true });
  const modal = document.querySelector(':modal') || [...document.querySelectorAll('[aria-modal="true"]')].find(shown);
  const controls = 'button,a[href],summary,[role=button],[role=link],[role^=menuitem],[role=tab],[role=option],' +
    '[role=switch],[role=checkbox],[role=radio],[role=treeitem]';
  const flat = (s) => s.replace(/[\s\u00a0\ufffc]+/g, ' ').trim();
  const cased = (text, how) => how === 'uppercase' ? text.toLocaleUpperCase()
    : how === 'lowercase' ? text.toLocaleLowerCase()
    : how === 'capitalize' ? text.replace(/(^|\s)(\S)/g, (all, space, first) => space + first.toLocaleUpperCase())
    : text;
  const textOf = (ids) => flat(ids.split(/\s+/).map((id) => (document.getElementById(id) || {}).textContent || '').join(' '));
  const labelOf = (control) =>
    control.hasAttribute('aria-label') ? flat(control.getAttribute('aria-label')) : textOf(control.getAttribute('aria-labelledby'));
  const where = (element) => {
    const path = [];
    for (let e = element; e && e !== document.body && path.length < 3; e = e.parentElement)
      path.push(e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') +
                (typeof e.className === 'string' && e.className.trim() ? '.' + e.className.trim().split(/\s+/).join('.') : ''));
    return path.join(' < ');
  };
  const named = new Map();
  const lines = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const parent = node.parentElement;
    if (!parent || skipped.has(parent.tagName) || !flat(node.data)) continue;
    if (parent.closest('[aria-hidden="true"],[inert],select') || (modal && !modal.contains(parent)) || !shown(parent)) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    if (![...range.getClientRects()].some((r) => r.width > 0 && r.height > 0)) continue;
    const text = cased(flat(node.data), getComputedStyle(parent).textTransform);
    const control = parent.closest(controls);
    if (control && (control.hasAttribute('aria-label') || control.hasAttribute('aria-labelledby'))) {
      let line = named.get(control);
      if (!line) {
        const described = control.hasAttribute('aria-describedby') ? textOf(control.getAttribute('aria-describedby')) : '';
        line = { text: labelOf(control), where: where(control) };
        line.said = `${line.text} ${described}`.toLocaleLowerCase();
        named.set(control, line);
        lines.push(line);
        if (described) lines.push({ text: described, where: where(control) + ' (its description)' });
      }
      // What the control shows and neither its name nor its description says (the keys a
      // key field shows under its row's title) is read only if its name says it too.
      if (/[\p{L}\p{N}]/u.test(text) && !line.said.includes(text.toLocaleLowerCase())) {
        line.text += ' ' + text;
        line.said += ' ' + text.toLocaleLowerCase();
      }
    } else lines.push({ text, where: where(parent) });
  }
  // A menu's choices are its lines too, read as the items of the menu a reader opens.
  for (const menu of document.body.querySelectorAll('select')) {
    if (menu.closest('[aria-hidden="true"],[inert]') || (modal && !modal.contains(menu)) || !shown(menu)) continue;
    for (const choice of menu.options)
      if (!choice.hidden) lines.push({ text: flat(choice.label || choice.textContent), where: where(menu) + ' > option' });
  }
  return { ready: document.readyState === 'complete', lines: lines.filter((line) => line.text) };
})())js";

struct ShownLine {
  std::string text;
  std::string where;  // the element that draws it, for a failure's message
  bool operator==(const ShownLine&) const = default;
};

// The lines `page` shows now; none while it does not answer or is still loading.
inline std::optional<std::vector<ShownLine>> shown_lines(const PageInspector& inspector, const std::string& page) {
  const auto listed = inspector.page(page);
  if (!listed) return std::nullopt;
  const auto seen = inspector.evaluate(*listed, std::string(shown_lines_script));
  if (!seen || !seen->is_object() || !seen->value("ready", false)) return std::nullopt;
  std::vector<ShownLine> lines;
  for (const auto& line : (*seen)["lines"]) lines.push_back({line.value("text", ""), line.value("where", "")});
  return lines;
}

// The web document of process `pid` whose address is `url` (a reference the caller
// drops), if any.
inline AtspiAccessible* document_at(int pid, const std::string& url) {
  AtspiAccessible* found = nullptr;
  walk_nodes(
      pid,
      [&](AtspiAccessible* node) {
        if (atspi_accessible_get_role(node, nullptr) != ATSPI_ROLE_DOCUMENT_WEB) return Walk::Descend;
        if (AtspiDocument* document = atspi_accessible_get_document_iface(node)) {
          gchar* address = atspi_document_get_document_attribute_value(document, const_cast<gchar*>("URI"), nullptr);
          if (address != nullptr && url == address) found = static_cast<AtspiAccessible*>(g_object_ref(node));
          g_free(address);
          g_object_unref(document);
        }
        return found != nullptr ? Walk::Stop : Walk::Pass;
      },
      2000);
  return found;
}

// Runs of white space (and the object replacement a child stands for) as one space.
inline std::string folded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    // A no-break space, and the object replacement a child stands for.
    for (const std::string_view wide : {std::string_view("\xc2\xa0"), std::string_view("\xef\xbf\xbc")})
      if (text.substr(i, wide.size()) == wide) {
        space = true;
        i += wide.size() - 1;
      }
    if (!space) out.push_back(static_cast<char>(c));
    else if (!out.empty() && out.back() != ' ') out.push_back(' ');
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// What each node of the page's document holds of its own: its name, description and
// text, folded; the document's and the landmarks' left out. Empty while the document is
// not there.
inline std::vector<std::vector<std::string>> held_texts(int pid, const std::string& url) {
  std::vector<std::vector<std::string>> held;
  AtspiAccessible* document = document_at(pid, url);
  if (document == nullptr) return held;
  std::vector<AtspiAccessible*> pending = {document};
  for (int budget = 20000; !pending.empty(); --budget) {
    AtspiAccessible* node = pending.back();
    pending.pop_back();
    if (budget > 0) {
      atspi_accessible_clear_cache(node);
      const AtspiRole role = atspi_accessible_get_role(node, nullptr);
      if (role != ATSPI_ROLE_DOCUMENT_WEB && role != ATSPI_ROLE_LANDMARK) {
        std::vector<std::string> own;
        const auto keep = [&](gchar* text) {
          if (text != nullptr && *text != '\0') own.push_back(folded(text));
          g_free(text);
        };
        keep(atspi_accessible_get_name(node, nullptr));
        keep(atspi_accessible_get_description(node, nullptr));
        if (AtspiText* text = atspi_accessible_get_text_iface(node)) {
          const int length = atspi_text_get_character_count(text, nullptr);
          keep(length > 0 ? atspi_text_get_text(text, 0, length, nullptr) : nullptr);
          g_object_unref(text);
        }
        if (!own.empty()) held.push_back(std::move(own));
      }
      const int children = atspi_accessible_get_child_count(node, nullptr);
      for (int k = children - 1; k >= 0; --k)
        if (AtspiAccessible* child = atspi_accessible_get_child_at_index(node, k, nullptr)) pending.push_back(child);
    }
    g_object_unref(node);
  }
  return held;
}

// How often `line` stands in `text` as whole words: no letter or digit just before or
// after it.
inline int occurrences(const std::string& text, const std::string& line) {
  const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  int count = 0;
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) {
    const bool starts = at == 0 || !word(text[at - 1]) || !word(line.front());
    const bool ends = at + line.size() == text.size() || !word(text[at + line.size()]) || !word(line.back());
    if (starts && ends) ++count;
  }
  return count;
}

// The lines of `shown` that no node holds. A line is held as many times as the nodes
// say it (each node's name, description or text counted once) and needed as many times
// as the page's lines say it, its own and the longer ones that hold it ("Pellum" in
// "Pellum stays in the tray"), so a line is never taken for read because a longer one
// says it. The longest are judged first, and a longer line no node holds needs no node
// to say the shorter ones within it.
inline std::vector<ShownLine> lines_in_no_node(const std::vector<ShownLine>& shown,
                                               const std::vector<std::vector<std::string>>& held) {
  std::map<std::string, std::vector<const ShownLine*>> distinct;
  for (const ShownLine& line : shown)
    if (std::string text = folded(line.text); !text.empty()) distinct[std::move(text)].push_back(&line);
  std::vector<std::string> longest_first;
  for (const auto& [text, lines] : distinct) longest_first.push_back(text);
  std::ranges::stable_sort(longest_first, std::ranges::greater{}, &std::string::size);
  std::vector<std::string> unheld;
  std::vector<ShownLine> missing;
  for (const std::string& text : longest_first) {
    std::size_t needed = 0, holders = 0;
    for (const auto& [other, times] : distinct)
      if (std::ranges::find(unheld, other) == unheld.end())
        needed += static_cast<std::size_t>(occurrences(other, text)) * times.size();
    for (const auto& own : held) {
      int most = 0;
      for (const std::string& said : own) most = std::max(most, occurrences(said, text));
      holders += static_cast<std::size_t>(most);
    }
    if (holders >= needed) continue;
    unheld.push_back(text);
    missing.push_back(*distinct[text].front());
  }
  std::ranges::sort(missing, {}, &ShownLine::text);
  return missing;
}

// The lines of `shown` that a second look, `again`, shows too (a clock's line that
// changed between the looks is neither).
inline std::vector<ShownLine> shown_both_times(const std::vector<ShownLine>& shown, std::vector<ShownLine> again) {
  std::vector<ShownLine> both;
  for (const ShownLine& line : shown)
    if (const auto at = std::ranges::find(again, line); at != again.end()) {
      both.push_back(line);
      again.erase(at);
    }
  return both;
}

// Once `page` of process `pid` (its address ends so, "index.html") has settled (the
// same lines in two looks a moment apart), holds each line it shows to a node of its
// own; waits up to `limit` for the nodes to catch up with the page. The lines no node
// holds then, one a line with where the page draws it; empty when each is read. `seen`
// gets the number of lines held.
inline std::string lines_no_node_reads(int pid, const PageInspector& inspector, const std::string& page,
                                       std::size_t& seen, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<std::vector<ShownLine>> before;
  // Settled once two looks a moment apart show the same lines, and some: a window fading
  // in draws none at first.
  for (;;) {
    auto now = shown_lines(inspector, page);
    const bool settled = now && before && !now->empty() && *now == *before;
    before = std::move(now);
    if (settled || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  if (!before) return "the page " + page + " never answered the inspector";
  std::string url;
  if (const auto listed = inspector.page(page)) url = listed->url;
  std::vector<ShownLine> missing;
  for (;;) {
    const auto held = held_texts(pid, url);
    const auto after = shown_lines(inspector, page);
    const auto lines = after ? shown_both_times(*before, *after) : *before;
    missing = lines_in_no_node(lines, held);
    seen = lines.size() - missing.size();
    // No line the same in both looks (a clock and a state that both moved) says nothing.
    if ((missing.empty() && !lines.empty()) || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (after) before = after;
  }
  std::string said;
  for (const ShownLine& line : missing) said += "  \"" + line.text + "\" in " + line.where + "\n";
  return said;
}

}  // namespace orvane::desktop_app::testing
