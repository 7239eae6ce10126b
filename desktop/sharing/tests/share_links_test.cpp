// Share links against the hosted service's stand-in: meetings that may not be shared
// never reach it, the size limit, one pending token per meeting until the service
// answers, a refusal that puts the meeting's earlier link back, the state's automatic
// stop and token repair, signed out and no service, a refused session, the stops, the
// reconciliation of the ledger and the rows' arguments.
#include "orvane/desktop_sharing/share_links.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cloud_sync_fixture.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/calendar/meeting_spaces.hpp"
#include "orvane/cloud_sync/share_content.hpp"
#include "orvane/cloud_sync/sync_records.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_dispatch/table.hpp"
#include "orvane/desktop_sharing/sharing.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"

namespace orvane::desktop_sharing::cloud_test {
namespace {

namespace fs = std::filesystem;
namespace cs = cloud::cloud_share;
namespace dd = desktop_dispatch;
using J = nlohmann::json;
using ::orvane::cloud_sync::content_from_meeting;
using sharing::Held;
using sharing::ShareEligibility;

config::Config settings_file() { return config::Config::load_from(config::Config::config_path()); }

constexpr const char* list_path = "/rest/v1/rpc/list_shares";
constexpr const char* create_path = "/rest/v1/rpc/create_share";
constexpr const char* update_path = "/rest/v1/rpc/update_share";
constexpr const char* stop_path = "/rest/v1/rpc/stop_share";
constexpr const char* stop_all_path = "/rest/v1/rpc/stop_all_shares";

const std::string token_a(43, 'a');
const std::string token_b(43, 'b');

const cs::Include summary_only{true, false, false, false, false, false};

J view(const std::string& id, const std::string& client, const std::string& status = "active",
          const std::string& hash = "h") {
  return {{"id", id},
          {"meeting_client_id", client},
          {"status", status},
          {"include",
           {{"summary", true},
            {"decisions", false},
            {"action_items", false},
            {"notes", false},
            {"participants", false},
            {"transcript", false}}},
          {"content_hash", hash},
          {"revision", 1},
          {"created_at", "2026-03-17T09:00:00Z"},
          {"updated_at", "2026-03-17T09:00:00Z"}};
}

CloudAnswer listed(std::vector<J> views, std::optional<std::string> suggested = std::nullopt) {
  J out = {{"shares", views}};
  out["suggested_name"] = suggested ? J(*suggested) : J(nullptr);
  return CloudAnswer::json(out);
}

CloudAnswer refusal(const std::string& word) {
  return CloudAnswer::json({{"code", "P0001"}, {"message", word}}, 409);
}

class ShareLinks : public CloudSyncFixture {
 protected:
  test_support::ScopedEnv web_url{"PELLUM_CLOUD_WEB_URL", "https://web.example//"};

  // The meeting's client id for the signed-in device.
  std::string client(const fs::path& note) {
    const auto device = cloud_account::sharing_device_id(account, generation(), "u-1");
    return ::orvane::cloud_sync::client_id(device.value(), key(note));
  }
  std::string key(const fs::path& note) { return calendar::meeting_spaces::meeting_key(meetings, note).value(); }

  fs::path note(const std::string& name, const std::string& front = "type: meeting\n",
                const std::string& body = "## Summary\n\nWe planned.\n") {
    const auto path = meetings / name;
    test_support::write_text(path,
                             "---\ntitle: \"Planning\"\n" + front + "date: 2026-03-17T09:00:00+01:00\n---\n\n" + body);
    return path;
  }

