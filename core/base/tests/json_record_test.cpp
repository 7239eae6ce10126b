#include <fmt/core.h>
#include <gtest/gtest.h>

#include <string>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/json/record.hpp"

namespace orvane::json {

// A small enumeration and two records that together use every presence kind and
// value kind of the kit.
enum class Color : std::uint8_t { Red, LightBlue };

template <>
struct EnumForms<Color> {
  static constexpr std::array<std::string_view, 2> forms = {"red", "light-blue"};
};

namespace {

struct SpeakerSegment {
  std::string speaker;
  double start = 0;
  double end = 0;

  static const Record<SpeakerSegment>& json_record() {
    static const Record<SpeakerSegment> r{"SpeakerSegment",
                                          {required("speaker", &SpeakerSegment::speaker),
                                           required("start", &SpeakerSegment::start),
                                           required("end", &SpeakerSegment::end)}};
    return r;
  }
  bool operator==(const SpeakerSegment&) const = default;
};

struct Sample {
  std::string name;
  std::uint32_t count = 0;
  std::optional<std::string> note;
  std::vector<std::string> tags = {"x"};
  std::optional<Color> color;
  std::uint8_t level = 7;
  std::int64_t delta = 0;
  float ratio = 0;
  std::map<std::string, std::uint64_t> sizes;
  std::vector<Json> extra;
  std::vector<SpeakerSegment> segments;

  static const Record<Sample>& json_record() {
    static const Record<Sample> r{"Sample",
                                  {
                                      required("name", &Sample::name),
                                      required("count", &Sample::count),
                                      optional("note", &Sample::note),
                                      defaulted("tags", &Sample::tags),
                                      optional_defaulted("color", &Sample::color, Write::unless_empty),
                                      defaulted("level", &Sample::level),
                                      defaulted("delta", &Sample::delta),
                                      defaulted("ratio", &Sample::ratio),
                                      defaulted("sizes", &Sample::sizes, Write::unless_empty),
                                      defaulted("extra", &Sample::extra, Write::unless_empty),
                                      defaulted("segments", &Sample::segments, Write::unless_empty),
                                  }};
    return r;
  }
  bool operator==(const Sample&) const = default;
};

struct Closed {
  bool on = false;
  std::string mode;

  static const Record<Closed>& json_record() {
    static const Record<Closed> r{"Closed", {defaulted("on", &Closed::on), defaulted("mode", &Closed::mode)},
                                  Unknown::refuse};
    return r;
  }
};

// Keeps the keys it does not know, to write them back.
struct Carrying {
  std::uint32_t version = 1;
  Json rest;

