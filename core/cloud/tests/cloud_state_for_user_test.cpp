// The state a signed-in user gets on this device, and the cloud folder's privacy: made
// owner-only whatever the umask, an older folder narrowed before the next save.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "orvane/cloud/sync_settings.hpp"
#include "orvane/cloud/sync_state.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::cloud::cloud_sync {
namespace cloud_state_for_user_test {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_text;

bool no_randomness(std::span<std::byte>) { return false; }

mode_t mode_of(const fs::path& path) {
  struct stat st{};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class StateForUser : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path cloud() const { return dir.path() / "cloud"; }

  SyncState saved_for(std::optional<std::string> user) {
    SyncState state{1, "0123456789abcdef0123456789abcdef", std::move(user), {}, "2026-01-02T03:04:05+00:00"};
    state.entries["m1"] = Entry{3, "h", {}};
    EXPECT_TRUE(save_state(cloud(), state));
    return state;
  }
};

TEST_F(StateForUser, NewDeviceGetsARandomId) {
  const auto state = state_for_user(cloud(), "user-a");
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->version, 1u);
  EXPECT_EQ(state->device_id.size(), 32u);
  EXPECT_EQ(state->device_id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(state->user_id, "user-a");
  EXPECT_TRUE(state->entries.empty());
  EXPECT_FALSE(state->last_synced_at.has_value());
  EXPECT_FALSE(fs::exists(cloud() / "sync-state.json")) << "the caller saves it";

  const auto failed = state_for_user(cloud(), "user-a", &no_randomness);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(std::holds_alternative<CloudError::Local>(failed.error().value));
  EXPECT_EQ(failed.error().detail(), "no randomness available");
}

TEST_F(StateForUser, AnotherUserKeepsTheDeviceIdAndDropsEntries) {
  const SyncState of_a = saved_for("user-a");
  EXPECT_EQ(state_for_user(cloud(), "user-a").value(), of_a);
  // Even without randomness: the device id is kept, not made.
  const auto of_b = state_for_user(cloud(), "user-b", &no_randomness);
  ASSERT_TRUE(of_b.has_value());
  EXPECT_EQ(*of_b, (SyncState{1, of_a.device_id, "user-b", {}, std::nullopt}));
  EXPECT_EQ(state_for_user(cloud(), "user-A")->entries.size(), 0u) << "compared byte for byte";

  saved_for(std::nullopt);
  EXPECT_EQ(state_for_user(cloud(), "user-a").value(), (SyncState{1, of_a.device_id, "user-a", {}, std::nullopt}));
}

TEST_F(StateForUser, UnusableFileGivesANewDeviceId) {
  for (const char* text : {R"({"version":2,"device_id":"0123456789abcdef0123456789abcdef","user_id":"user-a"})",
                           R"({"version":1,"device_id":"","user_id":"user-a"})", "{not json"}) {
    fs::create_directories(cloud());
    write_text(cloud() / "sync-state.json", text);
    const auto state = state_for_user(cloud(), "user-a");
    ASSERT_TRUE(state.has_value()) << text;
    EXPECT_EQ(state->device_id.size(), 32u);
    EXPECT_NE(state->device_id, "0123456789abcdef0123456789abcdef");
  }
}

class CloudFolderPrivacy : public StateForUser {
 protected:
  void SetUp() override { old_mask_ = ::umask(0); }
  void TearDown() override { ::umask(old_mask_); }
  mode_t old_mask_ = 0;
};

TEST_F(CloudFolderPrivacy, MadeOwnerOnlyWhateverTheUmask) {
  const fs::path nested = dir.path() / "data" / "cloud";
  ASSERT_TRUE(save_settings(nested, CloudSettings{}));
  EXPECT_EQ(mode_of(nested), 0700u);
  EXPECT_EQ(mode_of(nested.parent_path()), 0700u);
  EXPECT_EQ(mode_of(nested / "settings.json"), 0600u);

  ASSERT_TRUE(save_state(cloud(), SyncState{1, "d", "u", {}, std::nullopt}));
  EXPECT_EQ(mode_of(cloud()), 0700u);
  EXPECT_EQ(mode_of(cloud() / "sync-state.json"), 0600u);
}

TEST_F(CloudFolderPrivacy, AnOlderOpenFolderIsNarrowed) {
  fs::create_directories(cloud());
  ::chmod(cloud().c_str(), 0755);
  ASSERT_TRUE(save_settings(cloud(), CloudSettings{}));
  EXPECT_EQ(mode_of(cloud()), 0700u);

  ::chmod(cloud().c_str(), 0777);
  ASSERT_TRUE(save_state(cloud(), SyncState{1, "d", "u", {}, std::nullopt}));
  EXPECT_EQ(mode_of(cloud()), 0700u);
}

TEST_F(CloudFolderPrivacy, ALinkInPlaceOfTheFolderIsRefused) {
  fs::create_directories(dir.path() / "elsewhere");
  fs::create_directory_symlink(dir.path() / "elsewhere", cloud());
  EXPECT_FALSE(save_state(cloud(), SyncState{1, "d", "u", {}, std::nullopt}).has_value());
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere" / "sync-state.json"));
}

}  // namespace cloud_state_for_user_test
}  // namespace orvane::cloud::cloud_sync