  sharing::Ledger ledger() { return sharing::load_ledger(sharing::ledger_path()); }
  void write_ledger(const std::string& text) {
    fs::create_directories(sharing::ledger_path().parent_path());
    test_support::write_text(sharing::ledger_path(), text);
  }
  std::vector<J> bodies(const char* path) {
    std::vector<J> out;
    for (const auto& request : stub.requests_to(path)) out.push_back(request.json());
    return out;
  }
};

TEST_F(ShareLinks, MeetingsThatMayNotBeSharedNeverReachTheService) {
  sign_in();
  {
    // A space kept out of the cloud.
    auto store = calendar::meeting_spaces::load(meetings).value();
    store.spaces.push_back({.id = "sp-hr", .name = "HR"});
    const auto spaced = note("spaced.md");
    ASSERT_TRUE(calendar::meeting_spaces::assign_meeting(store, key(spaced), "sp-hr",
                                                         calendar::meeting_spaces::AssignmentSource::Manual));
    ASSERT_TRUE(calendar::meeting_spaces::save(meetings, store));
    auto s = settings();
    s.excluded_spaces = {"sp-hr"};
    save(s);
  }
  struct Case {
    const char* name;
    fs::path path;
    ShareEligibility eligibility;
  };
  const Case cases[] = {
      {"restricted", note("r.md", "type: meeting\nsensitivity: restricted\n"), ShareEligibility::Private},
      {"memo", note("m.md", "type: memo\n"), ShareEligibility::NotMeeting},
      {"no capture", note("n.md", "type: meeting\ncapture: none\n"), ShareEligibility::NotMeeting},
      {"excluded space", meetings / "spaced.md", ShareEligibility::OutOfCloud},
  };
  for (const Case& c : cases) {
    const auto meeting = sharing::read_shareable_meeting(c.path, settings_file());
    ASSERT_TRUE(meeting) << c.name;
    EXPECT_EQ(outcome_of(sharing::share_content(*meeting, summary_only)), "cloud.share_private: not shareable")
        << c.name;
    EXPECT_EQ(outcome_of(sharing::create_share(services(), c.path, summary_only, std::nullopt, std::nullopt)),
              "cloud.share_private: not shareable")
        << c.name;
    EXPECT_EQ(outcome_of(sharing::update_share(services(), c.path, summary_only, std::nullopt)),
              "cloud.share_private: not shareable")
        << c.name;

    stub.answer(list_path, listed({}));
    const auto state = sharing::share_state(services(), c.path);
    ASSERT_TRUE(state) << c.name;
    EXPECT_EQ(state->eligibility, c.eligibility) << c.name;
    EXPECT_EQ(state->has, cs::Include{}) << "nothing offered, whatever the note holds: " << c.name;
  }
  EXPECT_TRUE(stub.requests_to(create_path).empty());
  EXPECT_TRUE(stub.requests_to(update_path).empty());
  EXPECT_TRUE(ledger().empty());
}

TEST_F(ShareLinks, TheSizeLimitIsOnTheContentsJsonBytes) {
  const cs::Include transcript_only{false, false, false, false, false, true};
  const auto config = settings_file();
  const auto size_with = [&](std::size_t letters) {
    const auto path = note("long.md", "type: meeting\n", "## Transcript\n\n" + std::string(letters, 'x') + "\n");
    auto meeting = sharing::read_shareable_meeting(path, config).value();
    return std::pair{content_from_meeting(meeting.meeting.frontmatter, meeting.body, transcript_only)
                         .to_json()
                         .size(),
                     meeting};
  };
  const std::size_t base = size_with(1000).first;
  const std::size_t letters = 1000 + sharing::max_content_bytes - base;
  auto [at_limit, fits] = size_with(letters);
  ASSERT_EQ(at_limit, sharing::max_content_bytes);
  EXPECT_TRUE(sharing::share_content(fits, transcript_only));
  auto [over, too_long] = size_with(letters + 1);
  ASSERT_EQ(over, sharing::max_content_bytes + 1);
  EXPECT_EQ(outcome_of(sharing::share_content(too_long, transcript_only)),
            "cloud.share_too_large: over the size limit");
  sign_in();
  stub.clear_requests();
  EXPECT_EQ(outcome_of(sharing::create_share(services(), meetings / "long.md", transcript_only, 7, std::nullopt)),
            "cloud.share_too_large: over the size limit");
  EXPECT_TRUE(stub.requests().empty()) << "an oversized note costs no request";
}

TEST_F(ShareLinks, OnePendingTokenIsSentUntilTheServiceAnswers) {
  sign_in();
  const auto path = note("planning.md");
  const std::string id = client(path);
  {
    const test_support::ScopedEnv offline("PELLUM_CLOUD_URL", unreachable_url);
    const auto offline_outcome =
        outcome_of(sharing::create_share(services(), path, summary_only, std::nullopt, std::nullopt));
    EXPECT_EQ(offline_outcome.substr(0, 16), "network.offline:");
  }
  const auto pending = sharing::read_held(id);
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->share_id, std::nullopt);
  EXPECT_EQ(ledger(), (sharing::Ledger{{id, {key(path), false}}})) << "recorded before the service was asked";

