// The table of languages and the validation of the language settings.
#include "orvane/base/languages.hpp"

#include <fmt/format.h>
#include "orvane/base/fmt_extern.hpp"

#include <algorithm>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::base::languages {

// The native names the product does not fix itself are ICU's display name of each
// locale in that locale (scripts/icu-native-names); where ICU has no name of its own
// for a language it gives the English one.
const std::array<LanguageInfo, 100> SUPPORTED_LANGUAGES = {{
    {"af", "Afrikaans", "Afrikaans"},
    {"sq", "Albanian", "shqip"},
    {"am", "Amharic", "አማርኛ"},
    {"ar", "Arabic", "العربية"},
    {"hy", "Armenian", "հայերեն"},
    {"as", "Assamese", "অসমীয়া"},
    {"az", "Azerbaijani", "azərbaycan"},
    {"ba", "Bashkir", "Bashkir"},
    {"eu", "Basque", "euskara"},
    {"be", "Belarusian", "беларуская"},
    {"bn", "Bengali", "বাংলা"},
    {"bs", "Bosnian", "bosanski"},
    {"br", "Breton", "brezhoneg"},
    {"bg", "Bulgarian", "български"},
    {"my", "Burmese", "မြန်မာ"},
    {"yue", "Cantonese", "粵語"},
    {"ca", "Catalan", "català"},
    {"zh", "Chinese", "中文"},
    {"hr", "Croatian", "hrvatski"},
    {"cs", "Czech", "čeština"},
    {"da", "Danish", "dansk"},
    {"nl", "Dutch", "Nederlands"},
    {"en", "English", "English"},
    {"et", "Estonian", "eesti"},
    {"fo", "Faroese", "føroyskt"},
    {"fi", "Finnish", "suomi"},
    {"fr", "French", "français"},
    {"gl", "Galician", "galego"},
    {"ka", "Georgian", "ქართული"},
    {"de", "German", "Deutsch"},
    {"el", "Greek", "Ελληνικά"},
    {"gu", "Gujarati", "ગુજરાતી"},
    {"ht", "Haitian Creole", "Kreyòl ayisyen"},
    {"ha", "Hausa", "Hausa"},
    {"haw", "Hawaiian", "ʻŌlelo Hawaiʻi"},
    {"he", "Hebrew", "עברית"},
    {"hi", "Hindi", "हिन्दी"},
    {"hu", "Hungarian", "magyar"},
    {"is", "Icelandic", "íslenska"},
    {"id", "Indonesian", "Indonesia"},
    {"it", "Italian", "italiano"},
    {"ja", "Japanese", "日本語"},
    {"jw", "Javanese", "Basa Jawa"},
    {"kn", "Kannada", "ಕನ್ನಡ"},
    {"kk", "Kazakh", "қазақ тілі"},
    {"km", "Khmer", "ខ្មែរ"},
    {"ko", "Korean", "한국어"},
    {"lo", "Lao", "ລາວ"},
    {"la", "Latin", "Latin"},
    {"lv", "Latvian", "latviešu"},
    {"ln", "Lingala", "lingála"},
    {"lt", "Lithuanian", "lietuvių"},
    {"lb", "Luxembourgish", "Lëtzebuergesch"},
    {"mk", "Macedonian", "македонски"},
    {"mg", "Malagasy", "Malagasy"},
    {"ms", "Malay", "Melayu"},
    {"ml", "Malayalam", "മലയാളം"},
    {"mt", "Maltese", "Malti"},
    {"mi", "Maori", "Te Reo Māori"},
    {"mr", "Marathi", "मराठी"},
    {"mn", "Mongolian", "монгол"},
    {"ne", "Nepali", "नेपाली"},
    {"no", "Norwegian", "Norsk"},
    {"nn", "Norwegian Nynorsk", "Nynorsk"},
    {"oc", "Occitan", "Occitan"},
    {"ps", "Pashto", "پښتو"},
    {"fa", "Persian", "فارسی"},
    {"pl", "Polish", "polski"},
    {"pt", "Portuguese", "português"},
    {"pa", "Punjabi", "ਪੰਜਾਬੀ"},
    {"ro", "Romanian", "română"},
    {"ru", "Russian", "русский"},
    {"sa", "Sanskrit", "संस्कृत भाषा"},
    {"sr", "Serbian", "српски"},
    {"sn", "Shona", "chiShona"},
    {"sd", "Sindhi", "سنڌي"},
    {"si", "Sinhala", "සිංහල"},
    {"sk", "Slovak", "slovenčina"},
    {"sl", "Slovenian", "slovenščina"},
    {"so", "Somali", "Soomaali"},
    {"es", "Spanish", "Español"},
    {"su", "Sundanese", "Basa Sunda"},
    {"sw", "Swahili", "Kiswahili"},
    {"sv", "Swedish", "svenska"},
    {"tl", "Tagalog", "Tagalog"},
    {"tg", "Tajik", "тоҷикӣ"},
    {"ta", "Tamil", "தமிழ்"},
    {"tt", "Tatar", "татар"},
    {"te", "Telugu", "తెలుగు"},
    {"th", "Thai", "ไทย"},
    {"bo", "Tibetan", "བོད་སྐད་"},
    {"tr", "Turkish", "Türkçe"},
    {"tk", "Turkmen", "türkmen dili"},
    {"uk", "Ukrainian", "українська"},
    {"ur", "Urdu", "اردو"},
    {"uz", "Uzbek", "o‘zbek"},
    {"vi", "Vietnamese", "Tiếng Việt"},
    {"cy", "Welsh", "Cymraeg"},
    {"yi", "Yiddish", "ייִדיש"},
    {"yo", "Yoruba", "Yorùbá"},
}};

