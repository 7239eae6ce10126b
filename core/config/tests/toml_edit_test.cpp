// The lossless TOML model: hand-edited files round-trip byte for byte, the tree agrees
// with toml++ on every document both read and rejects what toml++ rejects, and edits
// change only the lines they touch.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "orvane/config/toml_edit.hpp"
#include "orvane/config/toml.hpp"

namespace {

using namespace orvane::config::toml_edit;
using namespace std::literals;
namespace fs = std::filesystem;

const fs::path corpus_dir = fs::path(PELLUM_FIXTURES_DIR) / "toml_edit";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<fs::path> corpus() {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(corpus_dir))
    if (entry.path().extension() == ".toml") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::string with_crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::optional<toml::table> toml_pp(std::string_view text) {
  toml::parse_result parsed = toml::parse(text);
  if (!parsed) return std::nullopt;
  return std::move(parsed).table();
}

// ---- walking both trees ----

void compare(const toml::node& theirs, const Item& ours, const std::string& path);

void compare_table(const toml::table& theirs, const Table& ours, const std::string& path) {
  EXPECT_EQ(theirs.size(), ours.size()) << path;
  for (auto&& [key, node] : theirs) {
    const Item* item = ours.get(key.str());
    if (item == nullptr) {
      ADD_FAILURE() << "missing key " << path << "." << key.str();
      continue;
    }
    compare(node, *item, path + "." + std::string(key.str()));
  }
}

void compare_date(const toml::date& theirs, const std::optional<Date>& ours, const std::string& path) {
  ASSERT_TRUE(ours) << path;
  EXPECT_EQ(theirs.year, ours->year) << path;
  EXPECT_EQ(theirs.month, ours->month) << path;
  EXPECT_EQ(theirs.day, ours->day) << path;
}

void compare_time(const toml::time& theirs, const std::optional<Time>& ours, const std::string& path) {
  ASSERT_TRUE(ours) << path;
  EXPECT_EQ(theirs.hour, ours->hour) << path;
  EXPECT_EQ(theirs.minute, ours->minute) << path;
  EXPECT_EQ(theirs.second, ours->second) << path;
  EXPECT_EQ(theirs.nanosecond, ours->nanosecond) << path;
}

void compare_value(const toml::node& theirs, const Value& ours, const std::string& path) {
  switch (theirs.type()) {
    case toml::node_type::string:
      ASSERT_TRUE(ours.as_string()) << path;
      EXPECT_EQ(theirs.as_string()->get(), *ours.as_string()) << path;
      break;
    case toml::node_type::integer: EXPECT_EQ(theirs.as_integer()->get(), ours.as_integer()) << path; break;
    case toml::node_type::floating_point: {
      double d = theirs.as_floating_point()->get();
      ASSERT_TRUE(ours.as_float()) << path;
      if (std::isnan(d)) {
        EXPECT_TRUE(std::isnan(*ours.as_float())) << path;
      } else {
        EXPECT_EQ(d, *ours.as_float()) << path;
        EXPECT_EQ(std::signbit(d), std::signbit(*ours.as_float())) << path;
      }
      break;
    }
    case toml::node_type::boolean: EXPECT_EQ(theirs.as_boolean()->get(), ours.as_bool()) << path; break;
    case toml::node_type::date: {
      const TomlDateTime* dt = ours.as_date_time();
      ASSERT_TRUE(dt && !dt->time) << path;
      compare_date(theirs.as_date()->get(), dt->date, path);
      break;
    }
    case toml::node_type::time: {
      const TomlDateTime* dt = ours.as_date_time();
      ASSERT_TRUE(dt && !dt->date) << path;
      compare_time(theirs.as_time()->get(), dt->time, path);
      break;
    }
    case toml::node_type::date_time: {
      const TomlDateTime* dt = ours.as_date_time();
      ASSERT_TRUE(dt) << path;
      const toml::date_time& t = theirs.as_date_time()->get();
      compare_date(t.date, dt->date, path);
      compare_time(t.time, dt->time, path);
      EXPECT_EQ(t.offset.has_value(), dt->offset_minutes.has_value()) << path;
      if (t.offset && dt->offset_minutes) {
        EXPECT_EQ(t.offset->minutes, *dt->offset_minutes) << path;
      }
      break;
    }
    case toml::node_type::array: {
      const Array* arr = ours.as_array();
      ASSERT_TRUE(arr) << path;
      const toml::array& a = *theirs.as_array();
      ASSERT_EQ(a.size(), arr->size()) << path;
      for (std::size_t i = 0; i < a.size(); ++i)
        compare_value(a[i], (*arr)[i], path + "[" + std::to_string(i) + "]");
      break;
    }
    case toml::node_type::table:
      ASSERT_TRUE(ours.as_inline_table()) << path;
      compare_table(*theirs.as_table(), *ours.as_inline_table(), path);
      break;
    default: ADD_FAILURE() << "unexpected node at " << path;
  }
}

void compare(const toml::node& theirs, const Item& ours, const std::string& path) {
  if (const ArrayOfTables* tables = ours.as_array_of_tables()) {
    const toml::array* a = theirs.as_array();
    ASSERT_TRUE(a) << path;
    ASSERT_EQ(a->size(), tables->size()) << path;
    for (std::size_t i = 0; i < a->size(); ++i) {
      ASSERT_TRUE((*a)[i].is_table()) << path;
      compare_table(*(*a)[i].as_table(), (*tables)[i], path + "[" + std::to_string(i) + "]");
    }
  } else if (const Table* t = ours.as_table()) {
    ASSERT_TRUE(theirs.is_table()) << path;
    compare_table(*theirs.as_table(), *t, path);
  } else {
    ASSERT_TRUE(ours.as_value()) << path;
    compare_value(theirs, *ours.as_value(), path);
  }
}

// Both parsers read `text` and see the same content.
void expect_same_content(std::string_view text) {
  auto ours = Document::parse(text);
  ASSERT_TRUE(ours) << ours.error().message << " at " << ours.error().offset << " in:\n" << text;
  auto theirs = toml_pp(text);
  ASSERT_TRUE(theirs) << "toml++ rejects:\n" << text;
  compare_table(*theirs, ours->root(), "");
}

// Applies an edit to a parsed document and returns the rendered text, after checking
// that the text is a document both parsers read the same way and that it round-trips.
template <typename Edit>
std::string edited(std::string_view text, Edit&& edit) {
  auto doc = Document::parse(text);
  EXPECT_TRUE(doc) << doc.error().message;
  if (!doc) return {};
  edit(*doc);
  std::string out = doc->to_string();
  expect_same_content(out);
  auto again = Document::parse(out);
  if (again) {
    EXPECT_EQ(again->to_string(), out);
  }
  return out;
}

Table& table_at(Document& doc, std::string_view key) {
  Table* t = doc.root().get(key)->as_table_like();
  EXPECT_TRUE(t);
  return *t;
}

// ---- corpus ----

TEST(TomlEditCorpus, RoundTripsByteIdentically) {
  auto files = corpus();
  ASSERT_GE(files.size(), 5u);
  for (const fs::path& file : files) {
    std::string text = read_file(file);
    // Cut at a line end so no string or comment is split between the two styles.
    std::size_t cut = text.find('\n', text.size() / 2) + 1;
    const std::pair<const char*, std::string> variants[] = {
        {"LF", text},
        {"CRLF", with_crlf(text)},
        {"mixed", text.substr(0, cut) + with_crlf(text.substr(cut))},
        {"BOM", "\xEF\xBB\xBF" + text},
    };
    for (const auto& [style, variant] : variants) {
      SCOPED_TRACE(file.filename().string() + " " + style);
      auto doc = Document::parse(variant);
      ASSERT_TRUE(doc) << doc.error().message << " at " << doc.error().offset;
      EXPECT_EQ(doc->to_string(), variant);
      // A copy renders the same: items are plain values.
      Document copy = *doc;
      EXPECT_EQ(copy.to_string(), variant);
    }
  }
}

TEST(TomlEditCorpus, ContentMatchesTomlPlusPlus) {
  for (const fs::path& file : corpus()) {
    SCOPED_TRACE(file.filename().string());
    std::string text = read_file(file);
    expect_same_content(text);
    expect_same_content(with_crlf(text));
  }
}

// Small forms that are easy to get wrong; each must round-trip and read as toml++ reads it.
TEST(TomlEditParse, AcceptsTrickyForms) {
  const char* cases[] = {
      "",
      "\n\n# only a comment",
      "a=1",
      "a = 1 # no line end",
      "a = \"\"\"\"\"\"",
      "a = \"\"\"x\"\"\"\"\"",
      "a = '''x'''''",
      "a = \"\"\"\\\r\n  joined\"\"\"\r\n",
      "a = \"\"\"line\r\nend\"\"\"\r\n",
      "a = [\n]\n",
      "a = [1,]\n",
      "a = [ # c\n1 # d\n, # e\n]\n",
      "a = { b.c = 1, b.d = 2 }\n",
      "a = {x=1,}\n",
      "a = {\n  # c\n  x = 1, # d\n}\n",
      "\"\" = 1\n[x.\"\"]\ny = 2\n",
      "[a.b]\n[a]\n[a.b.c]\n",
      "[a]\nb.c = 1\n[a.b.d]\n",
      "[[a]]\n[a.b]\nx = 1\n[[a]]\n[a.b]\nx = 2\n",
      "[a.b.c]\n[a]\nb.d = 1\n",
      "a = 1979-05-27 07:32\nb = 07:32\nc = 1979-05-27T07:32:00.1234567891Z\n",
      "a = 1e-400\nb = 1e0_5\nc = -0.0\nd = 0x7FFFFFFFFFFFFFFF\n",
      "a = \"\\x00\\x7f\\e\"\n",
      "a = 2000-02-29\n",
      "a = 0000-01-01\n",
      "1 = 1\n2.3 = 2\n",
      "a = 1\r\n",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    auto doc = Document::parse(text);
    ASSERT_TRUE(doc) << doc.error().message << " at " << doc.error().offset;
    EXPECT_EQ(doc->to_string(), text);
    expect_same_content(text);
  }
}

TEST(TomlEditParse, RejectsWhatTomlPlusPlusRejects) {
  const std::string_view cases[] = {
      // keys and tables defined twice
      "a = 1\na = 2\n",
      "a = 1\n\"a\" = 2\n",
      "[a]\n[a]\n",
      "[a]\nb = 1\n[a.b]\n",
      "[a.b]\n[a]\nb = 1\n",
      "[a]\nb.c = 1\n[a.b]\n",
      "a.b = 1\na.b.c = 2\n",
      "a = {}\n[a]\n",
      "a = {x = 1}\n[a.b]\n",
      "a = {x = 1}\na.y = 2\n",
      "a = { b = {c = 1}, b.d = 2 }\n",
      "[[a]]\n[a]\n",
      "[a]\n[[a]]\n",
      "a = [1]\n[[a]]\n",
      "[a.b.c]\n[a]\nb.c.t = 1\n",
      "a.b = 1\n[a]\n",
      // strings
      "a = \"\\q\"\n",
      "a = \"\\x4\"\n",
      "a = \"\\ud800\"\n",
      "a = \"\\U00110000\"\n",
      "a = \"unterminated\n",
      "a = \"two\nlines\"\n",
      "a = \"tab\x01\"\n",
      "a = 'del\x7f'\n",
      "a = \"\"\"x\"\"\"\"\"\"\n",
      "a = \"\"\"\\ x\"\"\"\n",
      // numbers and dates
      "a = 01\n",
      "a = 0_1\n",
      "a = 1__0\n",
      "a = _1\n",
      "a = 1_\n",
      "a = +0x1\n",
      "a = 0x\n",
      "a = 0b2\n",
      "a = 9223372036854775808\n",
      "a = 0x8000000000000000\n",
      "a = .5\n",
      "a = 5.\n",
      "a = 1.e5\n",
      "a = 1e\n",
      "a = 1e400\n",
      "a = 01.5\n",
      "a = infinity\n",
      "a = 2001-02-29\n",
      "a = 1979-13-01\n",
      "a = 1979-05-27T24:00:00\n",
      "a = 07:32:60\n",
      "a = 07:32:00Z\n",
      "a = 1979-05-27T07Z\n",
      "a = 1979-05-27T07:32:00.\n",
      "a = 1979-05-27T07:32:00+24:00\n",
      "a = 1979-5-27\n",
      "a = 1979-05-27T\n",
      // structure
      "a = tru\n",
      "a = true1\n",
      "a =\n",
      "a = 1 b = 2\n",
      "[a]b = 1\n",
      "[a\n",
      "[[a]\n",
      "[]\n",
      "= 1\n",
      "a.  = 1\n",
      "a = [1,,2]\n",
      "a = [,]\n",
      "a = [1 2]\n",
      "a = {,}\n",
      "a = {x = 1,,}\n",
      "a = {x = 1\n",
      "a = [1\n",
      // control characters, line ends, encoding
      "# comment \x01\n",
      "# comment \x7f\n",
      "a = 1 # \0\n"sv,
      "a = 1\rb = 2\n",
      "# a\rb\n",
      "a = \"\xff\"\n",
      "# \xc3\x28\n",
      "a = \"\xed\xa0\x80\"\n",
  };
  for (std::string_view text : cases) {
    SCOPED_TRACE(std::string(text));
    auto doc = Document::parse(text);
    EXPECT_FALSE(doc) << "accepted; renders as:\n" << (doc ? doc->to_string() : "");
    EXPECT_FALSE(toml_pp(text)) << "toml++ accepts it";
  }
}

TEST(TomlEditParse, StricterThanTomlPlusPlusOnPurpose) {
  const char* cases[] = {
      // toml++'s unreleased mode reads these; TOML 1.1 does not have them.
      "a = 0x1p3\n",
      "caf\xC3\xA9 = 1\n",
      "a+b = 1\n",
      // Once dotted keys in [a] have added to a.b, a header for a.b would claim lines
      // that were written in [a].
      "[a.b.c]\n[a]\nb.d.e = 1\n[a.b]\n",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Document::parse(text));
  }
}

