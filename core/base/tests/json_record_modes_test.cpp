// The two reading modes of the record kit side by side (a value parsed earlier, and
// JSON text), three-state fields, 16- and 128-bit integers and plain-name
// enumerations as IPC arguments and files carry them.
#include <gtest/gtest.h>

#include <string>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/json/record.hpp"

namespace orvane::json {

enum class Action : std::uint8_t { Open, Quit, Settings };

template <>
struct EnumForms<Action> {
  static constexpr std::array<std::string_view, 3> forms = {"open", "quit", "settings"};
};

namespace {

struct Pill {
  bool pill = false;
  bool live = false;

  static const Record<Pill>& json_record() {
    static const Record<Pill> r{"PillSettings", {required("pill", &Pill::pill), required("live", &Pill::live)}};
    return r;
  }
};

struct OneField {
  std::string records;

  static const Record<OneField>& json_record() {
    static const Record<OneField> r{"NoteSettings", {required("new_note_records", &OneField::records)}};
    return r;
  }
};

struct Counts {
  std::uint32_t u32 = 0;
  std::uint16_t u16 = 0;
  unsigned __int128 ms = 0;
  std::optional<std::string> label;
  std::optional<Action> action;
  ThreeState<std::string> event;

  static const Record<Counts>& json_record() {
    static const Record<Counts> r{"Counts",
                                  {
                                      defaulted("u32", &Counts::u32),
                                      defaulted("u16", &Counts::u16),
                                      defaulted("ms", &Counts::ms),
                                      optional("label", &Counts::label),
                                      optional("action", &Counts::action),
                                      three_state("event", &Counts::event),
                                  }};
    return r;
  }
};

template <class T>
std::string as_text(std::string_view text) {
  auto r = read<T>(text);
  return r ? "read" : r.error().text();
}

template <class T>
std::string as_parsed(std::string_view text) {
  auto value = parse_value(text);
  if (!value) return "parse: " + value.error().text();
  auto r = read_value<T>(*value);
  return r ? "read" : r.error().text();
}

struct ModeCase {
  std::string text;
  std::string parsed;     // read from the parsed value
  std::string from_text;  // read straight from the text
};

template <class T>
void expect_modes(const std::vector<ModeCase>& cases) {
  for (const ModeCase& c : cases) {
    EXPECT_EQ(as_parsed<T>(c.text), c.parsed) << "parsed " << c.text;
    EXPECT_EQ(as_text<T>(c.text), c.from_text) << "text " << c.text;
  }
}

TEST(JsonRecordModes, RecordsInEachMode) {
  expect_modes<Pill>({
      {R"({"pill":true,"live":false,"theme":"dark"})", "read", "read"},
      {R"({"pill":true})", "missing field `live`", "missing field `live` at line 1 column 13"},
      // A parsed value visits `live` first; text visits the keys as written.
      {R"({"pill":"x","live":1})", "invalid type: integer `1`, expected a boolean",
       "invalid type: string \"x\", expected a boolean at line 1 column 11"},
      // The last of a repeated key wins in a parsed value; text refuses the repetition.
      {R"({"pill":false,"live":true,"pill":true})", "read", "duplicate field `pill` at line 1 column 32"},
      {"{\"pill\":true,\n  \"live\":null}", "invalid type: null, expected a boolean",
       "invalid type: null, expected a boolean at line 2 column 13"},
      {R"("pill")", "invalid type: string \"pill\", expected struct PillSettings",
       "invalid type: string \"pill\", expected struct PillSettings at line 1 column 6"},
      // The array form: too short names the record's length, too long the array's.
      {R"([true])", "invalid length 1, expected struct PillSettings with 2 elements",
       "invalid length 1, expected struct PillSettings with 2 elements at line 1 column 6"},
      {R"([true,false])", "read", "read"},
      {R"([true,false,true])", "invalid length 3, expected fewer elements in array",
       "trailing characters at line 1 column 13"},
  });
  expect_modes<OneField>({
      {R"([])", "invalid length 0, expected struct NoteSettings with 1 element",
       "invalid length 0, expected struct NoteSettings with 1 element at line 1 column 2"},
  });
  auto last = read_value<Pill>(*parse_value(R"({"pill":false,"live":true,"pill":true})"));
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->pill);
}

TEST(JsonRecordModes, IntegersAreNeverRoundedOrClamped) {
  expect_modes<Counts>({
      {R"({"u32":4294967295})", "read", "read"},
      {R"({"u32":4294967296})", "invalid value: integer `4294967296`, expected u32",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 17"},
      {R"({"u32":7.0})", "invalid type: floating point `7.0`, expected u32",
       "invalid type: floating point `7.0`, expected u32 at line 1 column 10"},
      {R"({"u16":65535})", "read", "read"},
      {R"({"u16":65536})", "invalid value: integer `65536`, expected u16",
       "invalid value: integer `65536`, expected u16 at line 1 column 12"},
      {R"({"u16":80.5})", "invalid type: floating point `80.5`, expected u16",
       "invalid type: floating point `80.5`, expected u16 at line 1 column 11"},
      {R"({"u16":-1})", "invalid value: integer `-1`, expected u16",
       "invalid value: integer `-1`, expected u16 at line 1 column 9"},
      // 128 bits come only from text: a parsed value holds 64.
      {R"({"ms":18446744073709551616})", "invalid type: floating point `1.8446744073709552e19`, expected u128", "read"},
      {R"({"ms":340282366920938463463374607431768211455})",
       "invalid type: floating point `3.402823669209385e38`, expected u128", "read"},
      {R"({"ms":340282366920938463463374607431768211456})",
       "invalid type: floating point `3.402823669209385e38`, expected u128",
       "invalid value: integer `340282366920938463463374607431768211456`, expected u128 at line 1 column 45"},
      {R"({"ms":-1})", "invalid value: integer `-1`, expected u128",
       "invalid value: integer `-1`, expected u128 at line 1 column 8"},
      {R"({"ms":1.5})", "invalid type: floating point `1.5`, expected u128",
       "invalid type: floating point `1.5`, expected u128 at line 1 column 9"},
      {R"({"ms":"1"})", "invalid type: string \"1\", expected u128",
       "invalid type: string \"1\", expected u128 at line 1 column 9"},
  });
  auto big = read<Counts>(R"({"ms":340282366920938463463374607431768211455,"u16":65535})");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->ms, ~static_cast<unsigned __int128>(0));
  EXPECT_EQ(big->u16, 65535);
  Counts small;
  small.ms = 1'734'567'890'123;
  EXPECT_EQ(dump(write(small)), R"({"u32":0,"u16":0,"ms":1734567890123,"label":null,"action":null})");
}

TEST(JsonRecordModes, PlainNameEnumerations) {
  const std::string all = "one of `open`, `quit`, `settings`";
  expect_modes<Counts>({
      {R"({"action":"quit"})", "read", "read"},
      {R"({"action":{"quit":null}})", "read", "read"},
      {R"({"action":null})", "read", "read"},
      {R"({"action":"Open"})", "unknown variant `Open`, expected " + all,
       "unknown variant `Open`, expected " + all + " at line 1 column 16"},
      {R"({"action":{"quit":1}})", "invalid type: integer `1`, expected unit",
       "invalid type: integer `1`, expected unit at line 1 column 19"},
      // A parsed value is judged by its kind and size; text by its first bytes.
      {R"({"action":{}})", "invalid value: map, expected map with a single key", "expected value at line 1 column 12"},
      {R"({"action":{"quit":null,"open":null}})", "invalid value: map, expected map with a single key",
       "expected value at line 1 column 22"},
      {R"({"action":{"nope":null,"open":null}})", "invalid value: map, expected map with a single key",
       "unknown variant `nope`, expected " + all + " at line 1 column 17"},
      {R"({"action":5})", "invalid type: integer `5`, expected string or map", "expected value at line 1 column 11"},
      {R"({"action":["quit"]})", "invalid type: sequence, expected string or map",
       "expected value at line 1 column 11"},
  });
  EXPECT_EQ(read_value<Action>(*parse_value("null")).error().text(), "invalid type: null, expected string or map");
  EXPECT_EQ(read_value<Action>(*parse_value(R"({"settings":null})")), Action::Settings);
  EXPECT_EQ(dump(write(Action::Settings)), R"("settings")");
}

TEST(JsonRecordModes, ThreeStateFieldsKeepAbsentAndNullApart) {
  for (const bool parsed : {false, true}) {
    auto read_one = [&](std::string_view text) {
      return parsed ? read_value<Counts>(*parse_value(text)) : read<Counts>(text);
    };
    auto absent = read_one(R"({})");
    auto null = read_one(R"({"event":null})");
    auto given = read_one(R"({"event":"standup"})");
    ASSERT_TRUE(absent && null && given);
    EXPECT_FALSE(absent->event.has_value());
    ASSERT_TRUE(null->event.has_value());
    EXPECT_FALSE(null->event->has_value());
    EXPECT_EQ(given->event, std::optional<std::string>("standup"));
    EXPECT_EQ(read_one(R"({"event":5})").error().message, "invalid type: integer `5`, expected a string");
    // An ordinary optional field makes nothing of the difference.
    EXPECT_FALSE(read_one(R"({"label":null})")->label.has_value());

    EXPECT_EQ(dump(write(*absent)), R"({"u32":0,"u16":0,"ms":0,"label":null,"action":null})");
    EXPECT_EQ(dump(write(*null)), R"({"u32":0,"u16":0,"ms":0,"label":null,"action":null,"event":null})");
    EXPECT_EQ(dump(write(*given)), R"({"u32":0,"u16":0,"ms":0,"label":null,"action":null,"event":"standup"})");
  }
}

TEST(JsonRecordModes, ParsedValuesFromTextAndFromTrees) {
  auto v = parse_value(R"({"b":1,"a":{"y":1,"x":2},"b":3})");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->dump(), R"({"a":{"x":2,"y":1},"b":3})");
  EXPECT_EQ(parse_value("{\"a\":1,\n\"b\":}").error().text(), "expected value at line 2 column 5");
  EXPECT_EQ(parse_value("[1] x").error().text(), "trailing characters at line 1 column 5");

  // A tree built in memory is read in key order too, whatever order it holds.
  Json tree = Json::object();
  tree["pill"] = "x";
  tree["live"] = 1;
  EXPECT_EQ(read_value<Pill>(tree).error().text(), "invalid type: integer `1`, expected a boolean");
}

}  // namespace
}  // namespace orvane::json