namespace {

// Characters of the input quoted back in an error.
constexpr std::size_t quoted_chars = 24;

const LanguageInfo* find(std::string_view code) {
  const auto row = std::ranges::find_if(
      SUPPORTED_LANGUAGES, [&](const LanguageInfo& info) { return text::equals_ignore_ascii_case(code, info.code); });
  return row == SUPPORTED_LANGUAGES.end() ? nullptr : &*row;
}

bool is_auto(std::string_view value) { return value.size() == 4 && text::equals_ignore_ascii_case(value, "auto"); }

// The first characters of the value, with control characters shown as blanks so the
// message stays on one line.
LanguageError unknown_language(std::string_view value) {
  std::string shown;
  std::size_t count = 0;
  for (std::size_t at = 0; at < value.size() && count < quoted_chars; ++count) {
    const text::Scalar scalar = text::decode(value, at);
    const char32_t cp = scalar.value;
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))
      shown += ' ';
    else
      shown.append(value.substr(at, scalar.size));
    at += scalar.size;
  }
  return LanguageError::UnknownLanguage{std::move(shown)};
}

}  // namespace

std::string LanguageError::text() const {
  const auto& unknown = std::get<UnknownLanguage>(value);
  return fmt::format("\u201c{}\u201d isn\u2019t a language Pellum knows. Pick one from the list.", unknown.shown);
}

std::string prompt_label(std::string_view input) {
  const std::string value = text::trimmed_valid_utf8(input);
  if (const LanguageInfo* row = find(value)) return fmt::format("{} ({})", row->name, row->code);
  return value;
}

std::expected<std::string, LanguageError> validate_notes_language(std::string_view input) {
  const std::string value = text::trimmed_valid_utf8(input);
  if (is_auto(value)) return std::string("auto");
  if (const LanguageInfo* row = find(value)) return std::string(row->code);
  return std::unexpected(unknown_language(value));
}

std::expected<std::optional<std::string>, LanguageError> validate_transcription_language(std::string_view input) {
  const std::string value = text::trimmed_valid_utf8(input);
  if (value.empty() || is_auto(value)) return std::nullopt;
  if (const LanguageInfo* row = find(value)) return std::string(row->code);
  return std::unexpected(unknown_language(value));
}

}  // namespace orvane::base::languages
