#include <gtest/gtest.h>

#include "orvane/base/paths.hpp"
#include "orvane/config/account_sections.hpp"
#include "orvane/test_support/toml_section.hpp"

namespace orvane::config {
namespace {

using Ids = std::optional<std::vector<std::string>>;
using Names = std::vector<std::string>;

using test_support::expect_round_trip;
using test_support::read_failure;
using test_support::read_section;
using test_support::written;

// ---- [consent] -----------------------------------------------------------------------

TEST(ConsentSection, EmptyTableAndSavedForm) {
  auto empty = read_section<ConsentConfig>("[consent]\n", "consent");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, ConsentConfig{});
  EXPECT_EQ(ConsentConfig{}.mode, ConsentMode::Remind);
  EXPECT_EQ(written(ConsentConfig{}, "consent"),
            "[consent]\n"
            "mode = \"remind\"\n"
            "disclosure_script = \"Heads up: I'm recording this call with Pellum for my notes. Let me know if you'd "
            "rather I didn't.\"\n");
  // The basis is not checked; it follows the script when present.
  auto r = read_section<ConsentConfig>("[consent]\ndefault_basis = \"maybe\"\nmode = \"require\"\n", "consent");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->mode, ConsentMode::Require);
  std::string text = written(*r, "consent");
  EXPECT_TRUE(text.starts_with("[consent]\nmode = \"require\"\ndisclosure_script = ")) << text;
  EXPECT_TRUE(text.ends_with("\"\ndefault_basis = \"maybe\"\n")) << text;
}

TEST(ConsentSection, ModeForms) {
  const std::pair<const char*, ConsentMode> good[] = {
      {"\"off\"", ConsentMode::Off}, {"\"remind\"", ConsentMode::Remind}, {"{ require = {} }", ConsentMode::Require}};
  for (const auto& [form, want] : good) {
    auto r = read_section<ConsentConfig>(std::string("consent = { mode = ") + form + " }\n", "consent");
    ASSERT_TRUE(r) << form;
    EXPECT_EQ(r->mode, want) << form;
  }
  const std::pair<const char*, const char*> bad[] = {
      {"\"Remind\"", "unknown variant `Remind`, expected one of `off`, `remind`, `require` at mode"},
      {"\"ask-each-meeting\"",
       "unknown variant `ask-each-meeting`, expected one of `off`, `remind`, `require` at mode"},
      {"true", "wanted string or table at mode"},
  };
  for (const auto& [form, want] : bad)
    EXPECT_EQ(read_failure<ConsentConfig>(std::string("[consent]\nmode = ") + form + "\n", "consent"), want);
}

// ---- [identity] ----------------------------------------------------------------------

TEST(IdentitySection, OptionalKeysAndLists) {
  auto r = read_section<IdentityConfig>("[identity]\naliases = [\"AB\"]\n", "identity");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (IdentityConfig{std::nullopt, std::nullopt, {}, {"AB"}}));
  EXPECT_EQ(written(*r, "identity"), "[identity]\nemails = []\naliases = [\"AB\"]\n");
  IdentityConfig full{"Ada", "ada@example.com", {"a@work.example"}, {"AL", "AL"}};
  EXPECT_EQ(written(full, "identity"),
            "[identity]\nname = \"Ada\"\nemail = \"ada@example.com\"\nemails = [\"a@work.example\"]\n"
            "aliases = [\"AL\", \"AL\"]\n");
  expect_round_trip(full, "identity");
  EXPECT_EQ(read_failure<IdentityConfig>("[identity]\nemails = \"a@b\"\n", "identity"),
            "invalid type: string \"a@b\", expected a sequence at emails");
}

