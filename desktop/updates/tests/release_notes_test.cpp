// The release-notes reader over well- and ill-formed documents, what's new between two
// versions, and the three commands over `whats-new.json` in a temporary data directory.
#include "orvane/desktop_updates/release_notes.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/desktop_assets/app_context.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_updates::commands {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using test_support::TempDir;

std::vector<std::string> versions(const std::vector<ReleaseNote>& notes) {
  std::vector<std::string> out;
  for (const auto& n : notes) out.push_back(n.version);
  return out;
}

std::vector<std::string> versions(const Json& releases) {
  std::vector<std::string> out;
  for (const auto& n : releases) out.push_back(n["version"]);
  return out;
}

TEST(ReleaseNotes, KeepEveryEntryOfTheRightShapeAndSkipTheRest) {
  const std::string document = R"({"releases":[
    {"version":" 1.2.0 ","highlights":[{"title":" Faster ","detail":" Much. "},{"title":"  "},{"title":"No detail"},
                                       {"title":7},"loose"],
     "smaller":[" One ","",3,"Two"]},
    {"version":"v1.1.0","smaller":["dropped: not a version"]},
    {"version":"1.0.1","highlights":[{"title":" "}]},
    {"version":"1.0.0","notes":"  - first  "},
    {"highlights":[{"title":"no version"}]},
    "text"
  ]})";
  const auto notes = parse_release_notes(document);
  ASSERT_EQ(versions(notes), (std::vector<std::string>{"1.2.0", "1.0.0"}));
  EXPECT_EQ(notes[0].highlights,
            (std::vector<ReleaseHighlight>{{"Faster", "Much."}, {"No detail", ""}}));
  EXPECT_EQ(notes[0].smaller, (std::vector<std::string>{"One", "Two"}));
  EXPECT_EQ(notes[1].notes, "- first");
  EXPECT_EQ(release_note_json(notes[1]),
            Json::parse(R"({"version":"1.0.0","highlights":[],"smaller":[],"body":"- first"})"));

  const struct {
    const char* text;
    std::vector<std::string> versions;
  } shapes[] = {
      {R"([{"version":"1.0.0","notes":"x"},{"version":"2.0.0","notes":"y"}])", {"1.0.0", "2.0.0"}},
      {R"({"version":"1.0.0","notes":"one entry alone"})", {"1.0.0"}},
      {R"({"releases":{"version":"1.0.0","notes":"x"}})", {}},
      {"# Plain Markdown\n- not JSON", {}},
      {"", {}},
      {"42", {}},
  };
  for (const auto& c : shapes) EXPECT_EQ(versions(parse_release_notes(c.text)), c.versions) << c.text;
}

TEST(ReleaseNotes, HighlightsComeFromTheFirstEntryOnly) {
  EXPECT_EQ(release_highlights(R"({"releases":[{"version":"9.9.9","highlights":[{"title":"A","detail":"b"}]},
                                             {"version":"1.0.0","smaller":["later"]}]})"),
            Json::parse(R"({"highlights":[{"title":"A","detail":"b"}],"smaller":[]})"));
  EXPECT_EQ(release_highlights(R"({"releases":[{"version":"1.0.0","notes":"only notes"},
                                             {"version":"0.9.0","smaller":["x"]}]})"),
            nullptr);
  EXPECT_EQ(release_highlights("- plain Markdown notes"), nullptr);
}

TEST(ReleaseNotes, TheProgramCarriesNotesForItsOwnVersion) {
  const auto notes = parse_release_notes(release_notes_document());
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(notes.front().version, PELLUM_TEST_VERSION);
  EXPECT_EQ(notes.front().highlights.size(), 3u);
  EXPECT_EQ(notes.front().smaller.size(), 4u);
}

