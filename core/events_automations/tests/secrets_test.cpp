#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "orvane/events_automations/secrets.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::events_automations {
namespace {

using test_support::mode_of;
using test_support::read_text;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::write_text;
namespace fs = std::filesystem;

config::WebhookConfig hook(std::string id, std::optional<std::string> env = std::nullopt) {
  config::WebhookConfig w;
  w.id = std::move(id);
  w.name = "Ops feed";
  w.url = "https://example.com/hook";
  w.secret_env = std::move(env);
  return w;
}

TEST(WebhookIds, AllowedAndRefused) {
  struct Case {
    std::string id;
    bool valid;
  };
  const Case cases[] = {
      {"a", true},           {"wh_0a1b2c3d", true},      {"Mix-ed_09", true}, {std::string(64, 'x'), true},
      {"", false},           {std::string(65, 'x'), false}, {"a.b", false},   {"a/b", false},
      {"caf\xc3\xa9", false}, {"..", false},
  };
  const fs::path dir = "/nowhere";
  for (const auto& c : cases) {
    auto path = secret_path(dir, c.id);
    EXPECT_EQ(path.has_value(), c.valid) << c.id;
    if (c.valid) EXPECT_EQ(*path, dir / (c.id + ".secret"));
    else EXPECT_EQ(path.error().text(), "invalid webhook id " + c.id);
  }
  auto made = new_webhook_id({});
  ASSERT_TRUE(made);
  EXPECT_EQ(made->size(), 11u);
  EXPECT_TRUE(made->starts_with("wh_"));
  EXPECT_TRUE(valid_webhook_id(*made));
}

TEST(WebhookIds, NewIdAvoidsConfiguredOnes) {
  std::vector<config::WebhookConfig> hooks;
  for (int i = 0; i < 50; ++i) hooks.push_back(hook(*new_webhook_id(hooks)));
  for (std::size_t i = 0; i < hooks.size(); ++i)
    for (std::size_t j = i + 1; j < hooks.size(); ++j) EXPECT_NE(hooks[i].id, hooks[j].id);
}

class Secrets : public ::testing::Test {
 protected:
  TempDir home;
  fs::path dir = home.path() / "data" / "automations";
};

TEST_F(Secrets, EnsureTwiceGivesOnePrivateSecret) {
  auto first = ensure_secret(dir, "wh_1");
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->size(), 68u);
  EXPECT_TRUE(first->starts_with("pwk_"));
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef", 4), std::string::npos);
  EXPECT_EQ(ensure_secret(dir, "wh_1"), first);
  EXPECT_EQ(mode_of(dir) & 0777, 0700u);
  EXPECT_EQ(mode_of(dir / "wh_1.secret") & 0777, 0600u);
  EXPECT_EQ(read_text(dir / "wh_1.secret"), *first);
  EXPECT_EQ(secret_for(dir, hook("wh_1")), first);
  // Nothing but the secret is left behind: no staging file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(Secrets, ExistingSecretIsTrimmedAndKeptBlankOneReplaced) {
  ASSERT_TRUE(ensure_private_dir(dir));
  write_text(dir / "a.secret", "pwk_kept\n");
  EXPECT_EQ(ensure_secret(dir, "a"), "pwk_kept");
  EXPECT_EQ(read_text(dir / "a.secret"), "pwk_kept\n");
  write_text(dir / "b.secret", " \n\t");
  EXPECT_FALSE(secret_for(dir, hook("b")));
  auto fresh = ensure_secret(dir, "b");
  ASSERT_TRUE(fresh) << fresh.error().text();
  EXPECT_EQ(fresh->size(), 68u);
  EXPECT_EQ(read_text(dir / "b.secret"), *fresh);
}

