// Search tokens: a scanner over Unicode general categories with an ASCII fast path;
// the decomposition of other characters comes from ICU one character at a time, so a
// long note is folded without building a UTF-16 copy of it.
#include "orvane/base/text/tokens.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "orvane/base/text/utf8.hpp"

namespace orvane::base::retrieval {

namespace {

constexpr auto letter_or_digit = U_GC_L_MASK | U_GC_N_MASK;

constexpr bool is_ascii_alnum(unsigned char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

const icu::Normalizer2* nfd() {
  static const icu::Normalizer2* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFDInstance(status);
    return U_SUCCESS(status) ? n : nullptr;
  }();
  return instance;
}

void append_utf8(std::string& out, UChar32 c) {
  char buffer[U8_MAX_LENGTH];
  int32_t length = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<uint8_t*>(buffer), length, U8_MAX_LENGTH, c, error);
  if (!error) out.append(buffer, static_cast<std::size_t>(length));
}

// Full lowercase of one character without context: only U+0130 maps to more than one
// character, and its decomposition (I and a combining dot) has already gone through.
void append_lower(std::string& out, UChar32 c) {
  if (c == 0x130) {
    out.push_back('i');
    append_utf8(out, 0x307);
    return;
  }
  append_utf8(out, u_tolower(c));
}

// Folds one non-ASCII character into `out`: marks vanish, the rest is lowercased. With
// `keep_other`, characters that are neither letters nor digits stay as written.
// Returns whether a letter or digit was written.
bool fold_char_uncached(UChar32 c, std::string& out, bool keep_other) {
  icu::UnicodeString parts;
  const icu::Normalizer2* n = nfd();
  if (n == nullptr || !n->getDecomposition(c, parts)) parts.setTo(c);
  bool wrote = false;
  for (int32_t i = 0; i < parts.length();) {
    const UChar32 part = parts.char32At(i);
    i += U16_LENGTH(part);
    const auto mask = U_GET_GC_MASK(part);
    if ((mask & U_GC_M_MASK) != 0) continue;
    if ((mask & letter_or_digit) != 0) {
      append_lower(out, part);
      wrote = true;
    } else if (keep_other) {
      append_utf8(out, part);
    }
  }
  return wrote;
}

// The last characters folded on this thread, by code point: notes repeat their few
// accented letters, and ICU's decomposition of one character costs a string.
struct FoldCache {
  struct Entry {
    UChar32 c = -1;
    bool keep_other = false, wrote = false;
    std::uint8_t size = 0;
    char bytes[16]{};
  };
  std::array<Entry, 1024> entries;
};

bool fold_char(UChar32 c, std::string& out, bool keep_other) {
  thread_local FoldCache cache;
  FoldCache::Entry& e = cache.entries[static_cast<std::size_t>(c) & 1023u];
  if (e.c == c && e.keep_other == keep_other) {
    out.append(e.bytes, e.size);
    return e.wrote;
  }
  const std::size_t before = out.size();
  const bool wrote = fold_char_uncached(c, out, keep_other);
  if (out.size() - before <= sizeof e.bytes) {
    e.c = c;
    e.keep_other = keep_other;
    e.wrote = wrote;
    e.size = static_cast<std::uint8_t>(out.size() - before);
    std::memcpy(e.bytes, out.data() + before, e.size);
  }
  return wrote;
}

bool is_word_char(UChar32 c) { return (U_GET_GC_MASK(c) & (letter_or_digit | U_GC_M_MASK)) != 0; }

// What a byte is to the scanner: ASCII that separates, a lowercase ASCII letter or a
// digit, a capital, or the start or continuation of a longer character.
enum ByteClass : std::uint8_t { separator, lower, upper, wide };

constexpr std::array<ByteClass, 256> byte_classes = [] {
  std::array<ByteClass, 256> out{};
  for (int b = 0; b < 256; ++b)
    out[static_cast<std::size_t>(b)] = b >= 0x80                     ? wide
                                       : b >= 'A' && b <= 'Z'         ? upper
                                       : is_ascii_alnum(static_cast<unsigned char>(b)) ? lower
                                                                                        : separator;
  return out;
}();

// Calls `token(offset, size, folded)` for each token of the text. A token of ASCII
// letters and digits alone is handed over as a view of the text when it has no capital
// (most words of most notes), else folded into a buffer.
template <class F>
void each_token(std::string_view text, F&& token) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  std::string folded;
  std::size_t start = 0;
  bool open = false;
  auto close = [&](std::size_t end) {
    if (open && !folded.empty()) token(start, end - start, std::string_view(folded));
    open = false;
    folded.clear();
  };
  for (int32_t at = 0; at < length;) {
    const ByteClass cls = byte_classes[bytes[at]];
    if (cls == separator) {
      close(static_cast<std::size_t>(at));
      do ++at;
      while (at < length && byte_classes[bytes[at]] == separator);
      continue;
    }
    if (cls != wide) {
      if (!open) {
        // A whole token of ASCII, ended by ASCII or the end: no fold beyond the case.
        int32_t end = at;
        bool capital = false;
        for (ByteClass c; end < length && (c = byte_classes[bytes[end]]) != separator && c != wide; ++end)
          capital = capital || c == upper;
        if (end == length || byte_classes[bytes[end]] == separator) {
          const auto offset = static_cast<std::size_t>(at), size = static_cast<std::size_t>(end - at);
          if (!capital) {
            token(offset, size, text.substr(offset, size));
          } else {
            folded.assign(text.substr(offset, size));
            for (char& c : folded)
              if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
            token(offset, size, std::string_view(folded));
            folded.clear();
          }
          at = end;
          continue;
        }
        start = static_cast<std::size_t>(at), open = true;
      }
      const unsigned char b = bytes[at];
      folded.push_back(static_cast<char>(cls == upper ? b | 0x20 : b));
      ++at;
      continue;
    }
    const int32_t here = at;
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
    if (c < 0 || !is_word_char(c)) {
      close(static_cast<std::size_t>(here));
      continue;
    }
    if (!open) start = static_cast<std::size_t>(here), open = true;
    fold_char(c, folded, false);
  }
  close(text.size());
}

}  // namespace

std::vector<TokenSpan> token_spans(std::string_view text) {
  std::vector<TokenSpan> spans;
  each_token(text, [&](std::size_t offset, std::size_t size, std::string_view) { spans.push_back({offset, size}); });
  return spans;
}

std::string fold_lowercase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t at = 0; at < length;) {
    const unsigned char b = bytes[at];
    if (b < 0x80) {
      out.push_back(static_cast<char>(b >= 'A' && b <= 'Z' ? b | 0x20 : b));
      ++at;
      continue;
    }
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
    if (c < 0) {
      append_utf8(out, 0xFFFD);
      continue;
    }
    fold_char(c, out, true);
  }
  return out;
}

std::vector<std::string> search_tokens(std::string_view text) {
  std::vector<std::string> tokens;
  each_token(text, [&](std::size_t, std::size_t, std::string_view folded) { tokens.emplace_back(folded); });
  return tokens;
}

void for_each_search_token(std::string_view text, const std::function<void(std::string_view)>& token) {
  each_token(text, [&](std::size_t, std::size_t, std::string_view folded) { token(folded); });
}

void append_token_stream(std::string_view text, std::string& out) {
  each_token(text, [&](std::size_t, std::size_t, std::string_view folded) {
    if (!out.empty()) out.push_back(' ');
    out.append(folded);
  });
}

}  // namespace orvane::base::retrieval