  stub.answer(create_path, CloudAnswer::json(view("s1", id)));
  stub.answer(list_path, listed({view("s1", id)}, "Ada"));
  const auto state = sharing::create_share(services(), path, summary_only, std::nullopt, std::string(100, 'n'));
  ASSERT_TRUE(state) << outcome_of(state);
  const auto sent = bodies(create_path);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["p_token"], pending->token) << "the retry sends the same token";
  EXPECT_EQ(sent[0]["p_meeting"], id);
  EXPECT_EQ(sent[0]["p_expires_days"], nullptr);
  EXPECT_EQ(sent[0]["p_owner_name"], std::string(80, 'n'));
  EXPECT_EQ(sent[0]["p_eligibility"], "normal");
  EXPECT_EQ(sharing::read_held(id), (Held{pending->token, "s1"}));
  ASSERT_TRUE(state->share);
  EXPECT_EQ(state->share->url, "https://web.example/s/" + pending->token);
  EXPECT_EQ(state->suggested_name, "Ada");
  EXPECT_TRUE(state->signed_in);

  // Owner names that are no name go as null.
  for (const std::string owner : {"   ", "ada@example.com"}) {
    stub.clear_requests();
    stub.answer(create_path, CloudAnswer::json(view("s2", id)));
    stub.answer(list_path, listed({view("s2", id)}));
    ASSERT_TRUE(sharing::create_share(services(), path, summary_only, 3, owner));
    EXPECT_EQ(bodies(create_path).at(0)["p_owner_name"], nullptr) << owner;
    EXPECT_EQ(bodies(create_path).at(0)["p_expires_days"], 3) << owner;
    EXPECT_NE(bodies(create_path).at(0)["p_token"], pending->token) << "a confirmed link: a new token";
  }
}

TEST_F(ShareLinks, ARefusedCreationPutsBackWhatTheMeetingHad) {
  sign_in();
  const auto path = note("planning.md");
  const std::string id = client(path);
  struct Case {
    const char* name;
    std::optional<Held> before;
    std::optional<Held> after;
  };
  for (const Case& c : {Case{"nothing held", std::nullopt, std::nullopt},
                        Case{"a pending token", Held{token_a, std::nullopt}, std::nullopt},
                        Case{"an earlier link", Held{token_b, "s-old"}, Held{token_b, "s-old"}}}) {
    sharing::delete_held(id);
    if (c.before) {
      ASSERT_TRUE(sharing::store_held(id, *c.before));
    }
    stub.answer(create_path, refusal("share.exists"));
    EXPECT_EQ(outcome_of(sharing::create_share(services(), path, summary_only, std::nullopt, std::nullopt)),
              "cloud.share_exists: Exists")
        << c.name;
    EXPECT_EQ(sharing::read_held(id), c.after) << c.name;
    EXPECT_EQ(ledger().at(id), (sharing::Indexed{key(path), false})) << "the member stays: " << c.name;
  }
}

// The link exists once the service answered: a keyring that then refuses leaves the
// pending token, and the next state completes it.
TEST_F(ShareLinks, AKeyringRefusalAfterTheServiceAnsweredLeavesATokenTheStateCompletes) {
  sign_in();
  const auto path = note("planning.md");
  const std::string id = client(path);
  CloudAnswer slow = CloudAnswer::json(view("s1", id));
  slow.delay = std::chrono::seconds(2);
  stub.answer(create_path, slow);
  std::jthread refuse([&] {
    while (stub.requests_to(create_path).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    keyring.set_fault(platform::secret_service::SecretFault::Denied);
  });
  const auto created = sharing::create_share(services(), path, summary_only, std::nullopt, std::nullopt);
  refuse.join();
  keyring.set_fault(std::nullopt);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().code, "cloud.keychain_denied");
  const auto pending = sharing::read_held(id);
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->share_id, std::nullopt);

  stub.answer(list_path, listed({view("s1", id)}));
  stub.answer(create_path, CloudAnswer::json(view("s1", id)));
  const auto state = sharing::share_state(services(), path).value();
  EXPECT_EQ(sharing::read_held(id), (Held{pending->token, "s1"}));
  EXPECT_EQ(state.share->url, "https://web.example/s/" + pending->token);
}

