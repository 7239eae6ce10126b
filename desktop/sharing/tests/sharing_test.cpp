// The share ledger and share credentials: the ledger's stored form, no write without a
// change, a damaged ledger set aside and swept for, the Held value's rules, token reuse
// while a link was never made, and the ledger side of reconciliation.
#include "orvane/desktop_sharing/sharing.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "orvane/base/paths.hpp"
#include "orvane/keys/keys.hpp"
#include "orvane/platform_test_support/secret_service_fake.hpp"
#include "orvane/test_support/captured_log.hpp"

namespace orvane::desktop_sharing::sharing {
namespace {

namespace fs = std::filesystem;
using cloud::cloud_share::ShareError;
using cloud::cloud_share::ShareRefusal;
using cloud::cloud_share::ShareStatus;
using cloud::cloud_share::ShareView;
using cloud::cloud_share::StopReason;
using cloud::cloud_sync::CloudError;

UserError failure_text(const ShareError& error) {
  return UserError::make("cloud.share_failed", "Pellum Cloud", error.detail());
}

const std::string token_a(43, 'a');
const std::string token_b = std::string(42, 'b') + "_";

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<fs::path> kept_aside(const fs::path& ledger) {
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(ledger.parent_path()))
    if (entry.path().filename().string().starts_with("shares.json.broken-")) kept.push_back(entry.path());
  return kept;
}

ShareView share(std::string id, std::string client, ShareStatus status = ShareStatus::Active) {
  ShareView view;
  view.id = std::move(id);
  view.meeting_client_id = std::move(client);
  view.status = status;
  return view;
}

class Sharing : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    ledger = base::data_dir() / "sharing-tests" / info->name() / "cloud" / "shares.json";
  }
  fs::path ledger;
  platform::secret_service::FakeSecretStore keyring;
  keys::ScopedSecretStore scoped{keyring};
};

