#include "orvane/dictation/context.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "chars.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::dictation::dictation_context {
namespace {

using base::text::ascii_lower;

constexpr std::size_t max_field_bytes = 16384;
constexpr std::size_t max_selection_units = 400;

bool contains_any(std::string_view text, std::span<const std::string_view> words) {
  return std::ranges::any_of(words, [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

std::u16string to_utf16(std::u32string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (const char32_t c : text) {
    if (c < 0x10000) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
  return out;
}

bool is_high(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The characters of `units`, or nothing when a surrogate is unpaired (a range edge cut
// a pair in two).
std::optional<std::u32string> from_utf16(std::u16string_view units) {
  std::u32string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (is_low(u)) return std::nullopt;
    if (!is_high(u)) {
      out.push_back(u);
      continue;
    }
    if (i + 1 == units.size() || !is_low(units[i + 1])) return std::nullopt;
    out.push_back(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
    ++i;
  }
  return out;
}

// On Linux the name is the window's class and the identifier its GTK application id:
// "Gnome-terminal" / "org.gnome.Terminal", "konsole" / "org.kde.konsole", "foot".
constexpr std::array<std::string_view, 16> terminal_words = {
    "ghostty", "com.microsoft.vscode", "visual studio code", "com.apple.terminal", "iterm", "warp",
    "alacritty", "kitty", "wezterm", "hyper", "gnome-terminal", "konsole", "xterm", "tilix", "foot",
    "xfce4-terminal"};
constexpr std::array<std::string_view, 6> agent_words = {"chatgpt", "claude", "com.openai", "com.anthropic", "cursor",
                                                         "windsurf"};
constexpr std::array<std::string_view, 8> chat_words = {"slack",  "discord",  "messages", "msteams", "microsoft teams",
                                                        "signal", "whatsapp", "telegram"};
constexpr std::array<std::string_view, 12> document_words = {
    "com.apple.mail", "superhuman", "gmail",  "outlook", "textedit", "pages", "microsoft word", "com.microsoft.word",
    "notion",         "obsidian",   "bear",   "notes"};
constexpr std::array<std::string_view, 7> browser_words = {"safari", "chrome", "chromium", "firefox", "brave", "arc",
                                                           "edge"};

// Each service's web app at its public address.
constexpr std::array<std::pair<std::string_view, DictationTargetKind>, 13> web_apps = {{
    {"notion.so", DictationTargetKind::email_document},
    {"www.notion.so", DictationTargetKind::email_document},
    {"claude.ai", DictationTargetKind::agent_prompt},
    {"chatgpt.com", DictationTargetKind::agent_prompt},
    {"discord.com", DictationTargetKind::chat},
    {"app.slack.com", DictationTargetKind::chat},
    {"mail.google.com", DictationTargetKind::email_document},
    {"docs.google.com", DictationTargetKind::email_document},
    {"outlook.live.com", DictationTargetKind::email_document},
    {"outlook.office.com", DictationTargetKind::email_document},
    {"web.whatsapp.com", DictationTargetKind::chat},
    {"web.telegram.org", DictationTargetKind::chat},
    {"mail.superhuman.com", DictationTargetKind::email_document},
}};

std::string app_key(std::optional<std::string_view> app_name, std::optional<std::string_view> bundle_id) {
  return ascii_lower(app_name.value_or("")) + " " + ascii_lower(bundle_id.value_or(""));
}

bool is_title_word(std::u32string_view word) {
  if (word.empty() || !chars::is_uppercase(word.front()) || !chars::is_letter(word.front())) return false;
  return std::ranges::all_of(word, [](char32_t c) { return chars::is_letter(c) || c == U'\'' || c == U'\u2019' || c == U'-'; });
}

}  // namespace

bool ContextFieldMetadata::permits_context() const {
  if (is_protected) return false;
  if (role != "AXTextArea" && !(role == "AXTextField" && !in_browser)) return false;
  const std::string hints = base::text::to_lower(std::string(subrole) + " " + std::string(description) + " " + std::string(input_type));
  constexpr std::array<std::string_view, 15> secret_words = {
      "secure", "password", "protected", "numeric", "number", "decimal", "integer", "url",
      "address", "search", "credit", "card", "one-time", "otp", "pin"};
  return !contains_any(hints, secret_words);
}

std::optional<CursorContext> cursor_context_utf16(std::string_view text, std::size_t location, std::size_t length) {
  if (text.size() > max_field_bytes || length > max_selection_units) return std::nullopt;
  const std::u16string units = to_utf16(chars::to_u32(text));
  if (location > units.size() || length > units.size() - location) return std::nullopt;
  const std::u16string_view all = units;
  auto before = from_utf16(all.substr(0, location));
  auto selected = from_utf16(all.substr(location, length));
  auto after = from_utf16(all.substr(location + length));
  if (!before || !selected || !after || selected->size() > cursor_context_chars) return std::nullopt;
  const std::u32string_view b = *before;
  const std::u32string_view a = *after;
  return CursorContext{chars::to_utf8(b.substr(b.size() - std::min(b.size(), cursor_context_chars))),
                       chars::to_utf8(*selected), chars::to_utf8(a.substr(0, cursor_context_chars))};
}

DictationTargetKind infer_target_text_mode(std::optional<std::string_view> app_name,
                                           std::optional<std::string_view> bundle_id,
                                           std::optional<std::string_view> own_bundle_id) {
  using enum DictationTargetKind;
  if (bundle_id && own_bundle_id && *bundle_id == *own_bundle_id) return agent_prompt;
  const std::string name = ascii_lower(app_name.value_or(""));
  if (name == "pellum" || name == "orvane" || name == "pellum dev" || name == "orvane dev") return agent_prompt;
  const std::string key = app_key(app_name, bundle_id);
  if (contains_any(key, terminal_words)) return terminal_code;
  if (contains_any(key, agent_words)) return agent_prompt;
  if (contains_any(key, chat_words)) return chat;
  if (contains_any(key, document_words)) return email_document;
  return unknown;
}

DictationTargetKind infer_surface_text_mode(std::optional<std::string_view> app_name,
                                            std::optional<std::string_view> bundle_id,
                                            std::optional<std::string_view> own_bundle_id,
                                            std::optional<std::string_view> host) {
  const DictationTargetKind app_kind = infer_target_text_mode(app_name, bundle_id, own_bundle_id);
  if (!host || !contains_any(app_key(app_name, bundle_id), browser_words)) return app_kind;
  for (const auto& [web_host, kind] : web_apps) {
    if (*host == web_host) return kind;
  }
  return app_kind;
}

std::vector<std::string> visible_title_names(std::string_view title, DictationTargetKind kind) {
  if (kind != DictationTargetKind::chat && kind != DictationTargetKind::email_document) return {};
  const std::u32string chars32 = chars::to_u32(title);
  if (chars32.size() > 200) return {};
  std::u32string_view rest = chars32;
  if (rest.find_first_of(U"<>\n\r/:@") != std::u32string_view::npos) return {};
  rest = rest.substr(0, rest.find_first_of(U"\u2013\u2014|"));
  rest = rest.substr(0, rest.find(U" - "));
  const std::string name(base::text::trim_white_space(chars::to_utf8(rest)));
  const auto words = base::text::split_white_space(name);
  if (words.size() < 2 || words.size() > 4 || base::text::count_chars(name) > 64) return {};
  constexpr std::array<std::string_view, 8> refused = {"Password", "Secret", "Private", "Bank",
                                                       "Inbox",    "New",    "Google",  "Microsoft"};
  for (const std::string_view word : words) {
    if (!is_title_word(chars::to_u32(word)) || std::ranges::find(refused, word) != refused.end()) return {};
  }
  return {name};
}

}  // namespace orvane::dictation::dictation_context