TEST_F(ShareLinks, SignedOutAndWithoutAService) {
  const auto path = note("planning.md");
  for (const bool service : {true, false}) {
    std::optional<test_support::ScopedEnv> no_url;
    if (!service) no_url.emplace("PELLUM_CLOUD_URL", std::nullopt);
    const std::string refused = service ? "cloud.session_expired: signed out" : "cloud.unavailable: ";
    EXPECT_EQ(outcome_of(sharing::create_share(services(), path, summary_only, std::nullopt, std::nullopt)), refused);
    EXPECT_EQ(outcome_of(sharing::update_share(services(), path, summary_only, std::nullopt)), refused);
    EXPECT_EQ(outcome_of(sharing::stop_link(services(), "s1")), refused);
    EXPECT_EQ(outcome_of(sharing::stop_all_links(services())), refused);
    EXPECT_EQ(outcome_of(sharing::stop_meeting_share(services(), path)), refused);

    const auto state = sharing::share_state(services(), path).value();
    EXPECT_EQ(state.available, service);
    EXPECT_FALSE(state.signed_in);
    EXPECT_EQ(state.share, std::nullopt);
    EXPECT_TRUE(state.has.summary) << "the meeting's parts are known without a service";
    EXPECT_EQ(state.include, (cs::Include{true, true, true, true, false, false}));
    const auto overview = sharing::share_overview(services()).value();
    EXPECT_EQ(overview.available, service);
    EXPECT_FALSE(overview.signed_in);
    EXPECT_TRUE(overview.shares.empty());
  }
  EXPECT_TRUE(stub.requests().empty());
  EXPECT_TRUE(ledger().empty());
}

TEST_F(ShareLinks, TheStateStopsTheLinkOfAMeetingThatMayNoLongerBeShared) {
  sign_in();
  const auto path = note("planning.md", "type: meeting\nsensitivity: restricted\n");
  const std::string id = client(path);
  ASSERT_TRUE(sharing::store_held(id, {token_a, "s1"}));
  stub.answer(list_path, listed({view("s1", id)}));
  stub.answer(stop_path, CloudAnswer::json(view("s1", id, "stopped")));

  const auto state = sharing::share_state(services(), path);
  ASSERT_TRUE(state) << outcome_of(state);
  EXPECT_EQ(bodies(stop_path), (std::vector<J>{{{"p_share", "s1"}, {"p_reason", "private"}}}));
  EXPECT_FALSE(sharing::read_held(id));
  ASSERT_TRUE(state->share);
  EXPECT_EQ(state->share->view.status, cs::ShareStatus::Stopped);
  EXPECT_EQ(state->share->url, std::nullopt);

  // A failed stop fails the state, so no live link of a private meeting is shown.
  stub.answer(list_path, listed({view("s1", id)}));
  stub.answer(stop_path, CloudAnswer(500, "{}"));
  EXPECT_EQ(outcome_of(sharing::share_state(services(), path)), "cloud.share_failed: status 500");

  // A first link that is expired is shown as it is, and nothing is stopped.
  stub.clear_requests();
  stub.answer(list_path, listed({view("s0", id, "expired"), view("s1", id)}));
  EXPECT_EQ(sharing::share_state(services(), path).value().share->view.id, "s0");
  EXPECT_TRUE(stub.requests_to(stop_path).empty());
}

TEST_F(ShareLinks, TheStateCompletesAPendingToken) {
  sign_in();
  const auto path = note("planning.md");
  const std::string id = client(path);
  struct Case {
    const char* name;
    CloudAnswer answer;
    std::optional<Held> after;
    bool url;
  };
  for (const Case& c : {Case{"the same link", CloudAnswer::json(view("s1", id)), Held{token_a, "s1"}, true},
                        Case{"another link", CloudAnswer::json(view("s9", id)), Held{token_a, std::nullopt}, false},
                        Case{"made elsewhere", refusal("share.exists"), std::nullopt, false},
                        Case{"a failed call", CloudAnswer(500, "{}"), Held{token_a, std::nullopt}, false}}) {
    ASSERT_TRUE(sharing::store_held(id, {token_a, std::nullopt}));
    stub.clear_requests();
    stub.answer(list_path, listed({view("s1", id)}));
    stub.answer(create_path, c.answer);
    const auto state = sharing::share_state(services(), path);
    ASSERT_TRUE(state) << c.name << ": " << outcome_of(state);
    const auto sent = bodies(create_path);
    ASSERT_EQ(sent.size(), 1u) << c.name;
    EXPECT_EQ(sent[0]["p_token"], token_a) << c.name;
    EXPECT_EQ(sent[0]["p_expires_days"], 7) << c.name;
    EXPECT_EQ(sent[0]["p_include"], J::parse(view("s1", id)["include"].dump())) << c.name;
    EXPECT_EQ(sharing::read_held(id), c.after) << c.name;
    EXPECT_EQ(state->share->url.has_value(), c.url) << c.name;
  }
}

