#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

#include "orvane/cloud/sync_settings.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::cloud::cloud_sync {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

TEST(CloudSettingsReader, Cases) {
  CloudSettings enabled;
  enabled.enabled = true;
  CloudSettings consent;
  consent.ai_notes_consent = 2;
  const std::pair<std::string, std::optional<CloudSettings>> cases[] = {
      {"{}", CloudSettings{}},
      {R"({"enabled":true,"other":{"x":[1]}})", enabled},
      {"[true]", enabled},
      {"[]", CloudSettings{}},
      {R"({"ai_notes_consent":null})", CloudSettings{}},
      {R"({"ai_notes_consent":2})", consent},
      {"[false,false,[],false,2]", consent},
      {R"({"ai_notes_consent":-1})", std::nullopt},
      {R"({"ai_notes_consent":4294967296})", std::nullopt},
      {R"({"enabled":"true"})", std::nullopt},
      {R"({"enabled":null})", std::nullopt},
      {R"({"enabled":true,"enabled":true})", std::nullopt},
      {R"({"excluded_spaces":"work"})", std::nullopt},
      {R"({"enabled":true} {})", std::nullopt},
      {"[false,false,[],false,null,false,1]", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    auto r = read_settings(text);
    EXPECT_EQ(r ? std::optional(*r) : std::nullopt, want) << text;
  }
  EXPECT_EQ(read_settings(R"({"enabled":true,"enabled":true})").error().message, "duplicate field `enabled`");
  EXPECT_EQ(read_settings(R"({"ai_notes_consent":-1})").error().message,
            "invalid value: integer `-1`, expected u32");
}

class CloudSettingsFiles : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path cloud() const { return dir.path() / "cloud"; }
  std::vector<fs::path> broken() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(cloud()))
      if (e.path().filename().string().starts_with("settings.json.broken-")) out.push_back(e.path());
    return out;
  }
};

TEST_F(CloudSettingsFiles, RoundTripWritesAllSixKeysPrivately) {
  CloudSettings s;
  s.enabled = true;
  s.excluded_spaces = {"work", "health"};
  ASSERT_TRUE(set_ai_notes(s, true, 2));
  ASSERT_TRUE(save_settings(cloud(), s));
  EXPECT_EQ(load_settings(cloud()), s);
  const std::string text = read_text(settings_path(cloud()));
  EXPECT_EQ(text.find("\"enabled\""), 4u);
  EXPECT_LT(text.find("\"excluded_spaces\""), text.find("\"ai_notes_consent\""));

  CloudSettings none;
  ASSERT_TRUE(save_settings(cloud(), none));
  EXPECT_NE(read_text(settings_path(cloud())).find("\"ai_notes_consent\": null"), std::string::npos);
  struct stat st{};
  ASSERT_EQ(::stat(settings_path(cloud()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(CloudSettingsFiles, MissingOrMalformedFileLoadsAsDefaults) {
  EXPECT_EQ(load_settings(cloud()), CloudSettings{});
  fs::create_directories(cloud());
  write_text(settings_path(cloud()), R"({"enabled":"yes","excluded_spaces":["private"]})");
  EXPECT_EQ(load_settings(cloud()), CloudSettings{});
  // Reading alone leaves the file as it was.
  EXPECT_EQ(read_text(settings_path(cloud())), R"({"enabled":"yes","excluded_spaces":["private"]})");
}

TEST_F(CloudSettingsFiles, SaveKeepsAMalformedFileAside) {
  fs::create_directories(cloud());
  const std::string bad = R"({"enabled":true,"excluded_spaces":["private"],"ai_notes_consent":-1})";
  write_text(settings_path(cloud()), bad);
  CloudSettings s = load_settings(cloud());
  s.standalone_notes = true;
  ASSERT_TRUE(save_settings(cloud(), s));
  const auto kept = broken();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_text(kept[0]), bad);
  EXPECT_EQ(load_settings(cloud()), s);
  // A good file is simply replaced.
  ASSERT_TRUE(save_settings(cloud(), CloudSettings{}));
  EXPECT_EQ(broken().size(), 1u);
}

TEST_F(CloudSettingsFiles, SaveRefusesWhatItCannotRead) {
  fs::create_directories(settings_path(cloud()));
  EXPECT_FALSE(save_settings(cloud(), CloudSettings{}));
  EXPECT_TRUE(fs::is_directory(settings_path(cloud())));
}

// The second change starts while the first is between its load and its save: it waits,
// and starts from what the first saved.
TEST_F(CloudSettingsFiles, TwoChangesAtTheSameMomentBothLand) {
  std::jthread other;
  const auto first = change_settings(cloud(), [&](CloudSettings& settings) {
    settings.standalone_notes = true;
    other = std::jthread([&] {
      EXPECT_TRUE(change_settings(cloud(), [](CloudSettings& later) { later.ai_notes_offered = true; }));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  });
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->standalone_notes);
  other.join();
  const CloudSettings both = load_settings(cloud());
  EXPECT_TRUE(both.standalone_notes);
  EXPECT_TRUE(both.ai_notes_offered);
}

TEST(CloudSettingsAiNotes, NeedsTheCurrentConsent) {
  CloudSettings s;
  for (auto consent : {std::optional<std::uint32_t>(), std::optional<std::uint32_t>(1)}) {
    auto r = set_ai_notes(s, true, consent);
    ASSERT_FALSE(r);
    EXPECT_TRUE(std::holds_alternative<SyncError::ConsentRequired>(r.error().value));
    EXPECT_EQ(r.error().text(), "Pellum AI notes need the current consent");
    EXPECT_EQ(s, CloudSettings{});
  }
  ASSERT_TRUE(set_ai_notes(s, false, 2));
  EXPECT_EQ(s.ai_notes_consent, 2u);
  EXPECT_FALSE(s.ai_notes);
  EXPECT_TRUE(s.ai_notes_offered);
}

}  // namespace
}  // namespace orvane::cloud::cloud_sync