TEST_F(Sharing, LedgerStoredFormAndNoWriteWithoutAChange) {
  EXPECT_TRUE(load_ledger(ledger).empty()) << "a missing ledger is empty";
  store_share_ledger(ledger, "2025/a.md");
  EXPECT_FALSE(fs::exists(ledger)) << "no entry carries the key: nothing written";

  write_all(ledger, R"({"c2":{"key":"2025/a.md"},"c1":{"key":"2025/b.md","removed":false,"x":1}})");
  const auto before = fs::last_write_time(ledger);
  store_share_ledger(ledger, "2025/none.md");
  EXPECT_EQ(read_all(ledger).find("  "), std::string::npos) << "unchanged: not rewritten";
  EXPECT_EQ(fs::last_write_time(ledger), before);

  store_share_ledger(ledger, "2025/b.md");
  EXPECT_EQ(read_all(ledger),
            "{\n  \"c1\": {\n    \"key\": \"2025/b.md\",\n    \"removed\": true\n  },\n"
            "  \"c2\": {\n    \"key\": \"2025/a.md\",\n    \"removed\": false\n  }\n}");
  struct stat st {};
  ASSERT_EQ(::stat(ledger.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_TRUE(kept_aside(ledger).empty());
}

TEST_F(Sharing, OneDeletionMarksEveryEntryOfTheMeeting) {
  write_all(ledger, R"({"c1":{"key":"m.md"},"c2":{"key":"m.md"},"c3":{"key":"other.md"}})");
  store_share_ledger(ledger, "m.md");
  const Ledger now = load_ledger(ledger);
  EXPECT_TRUE(now.at("c1").removed);
  EXPECT_TRUE(now.at("c2").removed);
  EXPECT_FALSE(now.at("c3").removed);
}

TEST_F(Sharing, ADamagedLedgerIsSetAsideLoggedAndKept) {
  for (std::string_view damaged : {std::string_view(R"({"c1":{"key":"a.md","removed":true},)"),
                                   std::string_view(R"({"c1":{"removed":true}})"),
                                   std::string_view(R"({"c1":{"key":"a.md","key":"b.md"}})")}) {
    write_all(ledger, damaged);
    const test_support::CapturedWarnings log;
    create_share(ledger, "c9", "new.md",
                 {[] { return std::expected<std::string, CloudError>(token_b); },
                  [](std::string_view) { return std::expected<ShareView, ShareError>(share("s9", "c9")); },
                  failure_text})
        .value();
    EXPECT_NE(log.text().find("could not be read"), std::string::npos) << damaged;
    const auto kept = kept_aside(ledger);
    ASSERT_EQ(kept.size(), 1u) << damaged;
    EXPECT_EQ(read_all(kept.front()), damaged) << "the damaged file is kept as it was";
    EXPECT_EQ(load_ledger(ledger), (Ledger{{"c9", {"new.md", false}}}));
    EXPECT_TRUE(fs::exists(sweep_marker_path(ledger)));
    fs::remove(kept.front());
    fs::remove(sweep_marker_path(ledger));
  }
}

TEST_F(Sharing, AfterADamagedLedgerReconciliationStopsLinksOfMeetingsThatAreGone) {
  // c1's meeting was deleted (its mark was in the lost ledger); c2's still exists; c3
  // was shared from another computer (no credentials here).
  ASSERT_TRUE(store_held("c1", {token_a, "s1"}));
  ASSERT_TRUE(store_held("c2", {token_a, "s2"}));
  write_all(ledger, "{garbage");
  (void)load_ledger(ledger);
  ASSERT_TRUE(fs::exists(sweep_marker_path(ledger)));

  std::vector<std::string> stop_calls;
  bool listing_works = false;
  ReconcileServices services{
      [] { return std::expected<std::vector<ShareView>, UserError>({share("s1", "c1"), share("s2", "c2"), share("s3", "c3")}); },
      [&](std::string_view id, StopReason) {
        stop_calls.emplace_back(id);
        return std::expected<void, ShareError>();
      },
      [&]() -> std::optional<std::set<std::string>> {
        if (!listing_works) return std::nullopt;
        return std::set<std::string>{"c2"};
      }};
  EXPECT_FALSE(reconcile_shares(ledger, services).swept) << "meetings not listed: nothing swept";
  EXPECT_TRUE(stop_calls.empty());
  EXPECT_TRUE(fs::exists(sweep_marker_path(ledger)));

  listing_works = true;
  const Reconciled done = reconcile_shares(ledger, services);
  EXPECT_TRUE(done.swept);
  EXPECT_EQ(stop_calls, std::vector<std::string>{"s1"});
  EXPECT_FALSE(read_held("c1"));
  EXPECT_TRUE(read_held("c2"));
  EXPECT_FALSE(fs::exists(sweep_marker_path(ledger)));

  stop_calls.clear();
  (void)reconcile_shares(ledger, services);
  EXPECT_TRUE(stop_calls.empty()) << "the sweep runs once after the damage";
}

TEST_F(Sharing, HeldValuesAndTokenRules) {
  struct Case {
    std::string value;
    std::optional<Held> held;
  };
  const std::vector<Case> cases = {
      {R"({"token":")" + token_a + R"("})", Held{token_a, std::nullopt}},
      {R"({"token":")" + token_a + R"(","share_id":null})", Held{token_a, std::nullopt}},
      {R"({"share_id":"s1","other":2,"token":")" + token_a + R"("})", Held{token_a, "s1"}},
      {R"({"token":")" + std::string(42, 'a') + R"("})", std::nullopt},
      {R"({"token":")" + std::string(44, 'a') + R"("})", std::nullopt},
      {R"({"token":")" + std::string(42, 'a') + R"(/"})", std::nullopt},
      {R"({"token":")" + std::string(42, 'a') + R"(="})", std::nullopt},
      {R"({"token":")" + token_a + R"(","token":")" + token_a + R"("})", std::nullopt},
      {R"({"token":")" + token_a + R"("} {})", std::nullopt},
      {R"({"share_id":"s1"})", std::nullopt},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(keys::store_item(sharing_service, "c1", c.value));
    EXPECT_EQ(read_held("c1"), c.held) << c.value;
  }
  ASSERT_TRUE(store_held("c1", {token_a, std::nullopt}));
  EXPECT_EQ(keys::read_item(sharing_service, "c1").value(), R"({"token":")" + token_a + R"(","share_id":null})");

  keyring.set_fault(platform::secret_service::SecretFault::Denied);
  EXPECT_FALSE(read_held("c1")) << "a refused read is no credentials";
  const auto refused = store_held("c1", {token_a, "s1"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "cloud.keychain_denied");
  EXPECT_EQ(refused.error().detail, "keychain write denied");
}

TEST_F(Sharing, ATokenIsReusedWhileTheLinkWasNeverMade) {
  int tokens_made = 0;
  std::vector<std::string> sent;
  bool service_up = false;
  const CreateServices services{
      [&] {
        ++tokens_made;
        return std::expected<std::string, CloudError>(tokens_made == 1 ? token_a : token_b);
      },
      [&](std::string_view token) -> std::expected<ShareView, ShareError> {
        sent.emplace_back(token);
        if (!service_up) return std::unexpected(CloudError(CloudError::Network{"offline"}));
        return share("s1", "c1");
      },
      failure_text};
  EXPECT_FALSE(create_share(ledger, "c1", "m.md", services));
  EXPECT_EQ(read_held("c1"), (Held{token_a, std::nullopt}));
  EXPECT_EQ(load_ledger(ledger), (Ledger{{"c1", {"m.md", false}}}));

  const int calls = keyring.calls();
  EXPECT_FALSE(create_share(ledger, "c1", "m.md", services));
  EXPECT_EQ(keyring.calls(), calls + 1) << "the same Held is read, not written again";
  service_up = true;
  EXPECT_EQ(create_share(ledger, "c1", "m.md", services).value().id, "s1");
  EXPECT_EQ(sent, (std::vector<std::string>{token_a, token_a, token_a}));
  EXPECT_EQ(tokens_made, 1);
  EXPECT_EQ(read_held("c1"), (Held{token_a, "s1"}));

  // Once the link exists, a new share of the meeting gets a new token.
  EXPECT_TRUE(create_share(ledger, "c1", "m.md", services));
  EXPECT_EQ(sent.back(), token_b);

  const CreateServices no_randomness{[] { return std::expected<std::string, CloudError>(std::unexpected(CloudError::Local{"no randomness available"})); },
                                     services.create, failure_text};
  const auto failed = create_share(ledger, "c7", "n.md", no_randomness);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().detail, "no randomness available");
  EXPECT_FALSE(read_held("c7"));
}

TEST_F(Sharing, ReconciliationStopsRemovedMeetingsLinksAndDropsTheirEntries) {
  write_all(ledger, R"({"c1":{"key":"a.md","removed":true},"c2":{"key":"b.md","removed":true},)"
                    R"("c3":{"key":"c.md","removed":true},"c4":{"key":"d.md"},"c5":{"key":"e.md","removed":true}})");
  for (const char* client : {"c1", "c2", "c4"}) ASSERT_TRUE(store_held(client, {token_a, "s"}));
  std::vector<std::string> stop_calls;
  bool listing_fails = true;
  const ReconcileServices services{
      [&]() -> std::expected<std::vector<ShareView>, UserError> {
        if (listing_fails) return std::unexpected(UserError::make("network.offline", std::nullopt, "offline"));
        // c3 is not listed; c5's link has expired.
        return std::vector<ShareView>{share("s1", "c1"), share("s2", "c2"), share("s4", "c4"),
                                      share("s5", "c5", ShareStatus::Expired)};
      },
      [&](std::string_view id, StopReason reason) -> std::expected<void, ShareError> {
        EXPECT_EQ(reason, StopReason::Deleted);
        stop_calls.emplace_back(id);
        if (id == "s2") return std::unexpected(CloudError(CloudError::Failed{"busy"}));
        return {};
      },
      [] { return std::optional<std::set<std::string>>(); }};

  const std::string before = read_all(ledger);
  EXPECT_TRUE(reconcile_shares(ledger, services).stopped.empty());
  EXPECT_EQ(read_all(ledger), before) << "a failed listing changes nothing";

  listing_fails = false;
  EXPECT_EQ(reconcile_shares(ledger, services).stopped, std::vector<std::string>{"s1"});
  EXPECT_EQ(stop_calls, (std::vector<std::string>{"s1", "s2"}));
  EXPECT_EQ(load_ledger(ledger), (Ledger{{"c2", {"b.md", true}}, {"c4", {"d.md", false}}}))
      << "stopped, unlisted and expired are dropped; a failed stop stays for the next pass";
  EXPECT_FALSE(read_held("c1"));
  EXPECT_TRUE(read_held("c2"));
  EXPECT_TRUE(read_held("c4"));
}

}  // namespace
}  // namespace orvane::desktop_sharing::sharing