TEST_F(ShareLinks, EntriesAndTheOverview) {
  sign_in();
  const auto path = note("planning.md");
  const std::string id = client(path);
  const auto config = settings_file();
  const auto meeting = sharing::read_shareable_meeting(path, config).value();
  const std::string current = content_from_meeting(meeting.meeting.frontmatter, meeting.body, summary_only).hash();

  struct Case {
    const char* name;
    std::optional<Held> held;
    const char* status;
    std::string hash;
    bool url;
    bool outdated;
  };
  for (const Case& c : {Case{"confirmed", Held{token_a, "s1"}, "active", current, true, false},
                        Case{"edited since", Held{token_a, "s1"}, "active", "old", true, true},
                        Case{"no token", std::nullopt, "active", current, false, false},
                        Case{"pending token", Held{token_a, std::nullopt}, "active", current, false, false},
                        Case{"another share's token", Held{token_a, "s2"}, "active", current, false, false},
                        Case{"expired", Held{token_a, "s1"}, "expired", "old", false, false}}) {
    sharing::delete_held(id);
    if (c.held) {
      ASSERT_TRUE(sharing::store_held(id, *c.held));
    }
    const auto got = orvane::json::read_parsed<cs::ShareView>(view("s1", id, c.status, c.hash)).value();
    const auto entry = sharing::share_entry(got, &meeting);
    EXPECT_EQ(entry.url.has_value(), c.url) << c.name;
    if (c.url) {
      EXPECT_EQ(*entry.url, "https://web.example/s/" + token_a);
    }
    EXPECT_EQ(entry.outdated, c.outdated) << c.name;
  }
  {
    const test_support::ScopedEnv no_web("PELLUM_CLOUD_WEB_URL", "");
    ASSERT_TRUE(sharing::store_held(id, {token_a, "s1"}));
    const auto got = orvane::json::read_parsed<cs::ShareView>(view("s1", id)).value();
    EXPECT_EQ(sharing::share_entry(got, &meeting).url, std::nullopt) << "no web application: no address";
  }

  stub.answer(list_path,
              listed({view("s1", id, "active", "old"), view("s2", "c2", "expired"), view("s3", "c3", "stopped")}));
  const auto overview = sharing::share_overview(services()).value();
  ASSERT_EQ(overview.shares.size(), 1u) << "live links only";
  EXPECT_EQ(overview.shares[0].view.id, "s1");
  EXPECT_FALSE(overview.shares[0].outdated) << "the overview reads no meeting";
  EXPECT_EQ(bodies(list_path).back(), (J{{"p_meeting", nullptr}}));
}

TEST_F(ShareLinks, ARefusedSessionEndsHereAndTellsThePages) {
  sign_in();
  const int before = changes;
  stub.answer(list_path, CloudAnswer(401, "{}"));
  EXPECT_EQ(outcome_of(sharing::share_overview(services())), "cloud.session_expired: unauthorized");
  EXPECT_EQ(status().phase, "signed_out");
  EXPECT_GT(changes, before);
}

