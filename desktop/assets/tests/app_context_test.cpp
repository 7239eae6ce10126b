// The application context: the grants of the shell's own operations in every window,
// the opener's pattern, the policy it serves and the fixed parts the shell reads.
#include "orvane/desktop_assets/app_context.hpp"

#include <gtest/gtest.h>

#include "embed_fixture.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/desktop_assets/serve.hpp"

namespace orvane::desktop_assets {
namespace {

std::vector<std::string> window_labels() {
  const auto grants = nlohmann::json::parse(fixture::read_bytes(PELLUM_SOURCE_DIR "/desktop/window-grants.json"));
  std::vector<std::string> labels;
  for (const auto& [label, _] : grants.items()) labels.push_back(label);
  return labels;
}

TEST(AppContext, GrantsTheShellOperationsInEveryWindowAndNothingElse) {
  const AppContext ctx = build_app_context();
  const std::vector<std::string> labels = window_labels();
  ASSERT_FALSE(labels.empty());
  for (const std::string& label : labels) {
    SCOPED_TRACE(label);
    for (const char* op : {"window:list", "window:start-dragging", "window:close", "event:emit-to", "opener:open",
                           "dialog:message", "updater:check", "notification:notify", "app:version"})
      EXPECT_TRUE(is_granted(ctx.grants, op, label)) << op;
    for (const char* op : {"window:set-size", "window:set-position", "window:hide", "window:set-always-on-top",
                           "global-shortcut:unregister-all", "window-state:save-window-state", "window:List", ""})
      EXPECT_FALSE(is_granted(ctx.grants, op, label)) << op;
  }
  for (const Grant& g : ctx.grants.grants) EXPECT_EQ(g.window_pattern, "*") << g.operation;
}

TEST(AppContext, AGrantForOneLabelHoldsOnlyThere) {
  const CapabilityGrants grants{"application", {{"window:close", "main"}}};
  EXPECT_TRUE(is_granted(grants, "window:close", "main"));
  EXPECT_FALSE(is_granted(grants, "window:close", "menubar"));
  EXPECT_FALSE(is_granted(grants, "window:close", "ma*"));
}

TEST(AppContext, TheOpenerTakesWebMailAndPhoneAddressesOnly) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://pellum.app/help", true},
      {"http://example.com", true},
      {"mailto:someone@example.com", true},
      {"tel:5551234", true},
      {"https://ab", true},
      {"https://a", false},  // one word character and nothing after it
      {"https://", false},
      {"https:///etc/passwd", false},
      {"mailto:", false},
      {"tel:+15551234", false},
      {"https://\u00fcber.example", true},
      {"https://\u00a0x", false},  // a no-break space is no word character
      {"https://\xff\xfe", false},
      {"https://a\nb", false},
      {"HTTPS://EXAMPLE.COM", false},
      {" https://example.com", false},
      {"/home/someone/notes/meeting.md", false},
      {"file:///home/someone/notes/meeting.md", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com/file", false},
      {"ssh://example.com", false},
      {"", false},
  };
  for (const auto& [target, allowed] : cases) EXPECT_EQ(open_target_allowed(target), allowed) << target;
}

TEST(AppContext, ServesThePolicyOverTheEmbeddedDigests) {
  const AppContext ctx = build_app_context();
  const AssetTable& table = AssetTable::embedded();
  EXPECT_EQ(ctx.settings.content_security_policy, content_security_policy(table.script_digests()));
  EXPECT_EQ(ctx.script_digests.size(), table.script_digests().size());
  for (std::string_view d : table.script_digests())
    EXPECT_NE(ctx.settings.content_security_policy.find(d), std::string::npos) << d;
  EXPECT_EQ(ctx.assets, &table);
}

TEST(AppContext, CarriesTheFixedSettingsAndTheDefaultIcon) {
  const AppContext ctx = build_app_context();
  EXPECT_EQ(ctx.settings.identifier, "com.pellum.desktop");
  EXPECT_EQ(build_app_context(AssetTable::embedded(), Flavour::development).settings.identifier,
            "com.pellum.desktop.dev");
  EXPECT_EQ(ctx.settings.version, PELLUM_TEST_VERSION) << "the build's one version";
  EXPECT_EQ(ctx.package.version, parse_semver(PELLUM_TEST_VERSION));
  EXPECT_EQ(ctx.package.package_name, "orvane-app");
  EXPECT_EQ(plugin_settings_json(ctx.settings), R"({"shell":{"open":true},"updater":{"endpoints":[],"pubkey":""}})");
  EXPECT_EQ(ctx.global_scripts.front(), "core");
  EXPECT_EQ(ctx.global_scripts.size(), 8u);
  ASSERT_EQ(ctx.default_icon.width, 1024u);
  ASSERT_EQ(ctx.default_icon.height, 1024u);
  ASSERT_EQ(ctx.default_icon.rgba.size(), 4194304u);
  // The icon's corner is transparent and its middle is not.
  EXPECT_EQ(ctx.default_icon.rgba[3], '\0');
  EXPECT_EQ(static_cast<unsigned char>(ctx.default_icon.rgba[(512 * 1024 + 700) * 4 + 3]), 255);
}

TEST(AppContext, ReadsSemanticVersionsStrictly) {
  EXPECT_EQ(parse_semver("1.22.333-rc.1+build.5"), (SemVer{1, 22, 333, "rc.1", "build.5"}));
  for (const char* bad :
       {"0.4", "v0.4.6", "01.2.3", "1.2.3-", "1.2.3+", "1.2.3-a..b", "1.2.3 ", "1.2.x", "1.0.0-01", "1.0.0-rc.00"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
  for (const char* good : {"1.0.0-0", "1.0.0-0a.1", "1.0.0-rc.10", "1.0.0+001"})
    EXPECT_TRUE(parse_semver(good)) << good;
}

TEST(AppContext, OrdersSemanticVersions) {
  // Each below the next.
  const char* ascending[] = {"0.9.9",         "1.0.0-alpha",    "1.0.0-alpha.1", "1.0.0-alpha.beta",
                             "1.0.0-beta.2",  "1.0.0-beta.11",  "1.0.0-rc.1",    "1.0.0",
                             "1.0.0+build.1", "1.0.0+build.2", "1.0.1",         "1.10.0",
                             "2.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    const auto a = parse_semver(ascending[i]), b = parse_semver(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i];
    EXPECT_TRUE(semver_order(*a, *b) < 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_TRUE(semver_order(*b, *a) > 0) << ascending[i + 1] << " > " << ascending[i];
  }
  EXPECT_TRUE(semver_order(*parse_semver("1.2.3-rc.1"), *parse_semver("1.2.3-rc.1")) == 0);
}

}  // namespace
}  // namespace orvane::desktop_assets
