// The sharing replies' golden texts: every key written, `share` and `suggested_name`
// null rather than left out, the two Include objects in full.
#include "orvane/desktop_sharing/sharing_replies.hpp"

#include <gtest/gtest.h>

#include "orvane/base/json/nlohmann.hpp"

namespace orvane::desktop_sharing::sharing {
namespace {

ShareLinkRecord link() {
  ShareLinkRecord r;
  r.view.id = "s1";
  r.view.meeting_client_id = "c1";
  r.view.status = cloud::cloud_share::ShareStatus::Stopped;
  r.view.include.summary = true;
  r.view.content_hash = "h";
  r.view.revision = 2;
  r.view.created_at = "2026-01-01T00:00:00Z";
  r.view.updated_at = "2026-01-02T00:00:00Z";
  r.view.opens = 3;
  r.url = "https://example.test/s/s1";
  return r;
}

constexpr std::string_view link_text =
    R"({"id":"s1","meeting_client_id":"c1","status":"stopped","stop_reason":null,"title":null,)"
    R"("include":{"summary":true,"decisions":false,"action_items":false,"notes":false,"participants":false,)"
    R"("transcript":false},"owner_name":null,"content_hash":"h","revision":2,"created_at":"2026-01-01T00:00:00Z",)"
    R"("updated_at":"2026-01-02T00:00:00Z","expires_at":null,"stopped_at":null,"opens":3,"first_opened_at":null,)"
    R"("url":"https://example.test/s/s1","outdated":false})";

TEST(SharingReplies, GoldenTexts) {
  EXPECT_EQ(json::dump(json::write(ShareListResponse{true, false, {}})),
            R"({"available":true,"signed_in":false,"shares":[]})");
  EXPECT_EQ(json::dump(json::write(ShareListResponse{true, true, {link()}})),
            R"({"available":true,"signed_in":true,"shares":[)" + std::string(link_text) + "]}");

  ShareStateResponse state;
  state.available = true;
  state.eligibility = ShareEligibility::OutOfCloud;
  state.has.transcript = true;
  const std::string no_parts =
      R"({"summary":false,"decisions":false,"action_items":false,"notes":false,"participants":false,"transcript":false})";
  const std::string only_transcript =
      R"({"summary":false,"decisions":false,"action_items":false,"notes":false,"participants":false,"transcript":true})";
  EXPECT_EQ(json::dump(json::write(state)),
            R"({"available":true,"signed_in":false,"eligibility":"out_of_cloud","suggested_name":null,"include":)" +
                no_parts + R"(,"has":)" + only_transcript + R"(,"share":null})");
  state.eligibility = ShareEligibility::NotMeeting;
  state.suggested_name = "Ana";
  state.share = link();
  const std::string text = json::dump(json::write(state));
  EXPECT_NE(text.find(R"("eligibility":"not_meeting","suggested_name":"Ana")"), std::string::npos);
  EXPECT_NE(text.find(R"("share":)" + std::string(link_text) + "}"), std::string::npos);

  // The link record reads back as written.
  EXPECT_EQ(json::read<ShareLinkRecord>(link_text).value(), link());
}

}  // namespace
}  // namespace orvane::desktop_sharing::sharing