TEST(IdentityAliases, AllUserAliases) {
  IdentityConfig identity{std::nullopt, " Zod.B ", {"zod.b", "Ann"}, {"AB", "", "  ", "ann"}};
  EXPECT_EQ(identity.all_user_aliases(), (Names{"Zod.B", "Ann", "AB"}));
  EXPECT_EQ(IdentityConfig{}.all_user_aliases(), Names{});
  IdentityConfig no_email{"Ada", std::nullopt, {}, {"Ada L."}};
  EXPECT_EQ(no_email.all_user_aliases(), Names{"Ada L."});  // the name is not one of them
}

// ---- [calendar] ----------------------------------------------------------------------

const char* const default_calendar_text =
    "[calendar]\n"
    "provider = \"\"\n"
    "sources = []\n"
    "selection_sources = []\n"
    "google_accounts = []\n"
    "google_client_id = \"\"\n"
    "reminder_enabled = true\n"
    "reminder_minutes = 3\n"
    "enabled = false\n"
    "use_event_title_for_meeting_title = false\n"
    "ignore_title_contains = []\n"
    "require_attendees_or_url = false\n"
    "organization_logos = false\n";

TEST(CalendarSection, EmptyTableAndSavedForm) {
  auto empty = read_section<CalendarConfig>("[calendar]\n", "calendar");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, CalendarConfig{});
  EXPECT_EQ(written(CalendarConfig{}, "calendar"), default_calendar_text);
  // An empty selection is present and saved as such.
  CalendarConfig none_shown;
  none_shown.selected_calendar_ids = Names{};
  EXPECT_NE(written(none_shown, "calendar").find("\ngoogle_client_id = \"\"\nselected_calendar_ids = []\n"),
            std::string::npos);
  expect_round_trip(none_shown, "calendar");
}

TEST(CalendarSection, GoogleAccounts) {
  auto r = read_section<CalendarConfig>(
      "[calendar]\nenabled = true\nreminder_minutes = -5\n"
      "[[calendar.google_accounts]]\nemail = \"ada@example.com\"\nid = \"acc-1\"\ntoken = \"not kept\"\n"
      "[[calendar.google_accounts]]\nid = \"acc-2\"\nemail = \"ada@work.example\"\n",
      "calendar");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->reminder_minutes, -5);
  EXPECT_EQ(r->google_accounts,
            (std::vector<GoogleCalendarAccount>{{"acc-1", "ada@example.com"}, {"acc-2", "ada@work.example"}}));
  std::string text = written(*r, "calendar");
  EXPECT_EQ(text.find("google_accounts ="), std::string::npos) << text;
  EXPECT_TRUE(
      text.ends_with("organization_logos = false\n"
                     "\n"
                     "[[calendar.google_accounts]]\n"
                     "id = \"acc-1\"\n"
                     "email = \"ada@example.com\"\n"
                     "\n"
                     "[[calendar.google_accounts]]\n"
                     "id = \"acc-2\"\n"
                     "email = \"ada@work.example\"\n"))
      << text;
  expect_round_trip(*r, "calendar");
}

TEST(CalendarSection, KeysAreKeptAsWritten) {
  // Texts are not trimmed or checked; the source rules read them later.
  auto r = read_section<CalendarConfig>(
      "[calendar]\nenabled = true\nprovider = \" google \"\nsources = [\"Google\"]\n"
      "selected_calendar_ids = []\ncolour = \"teal\"\n",
      "calendar");
  ASSERT_TRUE(r);
  CalendarConfig want;
  want.enabled = true;
  want.provider = " google ";
  want.sources = {"Google"};
  want.selected_calendar_ids = Names{};  // present and empty: nothing of the selected sources shown
  EXPECT_EQ(*r, want);
  EXPECT_EQ(r->reminder_minutes, 3);
}