TEST_F(ShareLinks, StopOneStopAllAndStopAMeeting) {
  sign_in();
  const auto path = note("planning.md");
  const std::string id = client(path);
  ASSERT_TRUE(sharing::store_held(id, {token_a, "s1"}));
  ASSERT_TRUE(sharing::store_held("c2", {token_b, "s2"}));

  // The service cannot be reached: the link may still work, and its token stays.
  {
    const test_support::ScopedEnv offline("PELLUM_CLOUD_URL", unreachable_url);
    EXPECT_EQ(outcome_of(sharing::stop_link(services(), "s1")).substr(0, 24), "cloud.share_stop_failed:");
  }
  EXPECT_TRUE(sharing::read_held(id));
  stub.answer(stop_path, refusal("share.not_active"));
  EXPECT_EQ(outcome_of(sharing::stop_link(services(), "s1")), "cloud.share_gone: Gone");

  stub.answer(stop_path, CloudAnswer::json(view("s1", id, "stopped")));
  stub.answer(list_path, listed({view("s2", "c2")}));
  const auto after_one = sharing::stop_link(services(), "s1");
  ASSERT_TRUE(after_one) << outcome_of(after_one);
  EXPECT_EQ(bodies(stop_path).back(), (J{{"p_share", "s1"}, {"p_reason", "owner"}}));
  EXPECT_FALSE(sharing::read_held(id));
  EXPECT_TRUE(sharing::read_held("c2"));
  ASSERT_EQ(after_one->shares.size(), 1u);

  // Stop all deletes the tokens of the links that were live.
  ASSERT_TRUE(sharing::store_held("c3", {token_a, "s3"}));
  stub.answer(list_path, listed({view("s2", "c2"), view("s3", "c3", "expired")}));
  stub.answer(stop_all_path, CloudAnswer::json({{"stopped", 1}}));
  stub.answer(list_path, listed({}));
  const auto after_all = sharing::stop_all_links(services());
  ASSERT_TRUE(after_all) << outcome_of(after_all);
  EXPECT_TRUE(after_all->shares.empty());
  EXPECT_FALSE(sharing::read_held("c2"));
  EXPECT_TRUE(sharing::read_held("c3"));
  // With no live link the service is still asked to stop them all.
  stub.answer(list_path, listed({}));
  stub.answer(stop_all_path, CloudAnswer::json({{"stopped", 0}}));
  stub.answer(list_path, listed({}));
  EXPECT_TRUE(sharing::stop_all_links(services()));
  EXPECT_EQ(stub.requests_to(stop_all_path).size(), 2u);

  // A meeting's own link.
  stub.answer(list_path, listed({view("s4", id, "expired")}));
  EXPECT_EQ(outcome_of(sharing::stop_meeting_share(services(), path)), "cloud.share_gone: no active link");
  ASSERT_TRUE(sharing::store_held(id, {token_b, "s5"}));
  stub.answer(list_path, listed({view("s4", id, "expired"), view("s5", id)}));
  stub.answer(stop_path, CloudAnswer::json(view("s5", id, "stopped")));
  stub.answer(list_path, listed({view("s5", id, "stopped")}));
  const auto state = sharing::stop_meeting_share(services(), path);
  ASSERT_TRUE(state) << outcome_of(state);
  EXPECT_EQ(bodies(stop_path).back(), (J{{"p_share", "s5"}, {"p_reason", "owner"}}));
  EXPECT_FALSE(sharing::read_held(id));
  EXPECT_EQ(state->share->view.status, cs::ShareStatus::Stopped);
}

TEST_F(ShareLinks, AnUpdatePublishesToTheLiveLinkOnly) {
  sign_in();
  const auto path = note("planning.md");
  const std::string id = client(path);
  stub.answer(list_path, listed({view("s0", id, "stopped")}));
  EXPECT_EQ(outcome_of(sharing::update_share(services(), path, summary_only, std::nullopt)),
            "cloud.share_gone: no active link");

  ASSERT_TRUE(sharing::store_held(id, {token_a, "s1"}));
  stub.answer(list_path, listed({view("s1", id)}));
  stub.answer(update_path, CloudAnswer::json(view("s1", id)));
  stub.answer(list_path, listed({view("s1", id)}));
  ASSERT_TRUE(sharing::update_share(services(), path, summary_only, "Ada"));
  const auto sent = bodies(update_path);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["p_share"], "s1");
  EXPECT_EQ(sent[0]["p_owner_name"], "Ada");
  EXPECT_EQ(sharing::read_held(id), (Held{token_a, "s1"})) << "the link keeps its token";
}

