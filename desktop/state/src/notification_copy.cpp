// The notice wording rules: pure, over base's text functions and ICU only.
#include "orvane/desktop_state/notification_copy.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>

#include "orvane/base/error.hpp"
#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::desktop_state::notification_copy {
namespace {

namespace text = base::text;

constexpr std::size_t longest_plain_body = 180;

constexpr std::array<std::string_view, 33> technical_markers = {
    "os error",     "errno",          "error(",      "error {",
    "os {",         "kind:",          "panicked",    "backtrace",
    "nserror",      "domain=",        "osstatus",    "exit status",
    "exit code",    "status code",    "typeerror",   "referenceerror",
    "cannot read properties",         "undefined",   "null pointer",
    "failed to ",   "permission denied (",           "no such file",
    "broken pipe",  "connection refused",            "timed out after",
    "stderr",       "stdout",         "pid ",        "(pid",
    "0x",           "::",             "=>",          "http/",
};

constexpr std::array<std::string_view, 10> file_endings = {".rs",  ".json", ".wav",  ".pid",  ".md",
                                                           ".sock", ".plist", ".log", ".toml", ".yaml"};

constexpr std::string_view microphone_prefix =
    "Pellum does not have microphone permission, so this recording would capture silence";
constexpr std::string_view call_capture_prefix = "Pellum inferred a call capture";

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// Quotes, brackets and separators that wrap a word without being part of it.
bool wrapper(char32_t c) {
  switch (c) {
    case U'\'': case U'"': case U'(': case U')': case U'\u201C': case U'\u201D':
    case U'\u2018': case U'\u2019': case U',': case U';': case U':':
      return true;
    default:
      return false;
  }
}

// The start of the scalar that ends `s` (not empty, valid UTF-8).
std::size_t last_scalar_start(std::string_view s) {
  std::size_t at = s.size() - 1;
  while (at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
  return at;
}

std::string_view strip_wrappers(std::string_view piece) {
  while (!piece.empty()) {
    const auto first = text::decode(piece, 0);
    if (!wrapper(first.value)) break;
    piece.remove_prefix(first.size);
  }
  while (!piece.empty()) {
    const std::size_t at = last_scalar_start(piece);
    if (!wrapper(text::decode(piece, at).value)) break;
    piece = piece.substr(0, at);
  }
  return piece;
}

bool path_like(std::string_view piece) {
  const bool web = piece.starts_with("http://") || piece.starts_with("https://");
  if (!web && (std::count(piece.begin(), piece.end(), '/') >= 2 || (piece.starts_with("/") && piece.size() > 1) ||
               piece.starts_with("~/")))
    return true;
  if (contains(piece, ":\\")) return true;
  return std::any_of(file_endings.begin(), file_endings.end(), [&](std::string_view ending) {
    return piece.size() > ending.size() && piece.ends_with(ending);
  });
}

bool word_char(char32_t c) {
  const auto category = u_charType(static_cast<UChar32>(c));
  return c == U'_' || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) ||
         category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

bool snake_word(std::string_view word) {
  const auto first = word.find_first_not_of('_');
  if (first == std::string_view::npos) return false;
  word = word.substr(first, word.find_last_not_of('_') - first + 1);
  return contains(word, "_") && std::any_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool technical(std::string_view body) {
  if (text::count_chars(body) > longest_plain_body || contains(body, "\n")) return true;
  const std::string lowered = text::to_lower(body);
  if (std::any_of(technical_markers.begin(), technical_markers.end(),
                  [&](std::string_view marker) { return contains(lowered, marker); }))
    return true;
  if (body.find_first_of("{}[`") != std::string_view::npos) return true;
  return has_path_or_file_token(body) || has_snake_case_identifier(body) || has_error_code_number(body);
}

std::string shown_title(std::string_view trimmed) {
  if (trimmed.empty()) return "Pellum";
  if (trimmed == "Quick Thought" || trimmed == "Quick thought") return "Quick note";
  if (trimmed == "Latest summary") return "Summary";
  if (trimmed == "Latest transcript") return "Transcript";
  if (trimmed == "Coach - urgent watch" || trimmed == "Coach \u2014 urgent watch") return "Pellum noticed something";
  return std::string(trimmed);
}

bool any_of(std::string_view s, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(), [&](std::string_view p) { return contains(s, p); });
}

std::string topic_sentence(std::string_view title, std::string_view body) {
  const std::string t = text::to_lower(title);
  const std::string b = text::to_lower(body);
  constexpr std::string_view stop_sentence = "Pellum couldn\u2019t stop the recording. Try again from Pellum\u2019s menu.";
  if (any_of(t, {"dictation", "shortcut"}) && (contains(t, "shortcut") || contains(b, "shortcut")))
    return "That shortcut couldn\u2019t be turned on. Pick another one in Settings \u203A Dictation.";
  if (contains(t, "dictation")) return "Dictation didn\u2019t work this time. Try again in a moment.";
  if (contains(b, "stop") && (contains(t, "quick note") || any_of(b, {"stop recording", "could not stop"})))
    return std::string(stop_sentence);
  const bool recording_topic = any_of(t, {"record", "call", "sensitive"});
  if (recording_topic && contains(b, "stop")) return std::string(stop_sentence);
  if (recording_topic) return "Pellum couldn\u2019t start recording. Open Pellum to see what to fix.";
  if (any_of(t, {"open", "link", "meetings", "website"})) return "Pellum couldn\u2019t open it. Try again from the menu.";
  if (any_of(t, {"summary", "transcript", "cop"}))
    return "Pellum couldn\u2019t copy it. Open the meeting in Pellum and copy it from there.";
  if (any_of(t, {"browser", "automation"}))
    return "Pellum couldn\u2019t see your browser tabs. Check that your browser is running, then try again.";
  return "Something went wrong. Try again; if it keeps happening, restart Pellum.";
}

// The causes whose own sentence a window shows (the recording's and processing's
// catalogue, the People & Voice page), told apart in a technical body, so the notice says
// what the window says instead of a topic's guess.
// Dictation keeps its own sentences.
std::optional<std::string> cause_sentence(std::string_view title, std::string_view body) {
  if (any_of(text::to_lower(title), {"dictation", "shortcut"})) return std::nullopt;
  const std::string b = text::to_lower(body);
  const bool missing = any_of(b, {"not found", "not installed", "not downloaded", "missing", "are not in place"});
  if (missing && (contains(b, "speaker model") || any_of(b, {"diariz", "segmentation model", "embedding model"})))
    return "Pellum needs its speaker models to tell voices apart. Add them in Settings \u203A People & Voice.";
  if (missing && contains(b, "model"))
    return std::string(base::error::catalogue_message("recording.no_speech_model", base::error::MessageSurface::Desktop));
  if (any_of(b, {"transcription failed", "transcription produced", "whisper model"}))
    return std::string(base::error::catalogue_message("recording.processing_failed", base::error::MessageSurface::Desktop));
  return std::nullopt;
}

// The body's opening whole sentences while they read plainly: a message that says its
// cause and then adds a path or a code keeps the cause and loses the detail.
std::optional<std::string> plain_opening(std::string_view body) {
  std::size_t kept = 0;
  for (std::size_t at = 0; at < body.size(); ++at) {
    const char c = body[at];
    const bool ends = (c == '.' || c == '!' || c == '?') &&
                      (at + 1 == body.size() || body[at + 1] == ' ' || body[at + 1] == '\n');
    if (!ends) continue;
    if (technical(body.substr(0, at + 1))) break;
    kept = at + 1;
  }
  if (kept == 0 || kept == body.size()) return std::nullopt;
  return std::string(body.substr(0, kept));
}

}  // namespace

bool has_error_code_number(std::string_view s) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    run = ascii_digit(s[i]) ? run + 1 : 0;
    if (run >= 5) return true;
    const bool opens = s[i] == '-' && (i == 0 || s[i - 1] == ' ' || s[i - 1] == '(');
    if (opens && i + 3 < s.size() && ascii_digit(s[i + 1]) && ascii_digit(s[i + 2]) && ascii_digit(s[i + 3]))
      return true;
  }
  return false;
}