TEST(TomlEditParse, ReportsWhereTheErrorStarts) {
  struct Case {
    std::string_view text;
    std::size_t offset;
  };
  const Case cases[] = {
      {"a = 1\nb = 2\na = 3\n", 12},          // the repeated key
      {"[x]\n[y]\n[x]\n", 8},                 // the second header
      {"a = \"ok\"\nb = \"bad \\q\"\n", 18},  // the escape
      {"a = [1, 2\n", 4},                     // the unclosed array
      {"ok = 1\n\xff = 2\n", 7},              // the invalid byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    auto doc = Document::parse(c.text);
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().offset, c.offset) << doc.error().message;
    EXPECT_FALSE(doc.error().message.empty());
  }
}

TEST(TomlEditParse, HostileNestingFailsCleanly) {
  const std::size_t n = 100000;
  std::string brackets = "a = " + std::string(n, '[');
  std::string braces;
  for (std::size_t i = 0; i < n; ++i) braces += "{a=";
  std::string dotted_key;
  for (std::size_t i = 0; i < n; ++i) dotted_key += "a.";
  for (const std::string& text : {brackets, "a = " + braces + "1", dotted_key + "a = 1\n",
                                  "[" + dotted_key + "a]\n", std::string(n, '[')}) {
    auto doc = Document::parse(text);
    ASSERT_FALSE(doc);
    EXPECT_FALSE(doc.error().message.empty());
  }
  // Up to the limit is fine.
  std::string deep = "a = " + std::string(100, '[') + std::string(100, ']') + "\n";
  auto doc = Document::parse(deep);
  ASSERT_TRUE(doc) << doc.error().message;
  EXPECT_EQ(doc->to_string(), deep);
}

