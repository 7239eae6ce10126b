#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/trim.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::base::text {
namespace {

// Outside bytes: Unicode white space goes around valid text; bytes that are not UTF-8
// keep every byte and lose only ASCII blanks, unless they are made valid first. Blank
// is white space only, Unicode's included.
TEST(TextTrim, OutsideBytes) {
  struct Case {
    std::string_view name;
    std::string_view input;
    std::string_view raw;
    std::string_view valid;
    bool blank = false;
  };
  const std::vector<Case> cases{
      {"empty", "", "", "", true},
      {"only blanks", " \t\n", "", "", true},
      {"only unicode spaces", "\u3000\u00a0", "", "", true},
      {"ascii blanks", "  name\t", "name", "name"},
      {"unicode spaces", "\u3000name\u00a0", "name", "name"},
      {"inner space kept", " a b ", "a b", "a b"},
      {"invalid byte", " \xffname\xc2\xa0", "\xffname\xc2\xa0", "\ufffdname"},
      {"a lone invalid byte", " \xff ", "\xff", "\ufffd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trim_raw(c.input), c.raw);
    EXPECT_EQ(trimmed_valid_utf8(c.input), c.valid);
    EXPECT_EQ(is_blank(c.input), c.blank);
  }
}

// count_words counts what split_white_space splits, Unicode white space included.
TEST(TextTrim, CountWordsAgreesWithTheSplit) {
  for (const std::string_view text : {"", "  ", "one", " two  words ", "a\u3000b\u00a0c", "\tx\ny\r\n"})
    EXPECT_EQ(count_words(text), split_white_space(text).size()) << text;
}

// One end at a time keeps the other exactly: an invalid byte or an inner space stops
// the trim, and all white space leaves nothing.
TEST(TextTrim, OneEndOnly) {
  struct Case {
    std::string_view input;
    std::string_view start;
    std::string_view end;
  };
  const std::vector<Case> cases{
      {"", "", ""},
      {" \u3000\t", "", ""},
      {"\u00a0a b\n", "a b\n", "\u00a0a b"},
      {" \xff \xc2", "\xff \xc2", " \xff \xc2"},
      {"\xe3\x80\x80x\xe3\x80\x80", "x\xe3\x80\x80", "\xe3\x80\x80x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim_start_white_space(c.input), c.start) << c.input;
    EXPECT_EQ(trim_end_white_space(c.input), c.end) << c.input;
  }
}

// Trims by the caller's rule. Over UTF-8 a multi-byte scalar at an end goes or stays
// whole, an invalid sequence is one scalar the rule decides on, and a text the rule
// strips entirely leaves nothing; over code units the rule sees each unit.
TEST(TextTrim, ByTheCallersRule) {
  const auto letters_only = [](const Scalar& c) { return !(c.valid && c.value < 0x80 && std::isalpha(int(c.value))); };
  const auto marks = [](const Scalar& c) {
    return c.valid && std::u32string_view(U".,\u201c\u201d").find(c.value) != std::u32string_view::npos;
  };
  struct Case {
    std::string_view input;
    std::string_view to_letters;
    std::string_view without_marks;
  };
  const std::vector<Case> cases{
      {"", "", ""},
      {"...", "", ""},
      {"\u201cword.\u201d", "word", "word"},
      {"\xff" "ab\xff", "ab", "\xff" "ab\xff"},
      {".a, b.", "a, b", "a, b"},
      {"\u201c\u201d", "", ""},
      {"\xe2\x80", "", "\xe2\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim_scalars(c.input, letters_only), c.to_letters) << c.input;
    EXPECT_EQ(trim_scalars(c.input, marks), c.without_marks) << c.input;
  }
  const auto space = [](char32_t c) { return c == U' ' || c == U'\u3000'; };
  EXPECT_EQ(trim_if(std::u32string_view(U"\u3000 a b "), space), U"a b");
  EXPECT_EQ(trim_end_if(std::u32string_view(U" a \u3000"), space), U" a");
  EXPECT_EQ(trim_start_if(std::u32string_view(U"  "), space), U"");
}

// ASCII trims: the C locale's blanks by default, or the set a format names, so a
// blank it does not name stays (a form feed in a header, a newline in front matter).
TEST(TextTrim, AsciiBlanksByDefaultOrTheCallersSet) {
  struct Case {
    std::string_view input;
    std::string_view blanks;
    std::string_view start;
    std::string_view end;
    bool blank;
  };
  const std::vector<Case> cases{
      {"", ascii_blanks, "", "", true},
      {" \t\v\f\r\n", ascii_blanks, "", "", true},
      {"\t a b \n", ascii_blanks, "a b \n", "\t a b", false},
      {"\f a \f", " \t\r\n", "\f a \f", "\f a \f", false},
      {" \n", " ", "\n", " \n", false},
      {"   ", " ", "", "", true},
      {"\u00a0a\u00a0", ascii_blanks, "\u00a0a\u00a0", "\u00a0a\u00a0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.input)));
    EXPECT_EQ(trim_start(c.input, c.blanks), c.start);
    EXPECT_EQ(trim_end(c.input, c.blanks), c.end);
    EXPECT_EQ(blank(c.input, c.blanks), c.blank);
  }
}

// The trim's rule, decoding the whole text: what the one that stops early must agree
// with, on edges (invalid bytes and Unicode spaces at either end) and random bytes.
std::string_view trim_by_decoding(std::string_view s) {
  std::size_t first = s.size();
  std::size_t last = 0;
  for (std::size_t at = 0; at < s.size();) {
    const Scalar c = decode(s, at);
    if (!is_white_space(c.value)) {
      first = std::min(first, at);
      last = at + c.size;
    }
    at += c.size;
  }
  return first < last ? s.substr(first, last - first) : std::string_view{};
}

TEST(TextTrim, StoppingEarlyAgreesWithDecodingEverything) {
  std::vector<std::string> inputs{"", " ", "a", " a ", "a\u3000", "\u3000a\u3000 \t", "a \xc2", "a\xc2 ",
                                  "\xe2\x80 ", " \xe2\x80\x80", "x\xe3\x80\x80\xff\n", "\xff" "a\xc2\xa0 \r\n"};
  std::mt19937 draw(7);
  const std::string_view pieces[] = {" ", "\t", "\n", "a", "\xc2\xa0", "\xe3\x80\x80", "\xff", "\xc2", "\xe2\x80", "\u00e9"};
  for (int n = 0; n < 2000; ++n) {
    std::string s;
    for (std::size_t k = draw() % 8; k > 0; --k) s += pieces[draw() % std::size(pieces)];
    inputs.push_back(s);
  }
  for (const std::string& s : inputs) {
    const std::string_view got = trim_white_space(s);
    const std::string_view want = trim_by_decoding(s);
    EXPECT_EQ(got, want) << s;
    if (!want.empty()) {
      EXPECT_EQ(got.data(), want.data()) << s;
    }
  }
}

// The validator's rule, one scalar at a time: what the fast one must agree with.
bool valid_by_decoding(std::string_view s) {
  for (std::size_t at = 0; at < s.size();) {
    const Scalar c = decode(s, at);
    if (!c.valid) return false;
    at += c.size;
  }
  return true;
}

// Each edge sits inside ASCII runs of every length around the 16-byte steps, so it is
// met at every offset of a block, at the very end and cut short there.
TEST(TextUtf8, ValidatorAcceptsExactlyWellFormedSequences) {
  struct Case {
    std::string_view name;
    std::string_view bytes;
    bool valid;
  };
  const std::vector<Case> cases{
      {"two bytes, lowest", "\xc2\x80", true},
      {"two bytes, highest", "\xdf\xbf", true},
      {"overlong two", "\xc0\xaf", false},
      {"overlong two, C1", "\xc1\xbf", false},
      {"three bytes, lowest", "\xe0\xa0\x80", true},
      {"overlong three", "\xe0\x9f\xbf", false},
      {"last before surrogates", "\xed\x9f\xbf", true},
      {"first surrogate", "\xed\xa0\x80", false},
      {"last surrogate", "\xed\xbf\xbf", false},
      {"after surrogates", "\xee\x80\x80", true},
      {"U+FFFF", "\xef\xbf\xbf", true},
      {"four bytes, lowest", "\xf0\x90\x80\x80", true},
      {"overlong four", "\xf0\x8f\xbf\xbf", false},
      {"U+10FFFF", "\xf4\x8f\xbf\xbf", true},
      {"past U+10FFFF", "\xf4\x90\x80\x80", false},
      {"lead F5", "\xf5\x80\x80\x80", false},
      {"byte FF", "\xff", false},
      {"lone continuation", "\x80", false},
      {"truncated two", "\xc3", false},
      {"truncated three", "\xe2\x82", false},
      {"truncated four", "\xf0\x9f\x98", false},
      {"ASCII after a lead", "\xc3" "a", false},
      {"third byte not a continuation", "\xe2\x82" "a", false},
      {"fourth byte not a continuation", "\xf0\x9f\x98\xc0", false},
      {"extra continuation", "\xc3\xa9\x80", false},
      {"NUL is ASCII", std::string_view("\0", 1), true},
      {"accented word", "caf\xc3\xa9", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t before = 0; before <= 17; ++before)
      for (std::size_t after : {0, 1, 15, 16, 17}) {
        const std::string text = std::string(before, 'a') + std::string(c.bytes) + std::string(after, 'b');
        EXPECT_EQ(valid_utf8(text), c.valid) << before << " before, " << after << " after";
        EXPECT_EQ(valid_by_decoding(text), c.valid);
      }
  }
  EXPECT_TRUE(valid_utf8(""));
  EXPECT_TRUE(valid_utf8(std::string(1000, 'x')));
}

// Random texts of ASCII runs and bytes near every boundary of the rule.
TEST(TextUtf8, ValidatorAgreesWithDecodingOnRandomBytes) {
  static constexpr unsigned char edges[] = {0x00, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc1,
                                            0xc2, 0xdf, 0xe0, 0xe1, 0xec, 0xed, 0xee, 0xef, 0xf0, 0xf1,
                                            0xf3, 0xf4, 0xf5, 0xf8, 0xfe, 0xff};
  std::mt19937 draw(20261219);
  std::size_t valid = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const std::size_t pieces = draw() % 8;
    for (std::size_t p = 0; p < pieces; ++p) {
      if (draw() % 2 == 0) text.append(draw() % 24, 'a');
      const std::size_t bytes = 1 + draw() % 4;
      for (std::size_t b = 0; b < bytes; ++b)
        text += static_cast<char>(draw() % 3 == 0 ? draw() % 256 : edges[draw() % std::size(edges)]);
    }
    const bool expected = valid_by_decoding(text);
    valid += expected ? 1 : 0;
    ASSERT_EQ(valid_utf8(text), expected) << ::testing::PrintToString(text);
  }
  EXPECT_GT(valid, 1000u);  // the draw reaches both answers often
}

}  // namespace
}  // namespace orvane::base::text