bool has_snake_case_identifier(std::string_view raw) {
  const std::string s = text::to_valid_utf8(raw);
  std::size_t start = 0;
  for (std::size_t at = 0; at <= s.size();) {
    const auto scalar = at < s.size() ? text::decode(s, at) : text::Scalar{0, 1, false};
    if (at < s.size() && word_char(scalar.value)) {
      at += scalar.size;
      continue;
    }
    if (at > start && snake_word(std::string_view(s).substr(start, at - start))) return true;
    at += scalar.size;
    start = at;
  }
  return false;
}

bool has_path_or_file_token(std::string_view raw) {
  const std::string s = text::to_valid_utf8(raw);
  for (std::string_view piece : text::split_white_space(s)) {
    piece = strip_wrappers(piece);
    if (!piece.empty() && path_like(piece)) return true;
  }
  return false;
}

NotificationCopy notice_text(std::string_view raw_title, std::string_view raw_body) {
  const std::string valid_title = text::to_valid_utf8(raw_title);
  const std::string valid_body = text::to_valid_utf8(raw_body);
  NotificationCopy copy;
  copy.title = shown_title(text::trim_white_space(valid_title));
  const std::string_view body = text::trim_white_space(valid_body);
  if (body.empty()) return copy;
  if (!body.starts_with(microphone_prefix) && !body.starts_with(call_capture_prefix) && !technical(body)) {
    copy.body = std::string(body);
    return copy;
  }
  if (body.starts_with(microphone_prefix))
    copy.body = "Turn on the microphone for Pellum in your sound settings, then try again.";
  else if (body.starts_with(call_capture_prefix))
    copy.body = "Pellum can\u2019t hear the other side of this call. Open Pellum to choose how to record it.";
  else if (auto cause = cause_sentence(copy.title, body))
    copy.body = std::move(*cause);
  else if (auto opening = plain_opening(body))
    copy.body = std::move(*opening);
  else
    copy.body = topic_sentence(copy.title, body);
  copy.replaced = std::string(body);
  return copy;
}

}  // namespace orvane::desktop_state::notification_copy