TEST(CalendarSection, ReadErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {"calendar = 1\n", "invalid type: integer `1`, expected struct CalendarConfig at "},
      {"[[calendar.google_accounts]]\nemail = \"a@b\"\n", "missing field `id` at google_accounts"},
      {"[[calendar.google_accounts]]\nid = \"x\"\n", "missing field `email` at google_accounts"},
      {"[[calendar.google_accounts]]\n", "missing field `id` at google_accounts"},
      {"[calendar]\ngoogle_accounts = [1]\n",
       "invalid type: integer `1`, expected struct GoogleCalendarAccount at google_accounts"},
      {"[calendar]\nreminder_minutes = \"3\"\n", "invalid type: string \"3\", expected i64 at reminder_minutes"},
      {"[calendar]\nreminder_minutes = 2.5\n",
       "invalid type: floating point `2.5`, expected i64 at reminder_minutes"},
      {"[calendar]\nsources = \"google\"\n", "invalid type: string \"google\", expected a sequence at sources"},
      {"[calendar]\nsources = [\"google\", 1]\n", "invalid type: integer `1`, expected a string at sources"},
      {"[calendar]\nselected_calendar_ids = \"a::1\"\n",
       "invalid type: string \"a::1\", expected a sequence at selected_calendar_ids"},
      {"[calendar]\nenabled = \"true\"\n", "invalid type: string \"true\", expected a boolean at enabled"},
      {"[calendar]\ngoogle_client_id = 7\n", "invalid type: integer `7`, expected a string at google_client_id"},
      {"[calendar]\nselected_calendar_ids = [\"a\", false]\n",
       "invalid type: boolean `false`, expected a string at selected_calendar_ids"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(read_failure<CalendarConfig>(text, "calendar"), want) << text;
}

// ---- [vault] and [retention] ---------------------------------------------------------

TEST(VaultSection, DefaultsAndSavedForm) {
  auto r = read_section<VaultConfig>("[vault]\nenabled = true\n", "vault");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->path.empty());
  EXPECT_EQ(written(*r, "vault"),
            "[vault]\nenabled = true\npath = \"\"\nmeetings_subdir = \"areas/meetings\"\nstrategy = \"auto\"\n");
  // Paths are kept as written but for a leading "~/", the home.
  r = read_section<VaultConfig>("vault = { path = \"~/Notes\", strategy = \"Symlink\" }\n", "vault");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (VaultConfig{false, base::home_dir() / "Notes", "areas/meetings", "Symlink"}));
  EXPECT_EQ(read_failure<VaultConfig>("[vault]\npath = 1\n", "vault"),
            "invalid type: integer `1`, expected path string at path");

  VaultConfig bad;
  bad.path = std::string("/home/ada/\xff");
  schema::OutTable out;
  auto w = schema::write_into(bad, out.table("vault"));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message, "path contains invalid UTF-8 characters");
}

TEST(RetentionSection, DefaultsRangesAndSavedForm) {
  auto r = read_section<RetentionConfig>("[retention]\nauto_cleanup = true\n", "retention");
  ASSERT_TRUE(r);
  RetentionConfig want;
  want.auto_cleanup = true;
  EXPECT_EQ(*r, want);
  EXPECT_EQ(written(*r, "retention"),
            "[retention]\nsuccessful_audio_days = 30\nfailed_audio_days = 90\nrestricted_audio_days = 7\n"
            "keep_pinned_audio = true\nauto_cleanup = true\ncleanup_on_startup = false\nwarn_above_gb = 2\n");

  r = read_section<RetentionConfig>("[retention]\nsuccessful_audio_days = 0\nwarn_above_gb = 4294967296\n",
                                    "retention");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->successful_audio_days, 0u);
  EXPECT_EQ(r->warn_above_gb, 4294967296u);
  EXPECT_EQ(read_failure<RetentionConfig>("[retention]\nsuccessful_audio_days = -1\n", "retention"),
            "invalid value: integer `-1`, expected u32 at successful_audio_days");
  EXPECT_EQ(read_failure<RetentionConfig>("[retention]\nrestricted_audio_days = 4294967296\n", "retention"),
            "invalid value: integer `4294967296`, expected u32 at restricted_audio_days");
  EXPECT_EQ(read_failure<RetentionConfig>("[retention]\nwarn_above_gb = 2.5\n", "retention"),
            "invalid type: floating point `2.5`, expected u64 at warn_above_gb");
}