// One pass over every row of the ledger's table, then the passes that ask nothing.
TEST_F(ShareLinks, ReconciliationStopsWhatLeftOrWentPrivateAndDropsWhatIsGone) {
  sign_in();
  note("a.md");
  note("b.md", "type: meeting\nsensitivity: restricted\n");
  note("d.md");
  // c1 shareable and live; c2 turned restricted, live; c3's file moved away, live; c4
  // has no live link; c5 removed with a live link; c6 removed, its link expired; c7
  // removed, its stop fails.
  write_ledger(R"({"c1":{"key":"a.md"},"c2":{"key":"b.md"},"c3":{"key":"gone.md"},"c4":{"key":"d.md"},)"
               R"("c5":{"key":"e.md","removed":true},"c6":{"key":"f.md","removed":true},)"
               R"("c7":{"key":"g.md","removed":true}})");
  for (const char* id : {"c1", "c2", "c5", "c7"}) ASSERT_TRUE(sharing::store_held(id, {token_a, "s"}));
  // The service lists in its own order; the pass stops in client id order.
  stub.answer(list_path, listed({view("s7", "c7"), view("s5", "c5"), view("s1", "c1"), view("s2", "c2"),
                                 view("s3", "c3"), view("s6", "c6", "expired")}));
  stub.answer(stop_path, CloudAnswer::json(view("s2", "c2", "stopped")));
  stub.answer(stop_path, CloudAnswer::json(view("s5", "c5", "stopped")));
  stub.answer(stop_path, CloudAnswer(500, "{}"));

  EXPECT_EQ(outcome_of(sharing::reconcile_pass(services())), "ok");
  EXPECT_EQ(bodies(stop_path), (std::vector<J>{{{"p_share", "s2"}, {"p_reason", "private"}},
                                                  {{"p_share", "s5"}, {"p_reason", "deleted"}},
                                                  {{"p_share", "s7"}, {"p_reason", "deleted"}}}));
  EXPECT_EQ(ledger(), (sharing::Ledger{{"c1", {"a.md", false}},
                                       {"c2", {"b.md", false}},
                                       {"c3", {"gone.md", false}},
                                       {"c4", {"d.md", false}},
                                       {"c7", {"g.md", true}}}));
  EXPECT_TRUE(sharing::read_held("c1"));
  EXPECT_FALSE(sharing::read_held("c2"));
  EXPECT_FALSE(sharing::read_held("c5"));
  EXPECT_TRUE(sharing::read_held("c7")) << "a failed stop changes nothing";

  // Later passes find c2's link gone and leave its member alone.
  stub.answer(list_path, listed({view("s2", "c2", "stopped")}));
  EXPECT_EQ(sharing::reconcile_pass(services()).value(), 0u);
  EXPECT_TRUE(ledger().contains("c2"));
  EXPECT_FALSE(ledger().contains("c7")) << "no live link left: dropped";

  // Signed out or an empty ledger: nothing is asked.
  stub.clear_requests();
  write_ledger(R"({"c8":{"key":"h.md","removed":true}})");
  (void)keys::clear_item(desktop_accounts::cloud_account::session_service,
                         desktop_accounts::cloud_account::session_account);
  (void)status(true);
  EXPECT_EQ(sharing::reconcile_pass(services()).value(), 0u);
  EXPECT_TRUE(ledger().contains("c8"));
  sign_in();
  write_ledger("{}");
  EXPECT_EQ(sharing::reconcile_pass(services()).value(), 0u);
  EXPECT_TRUE(stub.requests().empty());

  // A listing that fails is the pass's result.
  write_ledger(R"({"c8":{"key":"h.md","removed":true}})");
  stub.answer(list_path, CloudAnswer(500, "{}"));
  EXPECT_EQ(outcome_of(sharing::reconcile_pass(services())), "cloud.share_failed: status 500");
  EXPECT_TRUE(ledger().contains("c8"));
  // The background pass has no one to tell: a refused session stays for a command to end.
  stub.answer(list_path, CloudAnswer(401, "{}"));
  EXPECT_EQ(outcome_of(sharing::reconcile_pass(services())), "cloud.session_expired: unauthorized");
  EXPECT_EQ(status().phase, "signed_in");
}

// The deletion marks of a damaged ledger are lost: the pass then stops this computer's
// links whose meeting is no longer in the folder, once.
TEST_F(ShareLinks, AfterADamagedLedgerThePassStopsTheLinksOfMeetingsThatAreGone) {
  sign_in();
  const auto kept = note("kept.md");
  const std::string here = client(kept);
  ASSERT_TRUE(sharing::store_held(here, {token_a, "s1"}));
  ASSERT_TRUE(sharing::store_held("c-gone", {token_b, "s2"}));
  write_ledger("{garbage");
  stub.answer(list_path, listed({view("s1", here), view("s2", "c-gone"), view("s3", "c-elsewhere")}));
  stub.answer(stop_path, CloudAnswer::json(view("s2", "c-gone", "stopped")));
  EXPECT_EQ(sharing::reconcile_pass(services()).value(), 1u);
  EXPECT_EQ(bodies(stop_path), (std::vector<J>{{{"p_share", "s2"}, {"p_reason", "deleted"}}}));
  EXPECT_TRUE(sharing::read_held(here));
  EXPECT_FALSE(sharing::read_held("c-gone"));
  EXPECT_FALSE(fs::exists(sharing::sweep_marker_path(sharing::ledger_path())));
}