// Depth counts the same for every way of nesting, on either side of the limit, and
// nothing that only looks deep counts.
TEST(TomlEditNesting, LimitHoldsForEveryWayOfNesting) {
  auto repeat = [](std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  auto dotted = [&](std::size_t n) { return repeat("a.", n - 1) + "a"; };
  struct Family {
    const char* name;
    std::function<std::string(std::size_t)> text;
    std::size_t deepest_accepted;
  };
  const Family families[] = {
      {"dotted key", [&](std::size_t n) { return dotted(n) + " = 1\n"; }, 128},
      {"table header", [&](std::size_t n) { return "[" + dotted(n) + "]\n"; }, 128},
      {"array of tables", [&](std::size_t n) { return "[[" + dotted(n) + "]]\n"; }, 128},
      {"header, then a dotted key", [&](std::size_t n) { return "[" + dotted(64) + "]\n" + dotted(n) + " = 1\n"; },
       64},
      {"arrays", [&](std::size_t n) { return "x = " + repeat("[", n) + repeat("]", n) + "\n"; }, 127},
      {"inline tables", [&](std::size_t n) { return "x = " + repeat("{a = ", n) + "1" + repeat("}", n) + "\n"; }, 63},
      {"inline tables across lines",
       [&](std::size_t n) { return "x = " + repeat("{ # {{\n a = ", n) + "1" + repeat("\n}", n) + "\n"; }, 63},
      {"arrays of inline tables with dotted keys",
       [&](std::size_t n) { return "x = [" + repeat("[{a.b = ", n) + "1" + repeat("}]", n) + ", 2]\n"; }, 31},
  };
  for (const auto& family : families) {
    for (std::size_t n : {family.deepest_accepted, family.deepest_accepted + 1}) {
      SCOPED_TRACE(std::string(family.name) + " " + std::to_string(n));
      const std::string text = family.text(n);
      const bool accepted = n == family.deepest_accepted;
      auto doc = Document::parse(text);
      ASSERT_EQ(doc.has_value(), accepted) << (doc ? "" : doc.error().message);
      if (accepted) {
        expect_same_content(text);
      } else {
        EXPECT_NE(doc.error().message.find("nested too deeply"), std::string::npos) << doc.error().message;
      }
    }
  }

  // Brackets, braces and dots inside strings, comments and numbers are not nesting.
  const std::string wide = repeat("[", 200) + repeat("{", 200) + repeat(".", 200);
  const std::string shallow[] = {
      "x = \"" + wide + "\"\n",
      "x = '" + wide + "'\n",
      "x = \"\"\"\n" + wide + "\\\"\"\"\n\"\"\"\ny = 1\n",
      "x = '''\n" + wide + "''''\ny = 1\n",
      "x = 'C:\\'\ny = \"\\\\\"\n",
      "# " + wide + "\nx = 1 # " + wide + "\n",
      "\"" + wide + "\" = 1\n['." + wide + "'.b]\n",
      "x = [" + repeat("1.5, ", 300) + "1979-05-27 07:32:00, [[1]]]\n",
      "[" + dotted(127) + "]\n[x]\n" + dotted(127) + " = 1\n",
  };
  for (const std::string& text : shallow) {
    SCOPED_TRACE(text.substr(0, 60));
    auto doc = Document::parse(text);
    ASSERT_TRUE(doc) << doc.error().message;
  }
}

// Every kind of node counts toward the one limit, whatever few bytes write it: a text of
// exactly max_nodes reads, one more is refused where the node past the limit stands,
// before the tree (or toml++'s after it) grows with it.
TEST(TomlEditNodes, LimitHoldsForEveryKindOfNode) {
  struct Family {
    const char* name;
    std::string head;  // written once, with the tail: `fixed` nodes
    std::function<std::string(std::size_t)> unit;  // each holds `per_unit` more
    std::string tail;
    std::size_t fixed;
    std::size_t per_unit;
  };
  const auto n = [](std::size_t i) { return std::to_string(i); };
  const Family families[] = {
      {"elements of one array", "x = [", [](std::size_t) { return "1,"s; }, "]\n", 1, 1},
      {"keys of one table", "", [&](std::size_t i) { return "k" + n(i) + " = 1\n"; }, "", 0, 1},
      {"table headers", "", [&](std::size_t i) { return "[t" + n(i) + "]\n"; }, "", 0, 1},
      {"entries of an array of tables", "", [](std::size_t) { return "[[t]]\n"s; }, "", 0, 1},
      {"entries of an inline table", "x = {", [&](std::size_t i) { return "a" + n(i) + " = 1, "; }, "}\n", 1, 1},
      {"tables of dotted keys", "", [&](std::size_t i) { return "d" + n(i) + ".v = 1\n"; }, "", 0, 2},
      {"tables of a header's path", "", [&](std::size_t i) { return "[p" + n(i) + ".t]\n"; }, "", 0, 2},
  };
  for (const Family& family : families) {
    SCOPED_TRACE(family.name);
    std::size_t last_unit = 0;
    const auto text = [&](std::size_t units) {
      std::string out = family.head;
      for (std::size_t i = 0; i < units; ++i) {
        last_unit = out.size();
        out += family.unit(i);
      }
      return out + family.tail;
    };
    const std::size_t fitting = (max_nodes - family.fixed) / family.per_unit;
    const std::string within = text(fitting);
    auto read = Document::parse(within);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->to_string(), within);
    EXPECT_TRUE(text_for_toml_pp(within));

    const std::string beyond = text(fitting + 1);
    const std::size_t unit_size = family.unit(fitting).size();
    auto as_document = Document::parse(beyond);
    auto for_toml_pp = text_for_toml_pp(beyond);
    ASSERT_FALSE(as_document);
    ASSERT_FALSE(for_toml_pp);
    for (const ParseError& refused : {as_document.error(), for_toml_pp.error()}) {
      EXPECT_EQ(refused.message, "more than 50000 values and tables; a settings file holds far fewer");
      EXPECT_GE(refused.offset, last_unit) << "the node past the limit is in the last unit";
      EXPECT_LT(refused.offset, last_unit + unit_size);
    }
  }
  // Only values and tables count: comments, blank lines and a long string are text,
  // however much of it there is.
  std::string roomy = "# " + std::string(100'000, 'c') + "\n\n";
  for (std::size_t i = 0; i + 1 < max_nodes; ++i) roomy += "k" + std::to_string(i) + " = 1 # note\n\n";
  roomy += "s = \"" + std::string(1'000'000, 's') + "\"\n";
  auto roomy_read = Document::parse(roomy);
  EXPECT_TRUE(roomy_read) << roomy_read.error().message;
}

// ---- the text handed to toml++ ----

// toml++ refuses numbers and fractions of a second longer than its buffers; TOML does
// not. Those reach toml++ in a short form of the value we read, everything else as it was.
TEST(TomlEditForTomlPlusPlus, LongScalarsReadAsWeReadThemWhereTheyStand) {
  const std::string zeros(200, '0');
  struct Case {
    std::string value;            // as written
    std::string_view short_form;  // as handed to toml++, before the padding
  };
  const Case cases[] = {
      {"1." + zeros + "1", "1.0"},
      {"-0." + zeros + "5e+200", "-0.5"},
      {"0x" + zeros + "ff", "255"},
      {"0o" + zeros + "17", "15"},
      {"0b" + zeros + "101", "5"},
      {"07:32:00." + std::string(100, '9'), "07:32:00.999999999"},
      {"1979-05-27 07:32:00." + std::string(70, '1') + "-05:30", "1979-05-27T07:32:00.111111111-05:30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.substr(0, 40));
    const std::string text = "a = " + c.value + "  # long\nb = [1, " + c.value + ", {c = " + c.value + "}]\nd = 7\n";
    EXPECT_FALSE(toml_pp(text)) << "toml++ reads it: the rewrite is not needed";
    auto handed = text_for_toml_pp(text);
    ASSERT_TRUE(handed) << handed.error().message;
    const std::string padded = std::string(c.short_form) + std::string(c.value.size() - c.short_form.size(), ' ');
    EXPECT_EQ(*handed, "a = " + padded + "  # long\nb = [1, " + padded + ", {c = " + padded + "}]\nd = 7\n");
    auto theirs = toml_pp(*handed);
    ASSERT_TRUE(theirs);
    auto ours = Document::parse(text);
    ASSERT_TRUE(ours);
    compare_table(*theirs, ours->root(), "");
    EXPECT_EQ(theirs->get("d")->source().begin.line, 3u);
  }

  // Scalars toml++ reads, and every other text, are handed on unchanged.
  const std::string unchanged[] = {
      "a = 1." + std::string(58, '0') + "1\n",
      "a = \"" + zeros + "\"\nb = '" + zeros + "'\n# " + zeros + "\n",
      "a = 1979-05-27T07:32:00.123456789Z\nb = 0xff\nc = 1e-400\n",
  };
  for (const std::string& text : unchanged) EXPECT_EQ(text_for_toml_pp(text), text);

  // What the parser refuses is never handed on.
  for (std::string_view text : {"a = 0x1p3\n", "caf\xC3\xA9 = 1\n", "a = 1\na = 2\n"}) {
    auto handed = text_for_toml_pp(text);
    ASSERT_FALSE(handed) << text;
    EXPECT_EQ(handed.error().message, Document::parse(text).error().message);
  }
}

// toml++ 3.3 asks whether the character after a line-ending backslash is white space,
// and for most characters outside ASCII its table reaches __builtin_unreachable: that
// one character is handed on as its escape, which reads as the same text.
TEST(TomlEditForTomlPlusPlus, NonAsciiAfterALineEndingBackslashIsHandedOnEscaped) {
  const struct {
    std::string_view text;
    std::string_view handed;
    std::string_view value;
  } cases[] = {
      {"a = \"\"\"\\\n  \xC3\xA9lan\"\"\"\n", "a = \"\"\"\\\n  \\u00E9lan\"\"\"\n", "\xC3\xA9lan"},
      {"a = \"\"\"x\\\r\n\n\t\xEF\xBB\xBE \\\n\xF0\x9F\x98\x80\"\"\"\n",
       "a = \"\"\"x\\\r\n\n\t\\uFEFE \\\n\\U0001F600\"\"\"\n", "x\xEF\xBB\xBE \xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    auto handed = text_for_toml_pp(c.text);
    ASSERT_TRUE(handed) << handed.error().message;
    EXPECT_EQ(*handed, c.handed);
    auto theirs = toml_pp(*handed);
    ASSERT_TRUE(theirs);
    EXPECT_EQ(theirs->get("a")->value_or(std::string_view()), c.value);
  }
  // Inside the string, not right after the backslash, it stays as written.
  const std::string_view later = "a = \"\"\"\\\n  x\xC3\xA9\"\"\"\nb = \"\xC3\xA9\"\n";
  EXPECT_EQ(text_for_toml_pp(later), later);
}

// ---- values ----

TEST(TomlEditValues, RenderCanonically) {
  struct Case {
    Value value;
    std::string_view text;
  };
  const Case cases[] = {
      {Value::boolean(true), "true"},
      {Value::integer(-42), "-42"},
      {Value::integer(INT64_MIN), "-9223372036854775808"},
      {Value::floating(1.0), "1.0"},
      {Value::floating(-0.0), "-0.0"},
      {Value::floating(0.1), "0.1"},
      {Value::floating(2.5e-7), "2.5e-07"},
      {Value::floating(1e300), "1e+300"},
      {Value::floating(std::nan("")), "nan"},
      {Value::floating(INFINITY), "inf"},
      {Value::floating(-INFINITY), "-inf"},
      {Value::string("plain"), "\"plain\""},
      {Value::string("q\" b\\ \b\t\n\f\r"), "\"q\\\" b\\\\ \\b\\t\\n\\f\\r\""},
      {Value::string("nul\0 esc\x1b del\x7f"sv), "\"nul\\u0000 esc\\u001B del\\u007F\""},
      {Value::string("caf\xC3\xA9"), "\"caf\xC3\xA9\""},
      {Value::string("bad \xFF byte"), "\"bad \xEF\xBF\xBD byte\""},
      {Value::array(), "[]"},
      {Value::array({Value::integer(1), Value::string("b")}), "[1, \"b\"]"},
      {Value::inline_table(), "{}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.to_string(), c.text);
    // What we write reads back as the same value.
    auto doc = Document::parse("v = " + c.value.to_string() + "\n");
    ASSERT_TRUE(doc) << c.text;
    const Value* read = doc->root().get("v")->as_value();
    EXPECT_EQ(read->kind(), c.value.kind()) << c.text;
    if (c.value.as_float() && !std::isnan(*c.value.as_float())) {
      EXPECT_EQ(read->as_float(), c.value.as_float());
    }
    if (c.value.as_string()) {
      EXPECT_EQ(*read->as_string(), *c.value.as_string());
    }
  }
}

TEST(TomlEditValues, TypedAccess) {
  auto doc = Document::parse(
      "s = 'x'\ni = 0x10\nf = 1_0.5\nb = false\nd = 1979-05-27T07:32:00.5-07:30\n"
      "arr = [1, [2]]\nt = { k = 'v', n.m = 1 }\n[tab]\n[[aot]]\n");
  ASSERT_TRUE(doc);
  const Table& root = doc->root();
  EXPECT_EQ(root.keys(), (std::vector<std::string>{"s", "i", "f", "b", "d", "arr", "t", "tab", "aot"}));
  EXPECT_EQ(*root.get("s")->as_value()->as_string(), "x");
  EXPECT_EQ(root.get("i")->as_value()->as_integer(), 16);
  EXPECT_EQ(root.get("f")->as_value()->as_float(), 10.5);
  EXPECT_EQ(root.get("b")->as_value()->as_bool(), false);
  // Wrong types answer nothing rather than converting.
  EXPECT_FALSE(root.get("i")->as_value()->as_float());
  EXPECT_FALSE(root.get("i")->as_value()->as_bool());
  EXPECT_FALSE(root.get("s")->as_value()->as_integer());

  const TomlDateTime* dt = root.get("d")->as_value()->as_date_time();
  ASSERT_TRUE(dt && dt->date && dt->time && dt->offset_minutes);
  EXPECT_EQ(dt->date->day, 27);
  EXPECT_EQ(dt->time->nanosecond, 500000000u);
  EXPECT_EQ(*dt->offset_minutes, -450);

  const Array* arr = root.get("arr")->as_value()->as_array();
  ASSERT_TRUE(arr && arr->size() == 2);
  EXPECT_EQ((*arr)[1].as_array()->size(), 1u);

  const Item* t = root.get("t");
  EXPECT_TRUE(t->is_inline_table() && t->is_value() && !t->is_table());
  EXPECT_EQ(t->as_table_like()->get("n")->as_table()->kind(), TableKind::dotted);
  EXPECT_TRUE(root.get("tab")->is_table());
  EXPECT_TRUE(root.get("aot")->is_array_of_tables());
  EXPECT_FALSE(root.contains("missing"));
  EXPECT_EQ(root.get("missing"), nullptr);

  auto from_text = Value::from_toml("0o17");
  ASSERT_TRUE(from_text);
  EXPECT_EQ(from_text->as_integer(), 15);
  EXPECT_EQ(from_text->to_string(), "0o17");
  EXPECT_FALSE(Value::from_toml("1 2"));
}

// ---- edits ----

TEST(TomlEditEdit, ReplacingAValueKeepsItsDecoration) {
  const char* text = "[server]\nport = 80  # web\nhost = \"h\"\n";
  EXPECT_EQ(edited(text,
                   [](Document& d) {
                     ASSERT_TRUE(table_at(d, "server").replace_keeping_decor("port", Value::integer(8080)));
                   }),
            "[server]\nport = 8080  # web\nhost = \"h\"\n");
  EXPECT_EQ(edited(text,
                   [](Document& d) {
                     Table& server = table_at(d, "server");
                     const Value& old = *server.get("port")->as_value();
                     ASSERT_TRUE(server.replace("port", Value::string("x").with_decor_of(old)));
                   }),
            "[server]\nport = \"x\"  # web\nhost = \"h\"\n");
  // A plain replace takes the new value's (default) spacing.
  EXPECT_EQ(
      edited(text,
             [](Document& d) { ASSERT_TRUE(table_at(d, "server").replace("port", Value::integer(1))); }),
      "[server]\nport = 1\nhost = \"h\"\n");
  EXPECT_FALSE(Document().root().replace("absent", Value::integer(1)));
}

TEST(TomlEditEdit, SetValueReplacesWithDefaultSpacingOrInserts) {
  const char* text = "# above\nport   =   80  # web\n\n[next]\n";
  EXPECT_EQ(edited(text,
                   [](Document& d) {
                     d.root().set_value("port", Value::integer(8080));
                     d.root().set_value("host", Value::string("example.org"));
                   }),
            "# above\nport   = 8080\nhost = \"example.org\"\n\n[next]\n");
}

TEST(TomlEditEdit, InsertingIntoAStandardTableFollowsItsLastKeyLine) {
  const char* text =
      "[a]\n"
      "  x = 1  # one\n"
      "  y = 2\n"
      "\n"
      "# about b\n"
      "[b]\n"
      "z = 3\n"
      "\n"
      "# trailing notes\n";
  EXPECT_EQ(edited(text,
                   [](Document& d) {
                     ASSERT_TRUE(table_at(d, "a").insert("w", Value::boolean(true)));
                     ASSERT_TRUE(table_at(d, "b").insert("v", Value::integer(4)));
                     EXPECT_FALSE(table_at(d, "b").insert("z", Value::integer(5)));
                   }),
            "[a]\n"
            "  x = 1  # one\n"
            "  y = 2\n"
            "  w = true\n"
            "\n"
            "# about b\n"
            "[b]\n"
            "z = 3\n"
            "v = 4\n"
            "\n"
            "# trailing notes\n");
  // Root keys go before the first header, and a last line without a line end gets one.
  EXPECT_EQ(edited("a = 1\n[t]\nb = 2",
                   [](Document& d) {
                     d.root().set_value("c", Value::integer(3));
                     table_at(d, "t").set_value("d", Value::integer(4));
                   }),
            "a = 1\nc = 3\n[t]\nb = 2\nd = 4\n");
}

TEST(TomlEditEdit, NewRootKeysGoBelowTheFilesOpeningNotes) {
  auto add_version = [](Document& d) { d.root().set_value("version", Value::integer(2)); };
  // Notes a blank line parts from the first header open the file; the comment right
  // above the header stays with it.
  EXPECT_EQ(edited("# Pellum config\n# by me\n\n# general settings\n[general]\nx = 1\n", add_version),
            "# Pellum config\n# by me\n\nversion = 2\n# general settings\n[general]\nx = 1\n");
  EXPECT_EQ(edited("# general settings\n[general]\n", add_version),
            "version = 2\n# general settings\n[general]\n");
  EXPECT_EQ(edited("# notes\n\n# x = 1\n", add_version), "# notes\n\nversion = 2\n# x = 1\n");
  // Once the root has keys, new ones follow them as in any table.
  EXPECT_EQ(edited("# notes\n\na = 1\n", add_version), "# notes\n\na = 1\nversion = 2\n");
}

TEST(TomlEditEdit, InsertingIntoADottedTableWritesADottedLineBesideItsSiblings) {
  const char* text = "name = \"n\"\nprivacy.a = 1\n  privacy . b = 2 # two\nother = 3\n";
  EXPECT_EQ(
      edited(text,
             [](Document& d) {
               Table& privacy = table_at(d, "privacy");
               EXPECT_EQ(privacy.kind(), TableKind::dotted);
               ASSERT_TRUE(privacy.insert("x", Value::integer(1)));
               Table sub(TableKind::dotted);
               ASSERT_TRUE(sub.insert("deep", Value::boolean(false)));
               ASSERT_TRUE(privacy.insert("sub", sub));
             }),
      "name = \"n\"\nprivacy.a = 1\n  privacy . b = 2 # two\n  privacy.x = 1\n  privacy.sub.deep = false\n"
      "other = 3\n");
  // Removing a dotted line leaves its siblings alone.
  EXPECT_EQ(edited(text, [](Document& d) { ASSERT_TRUE(table_at(d, "privacy").remove("a")); }),
            "name = \"n\"\n  privacy . b = 2 # two\nother = 3\n");
}

TEST(TomlEditEdit, InsertingIntoAnInlineTableKeepsItInline) {
  EXPECT_EQ(edited("point = { x = 1, y = 2 }  # here\n",
                   [](Document& d) {
                     Table& point = table_at(d, "point");
                     ASSERT_TRUE(point.insert("z", Value::integer(3)));
                     // A table put inside braces becomes an inline table.
                     Table meta;
                     ASSERT_TRUE(meta.insert("unit", Value::string("mm")));
                     ASSERT_TRUE(point.insert("meta", meta));
                     EXPECT_TRUE(point.get("meta")->is_inline_table());
                   }),
            "point = { x = 1, y = 2, z = 3, meta = { unit = \"mm\" } }  # here\n");
  // One entry per line with a trailing comma stays that way.
  EXPECT_EQ(edited("c = {\n  a = 1,\n  b = 2,\n}\n",
                   [](Document& d) { ASSERT_TRUE(table_at(d, "c").insert("d", Value::integer(3))); }),
            "c = {\n  a = 1,\n  b = 2,\n  d = 3,\n}\n");
  EXPECT_EQ(
      edited("e = {}\n", [](Document& d) { ASSERT_TRUE(table_at(d, "e").insert("k", Value::integer(1))); }),
      "e = { k = 1 }\n");
  EXPECT_EQ(edited("e = { a = 1, b = 2 }\n", [](Document& d) { ASSERT_TRUE(table_at(d, "e").remove("a")); }),
            "e = { b = 2 }\n");
  // A value copied from a key line leaves its line's comment behind.
  EXPECT_EQ(edited("p = { x = 1 }\nport = 80  # web",
                   [](Document& d) { ASSERT_TRUE(table_at(d, "p").insert("port", *d.root().get("port"))); }),
            "p = { x = 1, port = 80 }\nport = 80  # web");
}

TEST(TomlEditEdit, ArraysGrowAndShrinkInTheirOwnStyle) {
  EXPECT_EQ(edited("a = [\n  1,\n  2,\n]\nb = [1, 2]\nc = []\n",
                   [](Document& d) {
                     d.root().get("a")->as_value()->as_array()->push_back(Value::integer(3));
                     d.root().get("b")->as_value()->as_array()->push_back(Value::integer(3));
                     d.root().get("c")->as_value()->as_array()->push_back(Value::integer(3));
                   }),
            "a = [\n  1,\n  2,\n  3,\n]\nb = [1, 2, 3]\nc = [3]\n");
  EXPECT_EQ(
      edited("a = [1, 2, 3]\n", [](Document& d) { d.root().get("a")->as_value()->as_array()->erase(0); }),
      "a = [2, 3]\n");
  EXPECT_EQ(edited("a = [1,]\n", [](Document& d) { d.root().get("a")->as_value()->as_array()->erase(0); }),
            "a = []\n");
}

// A canonical document (as our writer makes it) and a user's document edited by hand.
constexpr std::string_view canonical =
    "[general]\n"
    "language = \"en\"\n"
    "\n"
    "[hooks]\n"
    "on_start = \"notify\"\n"
    "\n"
    "[hooks.env]\n"
    "LANG = \"C\"\n";

TEST(TomlEditEdit, TablesCopiedFromAnotherDocumentKeepTheirDecoration) {
  auto source = Document::parse(canonical);
  ASSERT_TRUE(source);
  Item hooks = *source->root().get("hooks");
  EXPECT_EQ(edited("# mine\n[general]\nlanguage = \"de\"  # German\n",
                   [&](Document& d) { ASSERT_TRUE(d.root().insert("hooks", hooks)); }),
            "# mine\n[general]\nlanguage = \"de\"  # German\n"
            "\n[hooks]\non_start = \"notify\"\n\n[hooks.env]\nLANG = \"C\"\n");
  // The same table under another name is written with headers for its new place.
  EXPECT_EQ(
      edited("[general]\n", [&](Document& d) { ASSERT_TRUE(table_at(d, "general").insert("hooks", hooks)); }),
      "[general]\n\n[general.hooks]\non_start = \"notify\"\n\n[general.hooks.env]\nLANG = \"C\"\n");
}

TEST(TomlEditEdit, NewSubTablesFollowTheirParentsExistingSubTables) {
  const char* text = "[a]\nx = 1\n\n[b]\ny = 2\n\n[a.s1]\nz = 3\n\n[c]\n";
  EXPECT_EQ(edited(text,
                   [](Document& d) {
                     ASSERT_TRUE(table_at(d, "a").insert("s2", Table()));
                     ASSERT_TRUE(table_at(d, "b").insert("t", Table()));
                     ASSERT_TRUE(d.root().insert("z", Table()));
                   }),
            "[a]\nx = 1\n\n[b]\ny = 2\n\n[b.t]\n\n[a.s1]\nz = 3\n\n[a.s2]\n\n[c]\n\n[z]\n");
  // Under a table that has no sub-tables yet, right after its body.
  EXPECT_EQ(edited("[a]\nx = 1\n# before b\n[b]\n",
                   [](Document& d) { ASSERT_TRUE(table_at(d, "a").insert("s", Table())); }),
            "[a]\nx = 1\n\n[a.s]\n# before b\n[b]\n");
}

TEST(TomlEditEdit, RemovingTakesTheLinesAndCommentsWithIt) {
  EXPECT_EQ(edited("a = 1\n# about b\n# more\nb = 2  # two\nc = 3\n",
                   [](Document& d) { ASSERT_TRUE(d.root().remove("b")); }),
            "a = 1\nc = 3\n");
  const char* tables =
      "[a]\nx = 1\n\n# the sub-table\n[a.sub]\ny = 2\n\n[a.sub.deeper]\n\n"
      "[[list]]\nn = 1\n[list.more]\n[[list]]\nn = 2\n\n[b]\nz = 3\n";
  EXPECT_EQ(edited(tables,
                   [](Document& d) {
                     ASSERT_TRUE(table_at(d, "a").remove("sub"));
                     ASSERT_TRUE(d.root().remove("list"));
                     EXPECT_FALSE(d.root().remove("list"));
                   }),
            "[a]\nx = 1\n\n[b]\nz = 3\n");
}

TEST(TomlEditEdit, ReplacingAnArrayOfTablesWritesTheNewEntriesInPlace) {
  const char* text =
      "top = 1\n\n"
      "# hooks run in order\n"
      "[[hook]]  # first\n"
      "name = \"a\"\n\n"
      "[hook.env]\nK = 1\n\n"
      "[other]\nx = 1\n\n"
      "[[hook]]\n"
      "name = \"b\"\n\n"
      "[last]\n";
  EXPECT_EQ(edited(text,
                   [](Document& d) {
                     Table c, e;
                     ASSERT_TRUE(c.insert("name", Value::string("c")));
                     Table env;
                     ASSERT_TRUE(env.insert("K", Value::integer(2)));
                     ASSERT_TRUE(c.insert("env", env));
                     ASSERT_TRUE(e.insert("name", Value::string("e")));
                     ASSERT_TRUE(d.root().replace("hook", ArrayOfTables({c, e})));
                   }),
            "top = 1\n\n"
            "# hooks run in order\n"
            "[[hook]]  # first\n"
            "name = \"c\"\n\n"
            "[hook.env]\nK = 2\n\n"
            "[[hook]]\nname = \"e\"\n\n"
            "[other]\nx = 1\n\n"
            "[last]\n");
  // A new entry pushed onto an existing array follows its last entry.
  EXPECT_EQ(edited("[[h]]\nn = 1\n[h.sub]\n\n[z]\n",
                   [](Document& d) {
                     Table t;
                     ASSERT_TRUE(t.insert("n", Value::integer(2)));
                     d.root().get("h")->as_array_of_tables()->push_back(t);
                   }),
            "[[h]]\nn = 1\n[h.sub]\n\n[[h]]\nn = 2\n\n[z]\n");
}

TEST(TomlEditEdit, ReplacingATableKeepsItsHeaderLine) {
  auto source = Document::parse(canonical);
  ASSERT_TRUE(source);
  EXPECT_EQ(
      edited("# settings for hooks\n[ hooks ]  # keep\nold = 1\n[hooks.gone]\n[after]\n",
             [&](Document& d) { ASSERT_TRUE(d.root().replace("hooks", *source->root().get("hooks"))); }),
      "# settings for hooks\n[ hooks ]  # keep\non_start = \"notify\"\n\n[hooks.env]\nLANG = "
      "\"C\"\n[after]\n");
}

TEST(TomlEditEdit, EmptyDocumentGrowsCleanly) {
  EXPECT_EQ(edited("",
                   [](Document& d) {
                     d.root().set_value("version", Value::integer(1));
                     ASSERT_TRUE(d.root().insert("hooks", Table()));
                     Table ui;
                     ui.set_value("scale", Value::floating(1.5));
                     ASSERT_TRUE(d.root().insert("ui", ui));
                   }),
            "version = 1\n\n[hooks]\n\n[ui]\nscale = 1.5\n");
  EXPECT_EQ(edited("", [](Document& d) { ASSERT_TRUE(d.root().insert("hooks", Table())); }), "[hooks]\n");
}

TEST(TomlEditEdit, CrlfDocumentsGetCrlfLines) {
  auto source = Document::parse(canonical);
  ASSERT_TRUE(source);
  std::string out = edited("# top\r\n[general]\r\nlanguage = \"de\"\r\n", [&](Document& d) {
    EXPECT_EQ(d.newline(), Newline::crlf);
    table_at(d, "general").set_value("theme", Value::string("dark"));
    ASSERT_TRUE(d.root().insert("hooks", *source->root().get("hooks")));
  });
  EXPECT_EQ(out,
            "# top\r\n[general]\r\nlanguage = \"de\"\r\ntheme = \"dark\"\r\n"
            "\r\n[hooks]\r\non_start = \"notify\"\r\n\r\n[hooks.env]\r\nLANG = \"C\"\r\n");
}

TEST(TomlEditEdit, ImplicitTablesTakeKeysAsDottedLines) {
  // `a` exists only through [a.b]; its new key is written where dotted keys may add to it.
  EXPECT_EQ(edited("x = 0\n\n[a.b]\nc = 1\n",
                   [](Document& d) {
                     Table& a = table_at(d, "a");
                     EXPECT_EQ(a.kind(), TableKind::implicit);
                     ASSERT_TRUE(a.insert("y", Value::integer(2)));
                   }),
            "x = 0\na.y = 2\n\n[a.b]\nc = 1\n");
  // A table emptied by edits keeps a header so it does not vanish from the text.
  EXPECT_EQ(edited("p.q = 1\n", [](Document& d) { ASSERT_TRUE(table_at(d, "p").remove("q")); }), "[p]\n");
}

// Any sequence of edits, with items made in code or copied from other documents, leaves
// text that toml++ reads as the edited tree and that we read and render back unchanged.
TEST(TomlEditEdit, RandomEditsAlwaysRenderTheEditedContent) {
  std::mt19937 rng(1234);
  auto pick = [&](auto& v) -> auto& { return v[rng() % v.size()]; };
  // The last line ends in a comment with no line end: its value must not carry that
  // comment into braces.
  std::vector<std::string> texts = {"", "a = 1\r\n[t]\r\nx = [1, 2]  # c\r\ny.z = 'q'  # end"};
  for (const fs::path& file : corpus()) texts.push_back(read_file(file));
  std::vector<Document> sources;
  for (const std::string& t : texts) sources.push_back(*Document::parse(t));

  // Every table of a document, and the arrays and arrays of tables in it.
  struct Places {
    std::vector<Table*> tables;
    std::vector<Array*> arrays;
    std::vector<ArrayOfTables*> tables_arrays;
    void collect(Table& t) {
      tables.push_back(&t);
      for (const std::string& k : t.keys()) {
        Item& item = *t.get(k);
        if (Table* child = item.as_table_like()) {
          collect(*child);
        } else if (ArrayOfTables* a = item.as_array_of_tables()) {
          tables_arrays.push_back(a);
          for (Table& entry : *a) collect(entry);
        } else if (Array* arr = item.as_value()->as_array()) {
          arrays.push_back(arr);
        }
      }
    }
  };
  const std::vector<std::string> names = {"a", "b", "x.y", "with space", "", "k"};
  auto scalar = [&]() {
    switch (rng() % 5) {
      case 0: return Value::integer(static_cast<std::int64_t>(rng()) - 1000);
      case 1: return Value::floating(static_cast<double>(rng() % 1000) / 8);
      case 2: return Value::string("line\nquote\" #not a comment");
      case 3: return Value::array({Value::boolean(true), Value::string("s")});
      default: return *Value::from_toml("{ k = 1, l.m = [2] }");
    }
  };
  std::function<Item(int)> item = [&](int depth) -> Item {
    switch (depth > 1 ? 0 : rng() % 6) {
      case 0: return scalar();
      case 1: return Table();
      case 2: {
        const TableKind kinds[] = {TableKind::standard, TableKind::dotted, TableKind::implicit};
        Table t(kinds[rng() % 3]);
        for (int i = rng() % 3; i > 0; --i) (void)t.insert(pick(names), item(depth + 1));
        return t;
      }
      case 3: {
        Table t;
        (void)t.insert("n", scalar());
        (void)t.insert("sub", item(depth + 1));
        return ArrayOfTables({t, Table()});
      }
      default: {  // a copy from another document
        Places from;
        from.collect(pick(sources).root());
        Table* t = pick(from.tables);
        std::vector<std::string> keys = t->keys();
        return keys.empty() ? Item(scalar()) : *t->get(pick(keys));
      }
    }
  };

  for (int round = 0; round < 300; ++round) {
    Document doc = *Document::parse(pick(texts));
    std::string log;
    for (int step = 0; step < 10; ++step) {
      Places at;
      at.collect(doc.root());
      Table& t = *pick(at.tables);
      std::vector<std::string> keys = t.keys();
      std::string key = keys.empty() || rng() % 2 ? pick(names) : pick(keys);
      Item fresh = item(0);
      switch (rng() % 6) {
        case 0:
          (void)t.insert(key, fresh);
          log += "insert " + key + " <" + fresh.to_string() + ">\n";
          break;
        case 1:
          (void)t.replace(key, fresh);
          log += "replace " + key + " <" + fresh.to_string() + ">\n";
          break;
        case 2:
          t.remove(key);
          log += "remove " + key + "\n";
          break;
        case 3:
          t.set_value(key, scalar());
          log += "set " + key + "\n";
          break;
        case 4:
          if (!at.arrays.empty()) pick(at.arrays)->push_back(scalar());
          if (!at.arrays.empty()) pick(at.arrays)->erase(0);
          log += "array edits\n";
          break;
        default:
          if (!at.tables_arrays.empty()) pick(at.tables_arrays)->push_back(Table());
          if (!at.tables_arrays.empty()) pick(at.tables_arrays)->erase(0);
          log += "array of tables edits\n";
      }
      std::string text = doc.to_string();
      SCOPED_TRACE(log + "renders as:\n" + text);
      auto theirs = toml_pp(text);
      ASSERT_TRUE(theirs) << "toml++ rejects the rendered text";
      compare_table(*theirs, doc.root(), "");
      auto again = Document::parse(text);
      ASSERT_TRUE(again) << again.error().message << " at " << again.error().offset;
      ASSERT_EQ(again->to_string(), text);
    }
  }
}

TEST(TomlEditEdit, ItemsRenderOnTheirOwnForComparison) {
  auto a = Document::parse(canonical);
  auto b = Document::parse(std::string(canonical) + "\n[other]\n");
  auto c = Document::parse("[hooks]\non_start = \"notify\"\n");
  ASSERT_TRUE(a && b && c);
  const Item& hooks = *a->root().get("hooks");
  EXPECT_EQ(hooks.to_string(), "on_start = \"notify\"\n\n[env]\nLANG = \"C\"\n");
  EXPECT_EQ(hooks.to_string(), b->root().get("hooks")->to_string());
  EXPECT_NE(hooks.to_string(), c->root().get("hooks")->to_string());
  EXPECT_EQ(a->root().get("general")->as_table()->get("language")->to_string(), "\"en\"");
}

}  // namespace