// ---- Calendar sources and selections -------------------------------------------------

CalendarConfig calendar(bool enabled, std::string provider, Names sources) {
  CalendarConfig c;
  c.enabled = enabled;
  c.provider = std::move(provider);
  c.sources = std::move(sources);
  return c;
}

constexpr auto Google = CalendarSource::Google;
constexpr auto Macos = CalendarSource::Macos;

TEST(CalendarSources, EnabledSources) {
  struct Case {
    bool enabled;
    const char* provider;
    Names sources;
    std::vector<CalendarSource> want;
  };
  const Case cases[] = {
      {false, "google", {"google", "macos"}, {}},
      {true, "", {"google", "GOOGLE", " macos", "macos"}, {Google, Macos}},
      {true, "", {}, {}},
      {true, "outlook", {"outlook", "macos"}, {Macos}},
      {true, "macos", {"google", "macos"}, {Macos}},
      {true, "google", {"macos", "google"}, {Google}},
      {true, " google ", {"google", "macos"}, {Google, Macos}},
      {true, "google", {}, {Google}},
      {true, "Google", {"macos"}, {Macos}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(calendar(c.enabled, c.provider, c.sources).enabled_sources(), c.want)
        << c.enabled << " '" << c.provider << "' " << c.sources.size();
  }
}

TEST(CalendarSources, NormalizeSources) {
  auto none = calendar(true, "", {});
  EXPECT_TRUE(none.normalize_sources());
  EXPECT_FALSE(none.enabled);

  auto canonical = calendar(true, "google", {"google", "macos"});
  EXPECT_FALSE(canonical.normalize_sources());
  EXPECT_EQ(canonical, calendar(true, "google", {"google", "macos"}));

  auto messy = calendar(true, " macos", {"macos ", "google", "macos", "exchange"});
  EXPECT_TRUE(messy.normalize_sources());
  EXPECT_EQ(messy, calendar(true, "macos", {"macos", "google"}));

  // Turned off: the sources are left as they are.
  auto off = calendar(false, "x", {"y"});
  EXPECT_FALSE(off.normalize_sources());
  EXPECT_EQ(off, calendar(false, "x", {"y"}));

  // A selection stored before selections were kept per source belongs to the primary.
  auto old = calendar(true, "google", {"google"});
  old.selected_calendar_ids = Names{"a::1"};
  EXPECT_TRUE(old.normalize_sources());
  EXPECT_EQ(old.selection_sources, Names{"google"});
  auto unknown_primary = calendar(false, "outlook", {"google"});
  unknown_primary.selected_calendar_ids = Names{"a::1"};
  EXPECT_FALSE(unknown_primary.normalize_sources());
  EXPECT_TRUE(unknown_primary.selection_sources.empty());
}

TEST(CalendarSources, SetSourceEnabled) {
  CalendarConfig c;
  c.set_source_enabled(Macos, true);
  EXPECT_EQ(c, calendar(true, "macos", {"macos"}));
  c.set_source_enabled(Google, true);
  c.set_source_enabled(Google, true);
  EXPECT_EQ(c, calendar(true, "macos", {"macos", "google"}));
  c.set_source_enabled(Macos, false);
  EXPECT_EQ(c, calendar(true, "google", {"google"}));
  c.set_source_enabled(Google, false);
  EXPECT_EQ(c, calendar(false, "", {}));
  // A disabled source that is not in force changes nothing else.
  auto one = calendar(true, "google", {"google"});
  one.set_source_enabled(Macos, false);
  EXPECT_EQ(one, calendar(true, "google", {"google"}));
}

TEST(CalendarSources, SetExclusiveProvider) {
  auto with_selection = [] {
    auto c = calendar(true, "google", {"google", "macos"});
    c.selection_sources = {"google"};
    c.selected_calendar_ids = Names{"a::1"};
    return c;
  };
  auto same = with_selection();
  same.set_exclusive_provider(Google);
  auto want = calendar(true, "google", {"google"});
  want.selection_sources = {"google"};
  want.selected_calendar_ids = Names{"a::1"};
  EXPECT_EQ(same, want);

  auto other = with_selection();
  other.set_exclusive_provider(Macos);
  EXPECT_EQ(other, calendar(true, "macos", {"macos"}));

  auto off = with_selection();
  off.set_exclusive_provider(std::nullopt);
  EXPECT_EQ(off, calendar(false, "", {}));
}

TEST(CalendarSources, SetWindowSelection) {
  auto c = calendar(true, "google", {"google", "macos"});
  c.set_window_selection(std::nullopt);
  EXPECT_EQ(c, calendar(true, "google", {"google", "macos"}));

  c.set_window_selection(Names{"a::1", "cal-2"});
  EXPECT_EQ(c.selection_sources, (Names{"google", "macos"}));
  EXPECT_EQ(c.selected_calendar_ids, (Ids{{"a::1", "cal-2"}}));

  // The same list again changes nothing, not even the recorded sources.
  c.selection_sources = {"google"};
  c.set_window_selection(Names{"a::1", "cal-2"});
  EXPECT_EQ(c.selection_sources, Names{"google"});

  c.set_window_selection(std::nullopt);
  EXPECT_EQ(c, calendar(true, "google", {"google", "macos"}));
}

TEST(CalendarSources, SetVisibleCalendars) {
  auto both = [] {
    auto c = calendar(true, "google", {"google", "macos"});
    c.selection_sources = {"macos"};
    c.selected_calendar_ids = Names{"cal-1", "old::9"};
    return c;
  };
  // Google ids replace Google's part; platform ids are kept, other kinds ignored.
  auto c = both();
  c.set_visible_calendars(Google, Names{"a::1", "cal-2", "a::1"});
  EXPECT_EQ(c.selected_calendar_ids, (Ids{{"cal-1", "a::1"}}));
  EXPECT_EQ(c.selection_sources, (Names{"macos", "google"}));

  // Showing all of Google keeps the platform's selection.
  c.set_visible_calendars(Google, std::nullopt);
  EXPECT_EQ(c.selected_calendar_ids, (Ids{{"cal-1"}}));
  EXPECT_EQ(c.selection_sources, Names{"macos"});

  // Showing all of the last selected source drops the selection.
  c.set_visible_calendars(Macos, std::nullopt);
  EXPECT_EQ(c.selected_calendar_ids, std::nullopt);
  EXPECT_TRUE(c.selection_sources.empty());

  // An empty list shows no calendar of that source.
  c = both();
  c.set_visible_calendars(Macos, Names{});
  EXPECT_EQ(c.selected_calendar_ids, (Ids{{"old::9"}}));
  EXPECT_EQ(c.selection_sources, Names{"macos"});

  // Showing all of one source never creates a selection that would hide the other's
  // calendars.
  c = calendar(true, "google", {"google", "macos"});
  c.selection_sources = {"macos"};
  c.set_visible_calendars(Google, std::nullopt);
  EXPECT_EQ(c.selected_calendar_ids, std::nullopt);
  EXPECT_EQ(c.selection_sources, Names{"macos"});
}

TEST(CallApps, AutoRecordAppId) {
  const std::pair<const char*, std::optional<std::string_view>> cases[] = {
      {"zoom.us", "zoom.us"},
      {"Zoom.US", "zoom.us"},
      {"MSTeams", "MSTeams"},
      {"Microsoft Teams", "MSTeams"},
      {"microsoft teams (work or school)", "MSTeams"},
      {"Microsoft Teams (Work or School)", "MSTeams"},
      {" zoom.us", std::nullopt},
      {"Teams", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(auto_record_app_id(name), want) << name;
}

}  // namespace
}  // namespace orvane::config
