#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/jobs/consent.hpp"
#include "orvane/note/sensitive/marker.hpp"
#include "orvane/speakers/active_speaker_events.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane {
namespace {

using note::markdown::ConsentBasis;
using test_support::read_text;
using test_support::ScopedTz;
using test_support::TempDir;
using test_support::write_text;

template <class R>
std::string failure(std::string_view text) {
  auto r = json::read<R>(text);
  return r ? "read" : r.error().message;
}

// ---- Consent ----------------------------------------------------------------------------

TEST(ConsentSidecar, ReaderCases) {
  const std::string bases =
      "one of `verbal_all_parties`, `notice_in_invite`, `recorded_disclosed`, `na`, `unattested`";
  const std::pair<std::string, std::string> cases[] = {
      {"{}", "read"},
      {"[]", "read"},
      {R"(["na"])", "read"},
      {R"(["na","n",1])", "trailing characters"},
      {R"({"basis":null,"notice":null})", "read"},
      {R"({"basis":{"unattested":null}})", "read"},
      {R"({"basis":{"unattested":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"basis":"verbal"})", "unknown variant `verbal`, expected " + bases},
      {R"({"basis":"NA"})", "unknown variant `NA`, expected " + bases},
      {R"({"basis":1})", "expected value"},
      {R"({"notice":5})", "invalid type: integer `5`, expected a string"},
      {R"({"notice":"a","notice":"b"})", "duplicate field `notice`"},
      {R"({"other":{"deep":[1,2]}})", "read"},
      {R"("na")", "invalid type: string \"na\", expected struct ConsentSidecar"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(failure<jobs::consent::ConsentSidecar>(text), want) << text;
}

TEST(ConsentSidecar, LoadingTrimsAndNeverFails) {
  TempDir dir;
  const auto file = dir / "current-consent.json";
  struct Case {
    std::optional<std::string> text;  // none: no file
    std::optional<jobs::consent::ConsentSidecar> want;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"{}", jobs::consent::ConsentSidecar{}},  // a record with neither member, not "no consent file"
      {R"({"notice":"   "})", jobs::consent::ConsentSidecar{}},
      {R"({"basis":"verbal","notice":"kept?"})", std::nullopt},  // one bad field loses the whole consent
      {"{", std::nullopt},
      {R"({"basis":null,"notice":"told them"})", jobs::consent::ConsentSidecar{std::nullopt, "told them"}},
      {" {\"basis\":\"na\",\"notice\":\" \\n Recorded for notes,\\n with consent \\t\"}",
       jobs::consent::ConsentSidecar{ConsentBasis::Na, "Recorded for notes,\n with consent"}},
      {"{\"notice\":\"\xe3\x80\x80wide\xe3\x80\x80\"}", jobs::consent::ConsentSidecar{std::nullopt, "wide"}},  // ideographic spaces
  };
  for (const auto& c : cases) {
    std::filesystem::remove(file);
    if (c.text) write_text(file, *c.text);
    EXPECT_EQ(jobs::consent::load_consent(dir.path()), c.want) << c.text.value_or("<none>");
    if (c.text) {
      EXPECT_EQ(read_text(file), *c.text);  // never touched
    }
  }
}

TEST(ConsentSidecar, SaveLeavesOutNoneAndReadsBack) {
  TempDir dir;
  ASSERT_TRUE(jobs::consent::save_consent(dir.path(), {ConsentBasis::NoticeInInvite, std::nullopt}));
  EXPECT_EQ(read_text(dir / "current-consent.json"), "{\n  \"basis\": \"notice_in_invite\"\n}");
  const jobs::consent::ConsentSidecar both{ConsentBasis::VerbalAllParties, "All agreed"};
  ASSERT_TRUE(jobs::consent::save_consent(dir.path(), both));
  EXPECT_EQ(jobs::consent::load_consent(dir.path()), both);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "current-consent.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(jobs::consent::clear_consent(dir.path()));
  EXPECT_FALSE(std::filesystem::exists(dir / "current-consent.json"));
  EXPECT_TRUE(jobs::consent::clear_consent(dir.path()));  // already gone
}

// ---- Sensitive markers ------------------------------------------------------------------------

TEST(SensitiveMarker, ReaderCases) {
  ScopedTz tz{"CET-1"};
  const std::pair<std::string, std::string> cases[] = {
      {R"({"timestamp":"2025-03-04T09:15:27Z","text":"left early"})", "read"},
      {R"(["2025-03-04 09:15:27+00:00","x"])", "read"},
      {R"(["2025-03-04T09:15:27Z"])", "invalid length 1, expected struct SensitiveMarker with 2 elements"},
      {R"({"timestamp":"2025-03-04T09:15:27Z"})", "missing field `text`"},
      {R"({"text":"x"})", "missing field `timestamp`"},
      {R"({"timestamp":"2025-03-04T09:15:27","text":"x"})", "premature end of input"},
      {R"({"timestamp":"2025-03-04T09:15:27Zx","text":"x"})", "trailing input"},
      {R"({"timestamp":null,"text":"x"})", "invalid type: null, expected an RFC 3339 formatted date and time string"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(failure<note::sensitive::Marker>(text), want) << text;
  // A marker failing inside the session's list fails the list.
  EXPECT_EQ(failure<std::vector<note::sensitive::Marker>>(R"([{"timestamp":"2025-03-04T09:15:27Z"}])"),
            "missing field `text`");
}

TEST(SensitiveMarker, StampedInLocalTimeAndRoundTrips) {
  ScopedTz tz{"CET-1"};
  const auto at = base::timefmt::to_time_point({2025, 3, 4, 9, 15, 27, 0, 0});
  const auto marker = note::sensitive::make_marker("  Legal joined \n", at);
  EXPECT_EQ(marker.text, "Legal joined");
  EXPECT_EQ(marker.timestamp, (base::timefmt::DateTime{2025, 3, 4, 10, 15, 27, 0, 3600}));
  EXPECT_EQ(json::dump(json::write(marker)), R"({"timestamp":"2025-03-04T10:15:27+01:00","text":"Legal joined"})");
  EXPECT_EQ(json::read<note::sensitive::Marker>(json::dump(json::write(marker))), marker);
}

// ---- Active-speaker sidecars --------------------------------------------------------------------

TEST(ActiveSpeakerEvent, ReaderCases) {
  const std::string kinds = "one of `speaking_indicator`, `active_tile`, `banner`, `live_caption`";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"offset_ms_start":1,"offset_ms_end":2,"participant_display_name":"Ana","signal_kind":"banner"})", "read"},
      {R"({"offset_ms_start":1,"offset_ms_end":2,"participant_display_name":"Ana","signal_kind":{"live_caption":null},"app":null})",
       "read"},
      {R"([1,2,"Ana","active_tile"])", "read"},
      {R"([1,2,"Ana"])", "invalid length 3, expected struct ActiveSpeakerEvent with 5 elements"},
      {R"({"offset_ms_start":1,"offset_ms_end":2,"participant_display_name":"Ana","signal_kind":"Banner"})",
       "unknown variant `Banner`, expected " + kinds},
      {R"({"offset_ms_start":-1,"offset_ms_end":2,"participant_display_name":"Ana","signal_kind":"banner"})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"offset_ms_start":1e3,"offset_ms_end":2,"participant_display_name":"Ana","signal_kind":"banner"})",
       "invalid type: floating point `1000.0`, expected u64"},
      {R"({"offset_ms_start":1,"participant_display_name":"Ana"})", "missing field `offset_ms_end`"},
      {R"({"offset_ms_start":1,"offset_ms_start":1})", "duplicate field `offset_ms_start`"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(failure<speakers::active_speaker::ActiveSpeakerEvent>(text), want) << text;
}

TEST(ActiveSpeakerEvent, SidecarPath) {
  EXPECT_EQ(speakers::active_speaker::sidecar_path("/r/call.2025.wav"), "/r/call.2025.active-speakers.jsonl");
  EXPECT_EQ(speakers::active_speaker::sidecar_path("call"), "call.active-speakers.jsonl");
  EXPECT_EQ(speakers::active_speaker::sidecar_path("/r/"), std::nullopt);
  EXPECT_EQ(speakers::active_speaker::sidecar_path("/r/.."), std::nullopt);
}

TEST(ActiveSpeakerEvent, LoadingKeepsGoodSpansInFileOrder) {
  TempDir dir;
  const auto file = dir / "call.active-speakers.jsonl";
  EXPECT_TRUE(speakers::active_speaker::load_events(file).empty());
  write_text(file,
             "{\"offset_ms_start\":1500,\"offset_ms_end\":1500,\"participant_display_name\":\"Zero\",\"signal_kind\":\"banner\"}\r\n"
             "{\"offset_ms_start\":1500,\"offset_ms_end\":1501,\"participant_display_name\":\"Ana\",\"signal_kind\":\"banner\"}\r\n"
             "{\"offset_ms_start\":1,\"offset_ms_end\":9,\"participant_display_name\":\"Caps\",\"signal_kind\":\"Banner\"}\r\n"
             "\r\n"
             "{\"offset_ms_start\":9,\"offset_ms_end\":2,\"participant_display_name\":\"Back\",\"signal_kind\":\"banner\"}\n"
             "[3000,4000,\"Bo\",\"active_tile\",\"zoom\"]");
  const auto events = speakers::active_speaker::load_events(file);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (speakers::active_speaker::ActiveSpeakerEvent{1500, 1501, "Ana", speakers::active_speaker::SignalKind::Banner, {}}));
  EXPECT_EQ(events[1].app, "zoom");
}

TEST(ActiveSpeakerEvent, AppendWritesLinesThatReadBack) {
  TempDir dir;
  const auto file = dir / "call.active-speakers.jsonl";
  const std::vector<speakers::active_speaker::ActiveSpeakerEvent> first = {
      {0, 10, "Ana", speakers::active_speaker::SignalKind::SpeakingIndicator, {}}};
  const std::vector<speakers::active_speaker::ActiveSpeakerEvent> second = {
      {10, 20, "Bo \"B\"", speakers::active_speaker::SignalKind::LiveCaption, "meet"}};
  ASSERT_TRUE(speakers::active_speaker::append_events(file, first));
  ASSERT_TRUE(speakers::active_speaker::append_events(file, second));
  EXPECT_EQ(read_text(file),
            "{\"offset_ms_start\":0,\"offset_ms_end\":10,\"participant_display_name\":\"Ana\",\"signal_kind\":"
            "\"speaking_indicator\"}\n"
            "{\"offset_ms_start\":10,\"offset_ms_end\":20,\"participant_display_name\":\"Bo \\\"B\\\"\",\"signal_kind\":"
            "\"live_caption\",\"app\":\"meet\"}\n");
  EXPECT_EQ(speakers::active_speaker::load_events(file), (std::vector{first[0], second[0]}));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::filesystem::create_symlink(file, dir / "link.jsonl");
  EXPECT_FALSE(speakers::active_speaker::append_events(dir / "link.jsonl", first));
}

}  // namespace
}  // namespace orvane