TEST(WhatsNew, IsEveryVersionAfterTheLastSeenUpToTheRunningOne) {
  const std::string document = R"({"releases":[
    {"version":"0.4.7","notes":"future"},
    {"version":"0.4.6","notes":"six"},
    {"version":"0.4.4","notes":"four"},
    {"version":"0.4.6","notes":"six again"},
    {"version":"0.4.5","notes":"five"},
    {"version":"0.4.6-rc.1","notes":"candidate"}]})";
  const struct {
    const char* last_seen;
    const char* running;
    std::vector<std::string> versions;
  } cases[] = {
      {"0.4.4", "0.4.6", {"0.4.6", "0.4.6-rc.1", "0.4.5"}},
      {"0.4.6-rc.1", "0.4.6", {"0.4.6"}},
      {"0.4.6", "0.4.6", {}},
      {"beta", "0.4.6", {"0.4.6"}},
      {"", "0.4.6", {"0.4.6"}},
      {"0.4.4", "not a version", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(versions(whats_new_since(c.last_seen, c.running, document)), c.versions) << c.last_seen;
  EXPECT_EQ(whats_new_since("0.4.5", "0.4.6", document).front().notes, "six") << "the first of equal versions stays";
}

class WhatsNewCommands : public ::testing::Test {
 protected:
  WhatsNewServices services(std::string running = PELLUM_TEST_VERSION) const {
    return {dir_.path(), std::move(running)};
  }
  fs::path file() const { return whats_new_path(dir_.path()); }
  void write(std::string_view text) const { std::ofstream(file()) << text; }
  std::string contents() const {
    std::ifstream in(file());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  TempDir dir_;
};

TEST_F(WhatsNewCommands, AFirstStartRecordsTheVersionAndShowsNothing) {
  EXPECT_EQ(cmd_check_whats_new(services()), Json::parse(R"({"show":false})"));
  EXPECT_EQ(contents(), "{\n  \"last_seen_version\": \"" PELLUM_TEST_VERSION "\",\n  \"generation\": 1\n}");
  EXPECT_EQ(read_last_seen_version(dir_.path()), PELLUM_TEST_VERSION);
  EXPECT_EQ(cmd_check_whats_new(services()), Json::parse(R"({"show":false})"));
  EXPECT_EQ(cmd_check_whats_new(services("")), Json::parse(R"({"show":false})"));
}

TEST_F(WhatsNewCommands, AnUpgradeShowsWhatCameSinceUntilItIsDismissed) {
  write(R"({"last_seen_version":"0.4.4","other":true})");
  const Json shown = cmd_check_whats_new(services());
  EXPECT_EQ(shown["show"], true);
  EXPECT_EQ(shown["version"], PELLUM_TEST_VERSION);
  EXPECT_EQ(shown["previousVersion"], "0.4.4");
  EXPECT_EQ(versions(shown["releases"]), (std::vector<std::string>{PELLUM_TEST_VERSION, "0.4.5"}));
  EXPECT_EQ(cmd_check_whats_new(services())["show"], true) << "a check changes nothing";

  ASSERT_TRUE(cmd_dismiss_whats_new(services()));
  EXPECT_EQ(contents(), "{\n  \"last_seen_version\": \"" PELLUM_TEST_VERSION "\",\n  \"generation\": 1\n}")
      << "other keys go";
  EXPECT_EQ(cmd_check_whats_new(services()), Json::parse(R"({"show":false})"));
  ASSERT_TRUE(cmd_dismiss_whats_new(services()));
  EXPECT_EQ(Json::parse(contents())["generation"], 2);
}

TEST_F(WhatsNewCommands, ADowngradeShowsNothingAndTheRunningNotesAreAlwaysThere) {
  write(R"({"last_seen_version":")" PELLUM_TEST_VERSION R"("})");
  EXPECT_EQ(
      cmd_check_whats_new(services("0.4.5")),
      Json::parse(R"({"show":false,"version":"0.4.5","previousVersion":")" PELLUM_TEST_VERSION R"(","releases":[]})"));

  const auto notes = cmd_get_whats_new(services());
  ASSERT_TRUE(notes) << notes.error().text();
  EXPECT_EQ((*notes)["show"], true);
  EXPECT_EQ(versions((*notes)["releases"]), std::vector<std::string>{PELLUM_TEST_VERSION});
  EXPECT_EQ((*notes)["previousVersion"], PELLUM_TEST_VERSION);

  const auto missing = cmd_get_whats_new(services("9.0.0"));
  ASSERT_TRUE(missing);
  EXPECT_EQ((*missing)["show"], false);
  EXPECT_TRUE((*missing)["releases"].empty());
  EXPECT_EQ(cmd_get_whats_new(services("")).error().text(), "App version is unavailable.");
}

TEST_F(WhatsNewCommands, ADamagedFileReadsAsNothingSeenAndIsKeptAside) {
  const struct {
    const char* text;
  } damaged[] = {{"not json"}, {"[1,2]"}, {R"({"last_seen_version":7})"}};
  for (const auto& c : damaged) {
    write(c.text);
    EXPECT_EQ(read_last_seen_version(dir_.path()), "") << c.text;
    EXPECT_EQ(cmd_check_whats_new(services()), Json::parse(R"({"show":false})")) << c.text;
    EXPECT_EQ(read_last_seen_version(dir_.path()), PELLUM_TEST_VERSION) << c.text;
  }
  std::size_t kept = 0;
  for (const auto& entry : fs::directory_iterator(dir_.path()))
    if (entry.path().filename().string().find(".broken-") != std::string::npos) ++kept;
  EXPECT_EQ(kept, 3u) << "a file that failed to read is never written over";
}

TEST_F(WhatsNewCommands, WindowsThatDismissAtOnceLeaveOneWholeFileAndEveryWriteCounted) {
  std::vector<std::thread> windows;
  for (int i = 0; i < 8; ++i)
    windows.emplace_back([this, i] { EXPECT_TRUE(cmd_dismiss_whats_new(services(fmt::format("0.4.{}", i)))); });
  for (auto& w : windows) w.join();
  const Json file = Json::parse(contents());
  EXPECT_EQ(file["generation"], 8) << "no write was lost to another";
  EXPECT_TRUE(desktop_assets::parse_semver(file["last_seen_version"].get<std::string>()));
}

TEST_F(WhatsNewCommands, ADismissThatCannotWriteSaysWhy) {
  std::ofstream(dir_.path() / "plain") << "a file where the data directory should be";
  const auto dismissed = cmd_dismiss_whats_new({dir_.path() / "plain", "0.4.6"});
  ASSERT_FALSE(dismissed);
  EXPECT_TRUE(std::holds_alternative<WhatsNewError::Io>(dismissed.error().value));
  EXPECT_FALSE(dismissed.error().text().empty());
}

}  // namespace
}  // namespace orvane::desktop_updates::commands