  static const Record<Carrying>& json_record() {
    static const Record<Carrying> r{"Carrying", {defaulted("version", &Carrying::version)}, Unknown::carry,
                                    &Carrying::rest};
    return r;
  }
};

template <class T>
std::string failure(std::string_view text) {
  auto r = read<T>(text);
  return r ? "read" : r.error().text();
}

struct Case {
  std::string text;
  std::string failure;  // "read" when it reads
};

void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(failure<Sample>(c.text), c.failure) << c.text;
}

// ---- Shapes, keys and presence -----------------------------------------------------------------

TEST(JsonRecord, ObjectAndArrayShapesReadAlike) {
  const SpeakerSegment want{"A", 1.0, 2.5};
  EXPECT_EQ(read<SpeakerSegment>(R"({"speaker":"A","start":1,"end":2.5})"), want);
  EXPECT_EQ(read<SpeakerSegment>(R"(["A",1,2.5])"), want);
  EXPECT_EQ(read<SpeakerSegment>(" \t\r\n{\"end\":2.5, \"start\" : 1 ,\"speaker\":\"A\"}\n  "), want);

  EXPECT_EQ(failure<SpeakerSegment>(R"(["A",1])"),
            "invalid length 2, expected struct SpeakerSegment with 3 elements at line 1 column 7");
  EXPECT_EQ(failure<SpeakerSegment>(R"(["A",1,2.5,4])"), "trailing characters at line 1 column 12");
  EXPECT_EQ(failure<SpeakerSegment>(R"(["A",1,2.5,])"), "trailing comma at line 1 column 12");
  EXPECT_EQ(failure<SpeakerSegment>(R"("A")"), "invalid type: string \"A\", expected struct SpeakerSegment at line 1 column 3");
  EXPECT_EQ(failure<SpeakerSegment>("7"), "invalid type: integer `7`, expected struct SpeakerSegment at line 1 column 1");
  EXPECT_EQ(failure<SpeakerSegment>(""), "EOF while parsing a value at line 1 column 0");
}

TEST(JsonRecord, KeysPresenceAndDefaults) {
  auto minimal = read<Sample>(R"({"name":"n","count":3})");
  ASSERT_TRUE(minimal) << minimal.error().text();
  Sample want;
  want.name = "n";
  want.count = 3;
  EXPECT_EQ(*minimal, want);

  auto nulls = read<Sample>(R"({"name":"n","count":3,"note":null,"color":null})");
  ASSERT_TRUE(nulls);
  EXPECT_EQ(*nulls, want);

  auto escaped_key = read<Sample>(R"({"n\u0061me":"n","count":3})");
  ASSERT_TRUE(escaped_key) << escaped_key.error().text();
  EXPECT_EQ(escaped_key->name, "n");

  expect_cases({
      {R"({"name":"n","name":"n","count":3})", "duplicate field `name` at line 1 column 18"},
      {R"({"count":3})", "missing field `name` at line 1 column 11"},
      {R"({"Name":"n","count":3})", "missing field `name` at line 1 column 22"},
      {R"({})", "missing field `name` at line 1 column 2"},
      // The first problem in reading order wins: a bad early value before a later duplicate.
      {R"({"count":-1,"name":"a","name":"b"})", "invalid value: integer `-1`, expected u32 at line 1 column 11"},
      {R"({"name":null,"count":3})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"name":"n","count":3,"tags":null})", "invalid type: null, expected a sequence at line 1 column 33"},
      {R"({"name":"n","count":3,"tags":[1]})", "invalid type: integer `1`, expected a string at line 1 column 31"},
      {R"({"name":"n","count":3,"extra":[[{"a":{"b":[1,2,{}]}}]],"x":{"y":[[],{"z":null}]}})", "read"},
      {R"({"name":"n","count":3,})", "trailing comma at line 1 column 23"},
      {R"({"name":"n","count":3}{"name":"n","count":3})", "trailing characters at line 1 column 23"},
      {R"({"name":"n","count":3}   )" "\n", "read"},
      {R"({"name":"n" "count":3})", "expected `,` or `}` at line 1 column 13"},
      {R"({"name" "n"})", "expected `:` at line 1 column 9"},
      {R"({name:"n"})", "key must be a string at line 1 column 2"},
      {R"({"name":"n","count":3)", "EOF while parsing an object at line 1 column 21"},
      {R"({"name":"n","unknown":[1,2)", "EOF while parsing a list at line 1 column 26"},
      {R"({"name":"n","unknown":tru})", "expected ident at line 1 column 26"},
      {R"({"name":"n","unknown":+1})", "expected value at line 1 column 23"},
      {"{\"name\":\"n\",\n\"count\":\n  true}", "invalid type: boolean `true`, expected u32 at line 3 column 6"},
  });
}

TEST(JsonRecord, ArrayShapeTakesDefaultsOnlyForDefaultedFields) {
  // name, count and note (optional without a default) must stand in the array.
  auto three = read<Sample>(R"(["n",3,null])");
  ASSERT_TRUE(three) << three.error().text();
  EXPECT_EQ(three->tags, std::vector<std::string>{"x"});
  EXPECT_EQ(three->level, 7);
  EXPECT_EQ(failure<Sample>(R"(["n",3])"), "invalid length 2, expected struct Sample with 11 elements at line 1 column 7");
  auto all = read<Sample>(R"(["n",3,"t",["a"],"red",1,-2,0.5,{"k":1},[],[["A",0,1]]])");
  ASSERT_TRUE(all) << all.error().text();
  EXPECT_EQ(all->color, Color::Red);
  EXPECT_EQ(all->segments, (std::vector<SpeakerSegment>{{"A", 0, 1}}));
  EXPECT_EQ(failure<Sample>(R"(["n",3,"t",["a"],"red",1,-2,0.5,{"k":1},[],[],false])"),
            "trailing characters at line 1 column 47");
}

TEST(JsonRecord, UnknownKeysRefusedOrCarried) {
  EXPECT_EQ(failure<Closed>(R"({"on":true,"Mode":"x"})"), "unknown field `Mode`, expected `on` or `mode` at line 1 column 17");
  EXPECT_EQ(failure<Closed>(R"({"on":true,"mode":"x"})"), "read");

  auto carried = read<Carrying>(R"({"z":{"deep":[1,2.5]},"version":2,"a":null,"z":[]})");
  ASSERT_TRUE(carried) << carried.error().text();
  EXPECT_EQ(carried->version, 2u);
  EXPECT_EQ(dump(write(*carried)), R"({"version":2,"z":[],"a":null})");
  // Carried values are read, not skipped: their nesting counts.
  EXPECT_EQ(failure<Carrying>(R"({"x":)" + std::string(200, '[') + std::string(200, ']') + "}"),
            "recursion limit exceeded at line 1 column 132");
}

// ---- Value kinds -----------------------------------------------------------------------------------------

TEST(JsonRecord, StrictIntegers) {
  expect_cases({
      {R"({"name":"n","count":4294967295})", "read"},
      {R"({"name":"n","count":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 30"},
      {R"({"name":"n","count":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 22"},
      {R"({"name":"n","count":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 23"},
      {R"({"name":"n","count":1e2})", "invalid type: floating point `100.0`, expected u32 at line 1 column 23"},
      {R"({"name":"n","count":"5"})", "invalid type: string \"5\", expected u32 at line 1 column 23"},
      {R"({"name":"n","count":-0})", "read"},
      {R"({"name":"n","count":3,"level":255})", "read"},
      {R"({"name":"n","count":3,"level":300})", "invalid value: integer `300`, expected u8 at line 1 column 33"},
      {R"({"name":"n","count":3,"delta":-9223372036854775808})", "read"},
      {R"({"name":"n","count":3,"delta":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 49"},
      {R"({"name":"n","count":3,"delta":-9223372036854775809})",
       "invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 column 50"},
      {R"({"name":"n","count":3,"sizes":{"a":18446744073709551616}})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 55"},
      {R"({"name":"n","count":01})", "invalid number at line 1 column 22"},
      {R"({"name":"n","count":1.})", "invalid number at line 1 column 23"},
      {R"({"name":"n","count":1e})", "invalid number at line 1 column 23"},
      {R"({"name":"n","count":-})", "invalid number at line 1 column 22"},
  });
  auto edge = read<Sample>(R"({"name":"n","count":3,"delta":-9223372036854775808,"sizes":{"m":18446744073709551615}})");
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->delta, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(edge->sizes.at("m"), std::numeric_limits<std::uint64_t>::max());
}

TEST(JsonRecord, Floats) {
  EXPECT_EQ(read<SpeakerSegment>(R"(["A",3,-2])")->start, 3.0);
  EXPECT_EQ(read<SpeakerSegment>(R"(["A",1e-400,0])")->start, 0.0);
  EXPECT_EQ(failure<SpeakerSegment>(R"(["A",1e400,0])"), "number out of range at line 1 column 10");
  EXPECT_EQ(failure<SpeakerSegment>(R"(["A",-1.5e999999999999999999,0])"), "number out of range at line 1 column 28");
  EXPECT_EQ(read<SpeakerSegment>(R"(["A",0.1,1.7976931348623157e308])")->end, 1.7976931348623157e308);
  EXPECT_EQ(failure<SpeakerSegment>(R"(["A",true,0])"), "invalid type: boolean `true`, expected f64 at line 1 column 9");

  EXPECT_EQ(read<Sample>(R"({"name":"n","count":3,"ratio":0.1})")->ratio, 0.1f);
  // Beyond the single-precision range a ratio would turn into infinity.
  EXPECT_EQ(failure<Sample>(R"({"name":"n","count":3,"ratio":1e39})"),
            "invalid value: floating point `1e39`, expected f32 at line 1 column 34");
}

TEST(JsonRecord, FoundFloatsUseTheShortestExactForm) {
  const std::pair<double, const char*> cases[] = {
      {1.0, "1.0"}, {-0.0, "-0.0"}, {0.1, "0.1"}, {1e15, "1000000000000000.0"}, {1e16, "1e16"},
      {1.5e300, "1.5e300"}, {0.0001, "0.0001"}, {1e-5, "0.00001"}, {1e-7, "1e-7"}, {123.456, "123.456"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(float_text(v), text) << v;
}

TEST(JsonRecord, Strings) {
  auto decoded = read<SpeakerSegment>(R"(["\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00",0,0])");
  ASSERT_TRUE(decoded) << decoded.error().text();
  EXPECT_EQ(decoded->speaker, "\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80");

  const Case cases[] = {
      {R"(["a\x",0,0])", "invalid escape at line 1 column 5"},
      {"[\"a\tb\",0,0]", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
      {R"(["\ud83d",0,0])", "unexpected end of hex escape at line 1 column 9"},
      {R"(["\ud83d\u0041",0,0])", "lone leading surrogate in hex escape at line 1 column 14"},
      {R"(["\ude00",0,0])", "lone leading surrogate in hex escape at line 1 column 8"},
      {R"(["\u00g0",0,0])", "invalid escape at line 1 column 7"},
      {R"(["\u00)", "EOF while parsing a string at line 1 column 6"},
      {R"(["abc)", "EOF while parsing a string at line 1 column 5"},
      {"[\"caf\xe9\",0,0]", "invalid unicode code point at line 1 column 7"},
      // A skipped value is scanned, not decoded: its bytes are not checked.
      {"{\"x\":\"\xff\\udfff\",\"speaker\":\"a\",\"start\":0,\"end\":0}", "read"},
      {"[1,0,0]", "invalid type: integer `1`, expected a string at line 1 column 2"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure<SpeakerSegment>(c.text), c.failure) << c.text;

  auto found_text = read<Sample>(R"({"name":"n","count":"q\"\\\n\u0001\u0085\u00e9"})");
  EXPECT_EQ(found_text.error().message, "invalid type: string \"q\\\"\\\\\\n\\u{1}\\u{85}\xc3\xa9\", expected u32");
}

TEST(JsonRecord, EnumerationForms) {
  expect_cases({
      {R"({"name":"n","count":3,"color":"light-blue"})", "read"},
      {R"({"name":"n","count":3,"color":{"light-blue":null}})", "read"},
      {R"({"name":"n","count":3,"color":{ "red" : null }})", "read"},
      {R"({"name":"n","count":3,"color":"Red"})",
       "unknown variant `Red`, expected `red` or `light-blue` at line 1 column 35"},
      {R"({"name":"n","count":3,"color":"light_blue"})",
       "unknown variant `light_blue`, expected `red` or `light-blue` at line 1 column 42"},
      {R"({"name":"n","count":3,"color":{"red":1}})", "invalid type: integer `1`, expected unit at line 1 column 38"},
      {R"({"name":"n","count":3,"color":{"red":{}}})", "invalid type: map, expected unit at line 1 column 37"},
      {R"({"name":"n","count":3,"color":{"red":null,"light-blue":null}})", "expected value at line 1 column 41"},
      {R"({"name":"n","count":3,"color":{}})", "expected value at line 1 column 32"},
      {R"({"name":"n","count":3,"color":{1:null}})", "invalid type: integer `1`, expected variant identifier at line 1 column 32"},
      {R"({"name":"n","count":3,"color":5})", "expected value at line 1 column 31"},
      {R"({"name":"n","count":3,"color":["red"]})", "expected value at line 1 column 31"},
      {R"({"name":"n","count":3,"color":true})", "expected value at line 1 column 31"},
  });
  EXPECT_EQ(read<Sample>(R"({"name":"n","count":3,"color":{"light-blue":null}})")->color, Color::LightBlue);
}

TEST(JsonRecord, MapsKeepTheLastOfARepeatedKeyAndOrderByKey) {
  auto r = read<Sample>(R"({"name":"n","count":3,"sizes":{"b":1,"a":2,"b":3}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->sizes, (std::map<std::string, std::uint64_t>{{"a", 2}, {"b", 3}}));
  EXPECT_EQ(failure<Sample>(R"({"name":"n","count":3,"sizes":[]})"), "invalid type: sequence, expected a map at line 1 column 30");
}

// ---- Depth -------------------------------------------------------------------------------------------------

std::string nested(std::size_t depth, std::string_view inner = "") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(JsonRecord, NestingLimitCountsReadLevelsOnly) {
  // The record is level 1, `extra` level 2: 125 more arrays inside reach 127.
  EXPECT_EQ(failure<Sample>(R"({"name":"n","count":3,"extra":)" + nested(126) + "}"), "read");
  EXPECT_EQ(failure<Sample>(R"({"name":"n","count":3,"extra":)" + nested(127) + "}"),
            "recursion limit exceeded at line 1 column 157");
  // Skipped values do not count, at any depth, and cost no call frames.
  EXPECT_EQ(failure<Sample>(R"({"name":"n","count":3,"skipped":)" + nested(200) + "}"), "read");
  EXPECT_EQ(failure<Sample>(R"({"name":"n","count":3,"skipped":)" + nested(1'000'000) + "}"), "read");
  EXPECT_EQ(failure<Sample>(R"({"name":"n","count":3,"skipped":)" + std::string(1'000'000, '[')),
            "EOF while parsing a list at line 1 column 1000032");
  // Values that are read, not skipped, stop at the 128th level.
  EXPECT_EQ(failure<Json>(std::string(1'000'000, '[')), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  for (int i = 0; i < 1'000'000; ++i) objects += "{\"a\":";
  EXPECT_EQ(failure<Json>(objects), "recursion limit exceeded at line 1 column 636");
}

// ---- Documents and other entry forms ------------------------------------------------------------------

TEST(JsonRecord, ListsOfRecordsAndParsedValues) {
  auto list = read<std::vector<SpeakerSegment>>(R"([{"speaker":"A","start":0,"end":1},["B",1,2]])");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 2u);
  EXPECT_TRUE(read<std::vector<SpeakerSegment>>("[]")->empty());
  EXPECT_EQ(read<std::vector<SpeakerSegment>>(R"([{"speaker":"A","start":0}])").error().text(),
            "missing field `end` at line 1 column 26");

  // A value parsed earlier is read by the same rules; its failures carry no place.
  auto parsed = nlohmann::json::parse(R"({"speaker":"A","start":1,"end":2.5,"x":[1]})");
  EXPECT_EQ(read_parsed<SpeakerSegment>(parsed), (SpeakerSegment{"A", 1, 2.5}));
  auto bad = read_parsed<SpeakerSegment>(nlohmann::json::parse(R"({"speaker":5})"));
  EXPECT_EQ(bad.error().text(), "invalid type: integer `5`, expected a string");
}

TEST(JsonRecord, AnyValueKeepsOrderAndNumberKinds) {
  auto v = read<Json>(R"({"b":[1,-2,2.5,"s",true,null],"a":{},"b":0})");
  ASSERT_TRUE(v);
  EXPECT_EQ(dump(*v), R"({"b":0,"a":{}})");
  EXPECT_EQ(read<Json>(R"([18446744073709551615,-1,1.0])")->dump(), "[18446744073709551615,-1,1.0]");
}

// A wide object is read in one pass: its members keep their order and a repeated key its
// first place, as in a narrow one, and 200,000 keys read in a moment rather than minutes.
TEST(JsonRecord, WideObjectsKeepOrderAndReadInOnePass) {
  constexpr int keys = 200'000;
  std::string text = "{";
  for (int i = 0; i < keys; ++i) text += fmt::format("\"k{}\":{},", i, i);
  text += R"("k0":"last","version":3})";

  auto value = read<Json>(text);
  ASSERT_TRUE(value) << value.error().text();
  ASSERT_EQ(value->size(), keys + 1u);
  // The members as the list they are: the ordered object's own `[]` takes a key.
  using Members = Json::object_t::Container;
  const auto& members = static_cast<const Members&>(value->get_ref<const Json::object_t&>());
  EXPECT_EQ(members.front().first, "k0");
  EXPECT_EQ(members.front().second, "last");
  EXPECT_EQ(members[keys - 1].first, fmt::format("k{}", keys - 1));
  EXPECT_EQ(members.back().first, "version");

  auto carried = read<Carrying>(text);
  ASSERT_TRUE(carried) << carried.error().text();
  EXPECT_EQ(carried->version, 3u);
  ASSERT_EQ(carried->rest.size(), static_cast<std::size_t>(keys));
  EXPECT_EQ(carried->rest.front(), "last");
  const Json written = write(*carried);
  ASSERT_EQ(written.size(), keys + 1u);
  const auto& out = static_cast<const Members&>(written.get_ref<const Json::object_t&>());
  EXPECT_EQ(out[0].first, "version");
  EXPECT_EQ(out[1].first, "k0");
  EXPECT_EQ(out.back().first, fmt::format("k{}", keys - 1));
}

// ---- Writing --------------------------------------------------------------------------------------------------

TEST(JsonRecord, WriterFollowsTheTableAndRoundTrips) {
  Sample s;
  s.name = "n\xff";
  s.count = 3;
  s.ratio = 0.1f;
  // Empty fields marked unless_empty are left out; an empty optional elsewhere is null.
  EXPECT_EQ(dump(write(s)), "{\"name\":\"n\xef\xbf\xbd\",\"count\":3,\"note\":null,\"tags\":[\"x\"],\"level\":7,"
                            "\"delta\":0,\"ratio\":0.1}");
  s.name = "n";
  s.note = "a note";
  s.color = Color::LightBlue;
  s.sizes = {{"k", 18446744073709551615u}};
  s.extra = {Json::parse(R"({"z":1,"a":[true]})")};
  s.segments = {{"A", 0.5, 2}};
  auto back = read<Sample>(dump(write(s), true));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, s);
  EXPECT_EQ(dump(write(3.4028235e38f)), "3.4028235e+38");
  EXPECT_EQ(dump(write(std::numeric_limits<float>::infinity())), "null");
}

}  // namespace
}  // namespace orvane::json