TEST_F(Secrets, ASecretAnotherWriterPublishedFirstIsKept) {
  // Both writers read no name; the other one's rename lands first.
  SecretSeam::ScopedHook hook([&](std::string_view point) {
    if (point == "secret.before_publish") write_text(dir / "wh_3.secret", "pwk_theirs\n");
  });
  EXPECT_EQ(ensure_secret(dir, "wh_3"), "pwk_theirs");
  EXPECT_EQ(read_text(dir / "wh_3.secret"), "pwk_theirs\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);  // no sibling left
}

TEST_F(Secrets, LinkAtTheSecretsNameIsLeftAlone) {
  ASSERT_TRUE(ensure_private_dir(dir));
  const fs::path target = home.path() / "elsewhere";
  write_text(target, "");
  fs::create_symlink(target, dir / "wh_2.secret");
  auto made = ensure_secret(dir, "wh_2");
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().text().starts_with("cannot write " + (dir / "wh_2.secret").string() + ": ")) << made.error().text();
  EXPECT_TRUE(fs::is_symlink(dir / "wh_2.secret"));
  EXPECT_EQ(read_text(target), "");
  // A link to a file holding text is not a secret either.
  write_text(target, "pwk_planted");
  EXPECT_EQ(secret_for(dir, hook("wh_2")).error().text(), "webhook Ops feed has no signing secret; remove and add it again");
}

TEST_F(Secrets, OversizedFileIsNoSecret) {
  ASSERT_TRUE(ensure_private_dir(dir));
  write_text(dir / "big.secret", std::string(secret_read_cap + 1, 'a'));
  EXPECT_FALSE(secret_for(dir, hook("big")));
  EXPECT_FALSE(ensure_secret(dir, "big"));
  EXPECT_EQ(fs::file_size(dir / "big.secret"), secret_read_cap + 1);
}

TEST_F(Secrets, EnvironmentSecretUntrimmedAndFileIgnored) {
  ASSERT_TRUE(ensure_secret(dir, "e"));
  {
    ScopedEnv env("PELLUM_TEST_HOOK_SECRET", "  spaced secret  ");
    EXPECT_EQ(secret_for(dir, hook("e", "PELLUM_TEST_HOOK_SECRET")), "  spaced secret  ");
  }
  for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnv env("PELLUM_TEST_HOOK_SECRET", value);
    EXPECT_EQ(secret_for(dir, hook("e", "PELLUM_TEST_HOOK_SECRET")).error().text(),
              "environment variable PELLUM_TEST_HOOK_SECRET is not set");
  }
  // An empty variable name means the file.
  EXPECT_TRUE(secret_for(dir, hook("e", "")));
}

TEST_F(Secrets, MissingSecretAndInvalidIds) {
  EXPECT_EQ(secret_for(dir, hook("none")).error().text(), "webhook Ops feed has no signing secret; remove and add it again");
  EXPECT_EQ(secret_for(dir, hook("a/b")).error().text(), "invalid webhook id a/b");
  EXPECT_EQ(ensure_secret(dir, "../x").error().text(), "invalid webhook id ../x");
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(Secrets, RemoveDeletesOnlyTheSecret) {
  ASSERT_TRUE(ensure_secret(dir, "r"));
  remove_secret(dir, "r");
  EXPECT_FALSE(fs::exists(dir / "r.secret"));
  remove_secret(dir, "r");    // missing: nothing happens
  remove_secret(dir, "a/b");  // invalid: nothing happens
}

TEST_F(Secrets, PrivateDirNarrowsAndRefusesALink) {
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read);
  ASSERT_TRUE(ensure_private_dir(dir));
  EXPECT_EQ(mode_of(dir) & 0777, 0700u);

  const fs::path wide = home.path() / "wide";
  fs::create_directories(wide);
  fs::permissions(wide, fs::perms::all);
  const fs::path link = home.path() / "linked";
  fs::create_directory_symlink(wide, link);
  auto r = ensure_private_dir(link);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("cannot create " + link.string() + ": ")) << r.error().text();
  EXPECT_EQ(mode_of(wide) & 0777, 0777u);

  write_text(home.path() / "file", "");
  EXPECT_TRUE(ensure_private_dir(home.path() / "file" / "sub").error().text().starts_with("cannot create "));
}

}  // namespace
}  // namespace orvane::events_automations