TEST_F(ShareLinks, TheSyncThreadReconcilesInEveryCycleWithASession) {
  sign_in();  // sync stays off
  write_ledger(R"({"c1":{"key":"a.md","removed":true}})");
  ASSERT_TRUE(sharing::store_held("c1", {token_a, "s1"}));
  stub.answer(list_path, listed({view("s1", "c1")}));
  stub.answer(stop_path, CloudAnswer::json(view("s1", "c1", "stopped")));
  int waits = 0;
  cloud_account::sync_thread(services(), [&](std::chrono::seconds) { return ++waits == 1; });
  EXPECT_EQ(bodies(stop_path), (std::vector<J>{{{"p_share", "s1"}, {"p_reason", "deleted"}}}));
  EXPECT_TRUE(ledger().empty());
}

TEST_F(ShareLinks, NoKeyMarksNothingAndAKeyIsTheNotesPlaceInTheFolder) {
  write_ledger(R"({"c1":{"key":"a.md"}})");
  const std::string before = test_support::read_text(sharing::ledger_path());
  sharing::mark_shares_removed(std::nullopt);
  EXPECT_EQ(test_support::read_text(sharing::ledger_path()), before);
  EXPECT_EQ(sharing::meeting_share_key(*desktop_state::Settings::program(), note("a.md")), "a.md");
  EXPECT_EQ(sharing::meeting_share_key(*desktop_state::Settings::program(), dir.path() / "elsewhere.md"), std::nullopt);
}

TEST_F(ShareLinks, TheRowsReadTheirArguments) {
  const auto path = note("planning.md");
  dd::Rows rows;
  sharing::bind_share_rows(rows, services());
  std::string names;
  for (const auto& entry : dd::command_table())
    names += (names.empty() ? "\"" : ",\"") + std::string(entry.name) + "\"";
  const auto grants = *dd::Grants::parse(R"({"main":{"pages":["pellum.html"],"commands":[)" + names + "]}}");
  const dd::Managed managed;
  const auto call = [&](const std::string& name, nlohmann::json payload) {
    desktop_test_support::FakeInvoke invoke(rows, grants, managed);
    return invoke.answer(name, dd::Payload(std::move(payload)));
  };
  const J include = {{"summary", true},      {"decisions", false},  {"action_items", false}, {"notes", false},
                        {"participants", false}, {"transcript", false}, {"later", true}};

  const auto preview = call("cmd_share_preview", {{"meetingPath", path.string()}, {"include", include}});
  ASSERT_TRUE(preview.ok) << preview.json;
  EXPECT_EQ(J::parse(preview.json)["title"], "Planning") << "an unknown part is ignored";

  // The share panel sends the chosen parts by name.
  const auto named = call("cmd_share_preview", {{"meetingPath", path.string()}, {"include", J::array({"summary"})}});
  ASSERT_TRUE(named.ok) << named.json;
  EXPECT_EQ(J::parse(named.json)["summary"], J::parse(preview.json)["summary"]);
  EXPECT_FALSE(
      call("cmd_share_preview", {{"meetingPath", path.string()}, {"include", J::array({"summary", "audio"})}}).ok);

  J without = include;
  without.erase("transcript");
  EXPECT_FALSE(call("cmd_share_preview", {{"meetingPath", path.string()}, {"include", without}}).ok);
  for (const J& days : {J(-1), J(1.5), J(4294967296)})
    EXPECT_FALSE(
        call("cmd_share_create", {{"meetingPath", path.string()}, {"include", include}, {"expiresDays", days}}).ok)
        << days;
  const auto signed_out =
      call("cmd_share_create", {{"meetingPath", path.string()}, {"include", include}, {"expiresDays", nullptr}});
  ASSERT_FALSE(signed_out.ok);
  EXPECT_NE(signed_out.json.find("cloud.session_expired"), std::string::npos) << signed_out.json;
  const auto list = call("cmd_share_list", J::object());
  ASSERT_TRUE(list.ok);
  EXPECT_EQ(J::parse(list.json), (J{{"available", true}, {"signed_in", false}, {"shares", J::array()}}));
}

}  // namespace
}  // namespace orvane::desktop_sharing::cloud_test
