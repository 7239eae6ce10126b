#include <gtest/gtest.h>

#include <string>

#include "orvane/dictation/cursor_shaping.hpp"

namespace orvane::dictation::dictation_experience {
namespace cursor_shaping_test {

using Kind = DictationTargetKind;
using dictation_context::CursorContext;

struct Case {
  std::string text;
  std::optional<CursorContext> context;
  std::string_view style;
  std::string want;
  Kind kind = Kind::chat;
};

TEST(CursorShaping, FormatForCursor) {
  const CursorContext mid{"I think ", "", ""};
  const Case cases[] = {
      // Terminals and literal text are left byte for byte.
      {"The plan.", CursorContext{"so", "", "tomorrow"}, "natural", "The plan.", Kind::terminal_code},
      {"The plan.", CursorContext{"so", "", "tomorrow"}, "literal", "The plan."},
      // Casual one-liners, without a context.
      {"Sounds good.", std::nullopt, "casual", "Sounds good"},
      {"Done. Thanks.", std::nullopt, "casual", "Done. Thanks."},
      {"Wait...", std::nullopt, "casual", "Wait..."},
      {std::string(200, 'a') + ".", std::nullopt, "casual", std::string(200, 'a') + "."},
      {std::string(199, 'a') + ".", std::nullopt, "casual", std::string(199, 'a')},
      {"Sounds good.", std::nullopt, "natural", "Sounds good."},
      // Mid-sentence starters are lower-cased; a sentence end or a line break keeps them.
      {"The plan works.", mid, "natural", "the plan works."},
      {"The plan.", CursorContext{"Hello.", "", ""}, "natural", " The plan."},
      {"Can we meet", CursorContext{"so", "", ""}, "natural", " can we meet"},
      {"Can we meet", CursorContext{"so\n \t", "", ""}, "natural", "Can we meet"},
      {"\u00c1gil y r\u00e1pido", CursorContext{"es ", "", ""}, "natural", "\u00e1gil y r\u00e1pido"},
      {"\"The\" plan", CursorContext{"so ", "", ""}, "natural", "\"The\" plan"},  // the first character is a quote
      {"Ireland is green", mid, "natural", "Ireland is green"},
      {"THE plan", mid, "natural", "THE plan"},  // the list is case-sensitive
      // A period before following words goes, and a space parts the words.
      {"see you.", CursorContext{"", "", "tomorrow"}, "natural", "see you "},
      {"see you.", CursorContext{"", "", " tomorrow"}, "natural", "see you"},
      {"wait..", CursorContext{"", "", "tomorrow"}, "natural", "wait.. "},
      // Doubled punctuation.
      {"ok,", CursorContext{"", "", ", right?"}, "natural", "ok"},
      {"?", CursorContext{"", "", "?"}, "natural", ""},
      // No leading space after an opening bracket or quote, nor before closing marks.
      {"hi", CursorContext{"(", "", ""}, "natural", "hi"},
      {"hi", CursorContext{"\u201c", "", ""}, "natural", "hi"},
      {", then", CursorContext{"yes", "", ""}, "natural", ", then"},
      {") done", CursorContext{"yes", "", ""}, "natural", ") done"},
      {"done", CursorContext{"yes", "", ""}, "natural", " done"},
      // A part over 256 characters switches the context rules off; the casual rule stays.
      {"The plan.", CursorContext{std::string(257, 'x'), "", "next"}, "casual", "The plan"},
      {"The plan.", CursorContext{std::string(256, 'x'), "", "next"}, "natural", " the plan "},
  };
  for (const Case& c : cases) EXPECT_EQ(format_for_cursor(c.text, c.context, c.style, c.kind, {}), c.want) << c.text;
}

TEST(CursorShaping, DictionaryProtectsAFirstWord) {
  const CursorContext mid{"we flew to ", "", ""};
  EXPECT_EQ(format_for_cursor("The Hague is close", mid, "natural", Kind::chat, {{"the hague", "The Hague"}}),
            "The Hague is close");
  EXPECT_EQ(format_for_cursor("The Hague is close", mid, "natural", Kind::chat, {{"hague", "Hague"}}),
            "the Hague is close");
  EXPECT_EQ(format_for_cursor("the plan", mid, "natural", Kind::chat, {}), "the plan");
}

TEST(CursorShaping, SeparateProseGesture) {
  EXPECT_EQ(separate_prose_gesture("Hello.", "natural", Kind::chat, true), "Hello. ");
  EXPECT_EQ(separate_prose_gesture("Hello.", "casual", Kind::email_document, true), "Hello. ");
  EXPECT_EQ(separate_prose_gesture("Hello.", "natural", Kind::chat, false), "Hello.");
  EXPECT_EQ(separate_prose_gesture("Hello.", "literal", Kind::chat, true), "Hello.");
  EXPECT_EQ(separate_prose_gesture("ls", "natural", Kind::terminal_code, true), "ls");
  EXPECT_EQ(separate_prose_gesture("Hi\u00a0", "natural", Kind::chat, true), "Hi\u00a0");
  EXPECT_EQ(separate_prose_gesture("", "natural", Kind::chat, true), "");
}

TEST(CursorShaping, CorrectionCandidates) {
  using C = CorrectionCandidate;
  const std::tuple<std::string, std::string, std::optional<C>> cases[] = {
      {"deploy to cube cluster", "deploy to kube cluster", C{"cube", "kube"}},
      {"send it now", "dont send it now", std::nullopt},
      {"yes", "no", std::nullopt},
      {"do it", "don't it", std::nullopt},
      {"teh", "the", std::nullopt},
      {"recieve", "receive", C{"recieve", "receive"}},
      {"hello,", "hello.", std::nullopt},
      {"Paris", "paris", C{"Paris", "paris"}},
      {"call \u201cAnn\u201d", "call \u201cAnne\u201d", C{"Ann", "Anne"}},
      {"meet Jos\u00e9", "meet Josefa", std::nullopt},  // distance 3
      {"meet jose", "meet Jos\u00e9", C{"jose", "Jos\u00e9"}},
      {"a b", "x y", std::nullopt},  // two words differ
      {"same", "same", std::nullopt},
      {"v2 ok", "v3 ok", std::nullopt},  // digits are no letters
      {"well-known", "well-knewn", C{"well-known", "well-knewn"}},
      {std::string(8193, 'a'), std::string(8192, 'a') + "b", std::nullopt},
      {std::string(81, 'a'), std::string(80, 'a') + "b", std::nullopt},
  };
  for (const auto& [inserted, now, want] : cases) EXPECT_EQ(correction_candidate(inserted, now), want) << inserted;
}

TEST(CursorShaping, FieldReadBack) {
  using C = CorrectionCandidate;
  const std::string inserted = "deploy to cube cluster";
  // The field around the insertion: one window holds the correction.
  EXPECT_EQ(field_correction_candidate(inserted, "Notes: deploy to kube cluster today", true, true, false),
            (C{"cube", "kube"}));
  // The insertion is still there unchanged.
  EXPECT_EQ(field_correction_candidate(inserted, "x deploy to cube cluster y", true, true, false), std::nullopt);
  // Two places each one plausible word away: ambiguous.
  EXPECT_EQ(field_correction_candidate(inserted, "deploy to kube cluster and deploy to cubes cluster", true, true, false),
            std::nullopt);
  // The flags: verified, context allowed, not a secure field.
  for (const auto& [a, b, c] : {std::tuple{false, true, false}, {true, false, false}, {true, true, true}})
    EXPECT_EQ(field_correction_candidate(inserted, "deploy to kube cluster", a, b, c), std::nullopt);
  EXPECT_EQ(field_correction_candidate("", "anything", true, true, false), std::nullopt);
  EXPECT_EQ(field_correction_candidate(inserted, "deploy to", true, true, false), std::nullopt);

  // An 8 KiB field: the whole text is over the cap, a window is not.
  std::string field;
  while (field.size() < 8300) field += "lorem ipsum ";
  field += "deploy to kube cluster ";
  EXPECT_EQ(field_correction_candidate(inserted, field, true, true, false), (C{"cube", "kube"}));
}

}  // namespace cursor_shaping_test
}  // namespace orvane::dictation::dictation_experience
