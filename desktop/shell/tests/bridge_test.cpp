// The bridge's rules without a display: policy, page keys, messages, sender checks,
// the shell's own operations, what may be opened, and the web views' reload limit.
#include "bridge.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "operations.hpp"
#include "orvane/base/json/reader.hpp"
#include "orvane/desktop_shell/webviews.hpp"
#include "orvane/desktop_state/shell.hpp"
#include "orvane/test_support/env.hpp"
#include "web_storage.hpp"

namespace orvane::desktop_shell {

using desktop_state::MonitorArea;

namespace {

namespace dd = desktop_dispatch;

std::string fixture_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(Bridge, PageKeys) {
  struct Case {
    std::string_view uri;
    std::optional<std::string> key;
  };
  const Case cases[] = {
      {"pellum-ui://app/index.html", "index.html"},
      {"pellum-ui://app/palette/index.html?q=1#top", "palette/index.html"},
      {"pellum-ui://app/", std::nullopt},
      {"pellum-ui://app/../secret", std::nullopt},
      {"pellum-ui://app/a/./b.html", std::nullopt},
      {"pellum-ui://app/a//b.html", std::nullopt},
      {"pellum-ui://app/%2e%2e/x", std::nullopt},
      {"pellum-ui://other/index.html", std::nullopt},
      {"http://127.0.0.1/index.html", std::nullopt},
      {"about:blank", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(page_key(c.uri), c.key) << c.uri;
}

TEST(Bridge, EventNames) {
  for (std::string_view ok : {"call:detected", "orvane://show-settings", "pty:data:7", "update-ready", "a_b"})
    EXPECT_TRUE(valid_event_name(ok)) << ok;
  for (std::string_view bad : {"", "a b", "x');alert(1)//", "é", "a.b"}) EXPECT_FALSE(valid_event_name(bad)) << bad;
}

TEST(Bridge, Messages) {
  auto invoke = parse_message(R"({"key":"k","kind":"invoke","name":"cmd_x","payload":{"a":1}})");
  ASSERT_TRUE(invoke);
  EXPECT_EQ(invoke->kind, MessageKind::invoke);
  EXPECT_EQ(std::get<nlohmann::json>(invoke->payload), nlohmann::json({{"a", 1}}));
  auto bytes = parse_message(R"({"key":"k","kind":"invoke","name":"cmd_x","bytes":[0,255]})");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::get<dd::Bytes>(bytes->payload).data, (std::vector<std::uint8_t>{0, 255}));
  auto emit = parse_message(R"({"key":"k","kind":"emit","name":"uizoom:changed","target":"main","payload":null})");
  ASSERT_TRUE(emit);
  EXPECT_EQ(emit->target, "main");

  for (std::string_view bad :
       {"not json", "[]", R"({"kind":"invoke","name":"cmd_x"})", R"({"key":"k","kind":"launch","name":"x"})",
        R"({"key":"k","kind":"invoke","name":"cmd_x","bytes":[256]})",
        R"({"key":"k","kind":"emit","name":"e","target":5})"})
    EXPECT_FALSE(parse_message(bad)) << bad;
}

// The head is read before the payload is built: the reader stands at the payload in the
// message's own text, so a repeated key keeps its last value and a payload's failure
// names its place in the whole message; what the head pass only scans is refused for
// its depth as a full read refuses it.
TEST(Bridge, MessageHeadComesBeforeThePayload) {
  const std::string text = R"({"payload":1,"key":"k","kind":"emit",)" "\n" R"("name":"e","payload":{"a":[1,2]}})";
  auto head = dd::read_head(text);
  ASSERT_TRUE(head) << head.error().text();
  EXPECT_EQ(head->key, "k");
  EXPECT_EQ(head->kind, MessageKind::emit);
  ASSERT_TRUE(head->payload);
  auto body = dd::read_body(std::move(*head));
  ASSERT_TRUE(body) << body.error().text();
  EXPECT_EQ(std::get<nlohmann::json>(body->payload), nlohmann::json::parse(R"({"a":[1,2]})"));

  struct Case {
    std::string text;
    std::string failure;
  };
  const Case cases[] = {
      {R"({"key":"k","kind":"invoke","name":"cmd_x",)" "\n" R"("payload":{"a":tru}})",
       "the message is not JSON: expected ident at line 2 column 19"},
      {R"({"key":"k","kind":"invoke","name":"cmd_x","other":)" + std::string(200, '[') + std::string(200, ']') + "}",
       "the message is not JSON: recursion limit exceeded at line 1 column 177"},
      {R"({"key":"k","kind":"invoke","name":"cmd_x"} x)", "the message is not JSON: trailing characters at line 1 column 44"},
      {R"({"key":"k","kind":"invoke","name":"cmd_x","bytes":[1,2,"3"]})", "a byte is out of range"},
      {R"({"key":"k","kind":"invoke","name":"cmd_x","bytes":{}})", "the bytes are not a list"},
      {R"({"key":1,"kind":"invoke","name":"cmd_x"})", "the message lacks its key, kind or name"},
  };
  for (const auto& c : cases) {
    const auto m = parse_message(c.text);
    ASSERT_FALSE(m) << c.text;
    EXPECT_EQ(m.error().text(), c.failure) << c.text;
  }
}

// What a page names reaches the log and its answer escaped and short: a line break in
// it cannot start a line of its own.
TEST(Bridge, PageSuppliedTextsAreEscaped) {
  EXPECT_EQ(dd::page_supplied("cmd_x"), R"("cmd_x")");
  EXPECT_EQ(dd::page_supplied("x\ny\x1b[2J"), R"("x\ny\u{1b}[2J")");
  EXPECT_EQ(dd::page_supplied(std::string(79, 'a') + "é" + "tail"), '"' + std::string(79, 'a') + "\"…");
  const auto kind = parse_message(R"({"key":"k","kind":"x\nwindow main opened","name":"cmd_x"})");
  ASSERT_FALSE(kind);
  EXPECT_EQ(kind.error().text(), R"(unknown message kind "x\nwindow main opened")");
}

// A page's message nests as deep as the strict reader allows (the message object is the
// first level) and no deeper; 100,000 levels are refused with an error, not a crash.
TEST(Bridge, MessagesNestNoDeeperThanTheReadersLimit) {
  const auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  const auto objects = [](std::size_t levels) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += R"({"a":)";
    return text + "1" + std::string(levels, '}');
  };
  struct Case {
    std::string text;
    bool ok;
  };
  const std::size_t limit = json::Reader::depth_limit;
  const Case cases[] = {
      {R"({"key":"k","kind":"invoke","name":"cmd_x","payload":)" + nested(limit - 1) + "}", true},
      {R"({"key":"k","kind":"invoke","name":"cmd_x","payload":)" + nested(limit) + "}", false},
      {R"({"key":"k","kind":"invoke","name":"cmd_x","payload":)" + nested(100'000) + "}", false},
      {R"({"key":"k","kind":"emit","name":"e","payload":)" + objects(100'000) + "}", false},
      {nested(100'000), false},
  };
  for (const auto& c : cases) {
    const auto m = parse_message(c.text);
    EXPECT_EQ(m.has_value(), c.ok) << c.text.size();
    if (!c.ok) {
      EXPECT_NE(m.error().text().find("recursion limit exceeded"), std::string::npos) << m.error().text();
    }
  }
}

TEST(Bridge, SenderChecks) {
  const auto grants = dd::Grants::parse(R"({"main":{"pages":["index.html"],"commands":[],"events":[]},
      "note":{"pages":["note.html"],"commands":[],"events":[]}})");
  ASSERT_TRUE(grants) << grants.error().text();
  const std::string key = random_key();
  ASSERT_EQ(key.size(), 32u);
  EXPECT_NE(key, random_key());
  struct Case {
    std::string_view label, uri;
    std::string message_key;
    bool ok;
  };
  const Case cases[] = {
      {"main", "pellum-ui://app/index.html", key, true},
      {"main", "pellum-ui://app/index.html?x", key, true},
      {"main", "pellum-ui://app/note.html", key, false},  // another window's page
      {"main", "http://127.0.0.1/index.html", key, false},
      {"main", "pellum-ui://app/index.html", std::string(32, '0'), false},
      {"main", "pellum-ui://app/index.html", key.substr(0, 31), false},
      {"main", "pellum-ui://app/index.html", "", false},
      {"unknown", "pellum-ui://app/index.html", key, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check_sender(*grants, c.label, c.uri, c.message_key, key).has_value(), c.ok) << c.label << " " << c.uri;
}

TEST(Bridge, ReplyAndDeliveryTexts) {
  EXPECT_EQ(reply_text(dd::success("[1]")), R"({"ok":true,"value":[1]})");
  EXPECT_EQ(reply_text(dd::failure_text("no")), R"({"ok":false,"value":"no"})");
  // The name is a string literal whatever it holds.
  EXPECT_NE(delivery_script("k", "a\"b", "null").find(R"("a\"b")"), std::string::npos);
}

TEST(Operations, GrantsPerOperation) {
  struct Case {
    std::string_view name;
    OperationGrant grant;
  };
  const Case cases[] = {
      {"window.list", OperationGrant::granted},
      {"window.start_dragging", OperationGrant::granted},
      {"window.close", OperationGrant::granted},
      {"opener.open", OperationGrant::granted},
      {"opener.open_path", OperationGrant::granted},
      // Granted, not built here: it answers that this build lacks it.
      {"tray.set_title", OperationGrant::granted},
      {"window.set_size", OperationGrant::refused},
      {"window.set_always_on_top", OperationGrant::refused},
      {"shortcut.unregister_all", OperationGrant::refused},
      {"window.scene_identifier", OperationGrant::unavailable},
      {"", OperationGrant::refused},
  };
  for (const auto& c : cases)
    for (std::string_view label : {"main", "copilot-hud", "palette"})
      EXPECT_EQ(operation_grant(c.name, label), c.grant) << c.name << " in " << label;
}

// The pages' storage sits in the data directory, owner-only under a lax umask, with an
// earlier version's data (the libreta's draft) moved in once and narrowed; links are
// not followed.
TEST(WebStorage, OwnerOnlyInTheDataDirectoryWithEarlierDataMovedIn) {
  namespace fs = std::filesystem;
  test_support::TempDir dir;
  const mode_t before = ::umask(022);
  const fs::path data = dir.path() / ".pellum";
  const fs::path legacy = dir.path() / ".local/share/pellum-app";
  const fs::path outside = dir.path() / "outside.txt";
  fs::create_directories(legacy / "localstorage");
  fs::create_directories(data);
  std::ofstream(legacy / "localstorage" / "pellum-ui_app_0.localstorage") << "draft";
  std::ofstream(outside) << "x";
  fs::create_symlink(outside, legacy / "localstorage" / "link");
  const auto mode = [](const fs::path& p) {
    struct stat info {};
    return ::lstat(p.c_str(), &info) == 0 ? info.st_mode & 07777 : 0777u;
  };
  ASSERT_EQ(mode(legacy / "localstorage" / "pellum-ui_app_0.localstorage"), 0644u);

  const auto storage = prepare_web_storage(data, legacy);
  ASSERT_TRUE(storage) << storage.error();
  EXPECT_EQ(storage->data, data / "webkit" / "data");
  EXPECT_EQ(storage->cache, data / "webkit" / "cache");
  EXPECT_FALSE(fs::exists(legacy));
  const fs::path draft = storage->data / "localstorage" / "pellum-ui_app_0.localstorage";
  EXPECT_EQ(fixture_text(draft), "draft");
  for (const fs::path& d : {data / "webkit", storage->data, storage->data / "localstorage", storage->cache})
    EXPECT_EQ(mode(d), 0700u) << d;
  EXPECT_EQ(mode(draft), 0600u);
  EXPECT_EQ(mode(outside), 0644u) << "a link is not followed";

  // Later starts: an earlier folder appearing again is left alone, files WebKit wrote
  // meanwhile under a lax umask are narrowed.
  fs::create_directories(legacy);
  std::ofstream(storage->cache / "entry") << "c";
  ASSERT_EQ(mode(storage->cache / "entry"), 0644u);
  ASSERT_TRUE(prepare_web_storage(data, legacy));
  EXPECT_TRUE(fs::exists(legacy));
  EXPECT_EQ(fixture_text(draft), "draft");
  EXPECT_EQ(mode(storage->cache / "entry"), 0600u);
  ::umask(before);
}

TEST(Webviews, ReloadLimitPerViewInsideAMinute) {
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  WebviewTables tables([&] { return now; });
  const auto first = now;
  EXPECT_TRUE(tables.reload_allowed("main"));
  now += std::chrono::seconds(10);
  EXPECT_TRUE(tables.reload_allowed("main"));
  EXPECT_TRUE(tables.reload_allowed("main"));
  EXPECT_FALSE(tables.reload_allowed("main")) << "a fourth reload inside the minute";
  EXPECT_TRUE(tables.reload_allowed("note")) << "each view has its own three";
  now = first + std::chrono::seconds(59) + std::chrono::milliseconds(999);
  EXPECT_FALSE(tables.reload_allowed("main"));
  now = first + std::chrono::seconds(60);
  EXPECT_TRUE(tables.reload_allowed("main")) << "the first reload has left the window";
}

TEST(Webviews, AnswersAndRecoveryMarks) {
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  WebviewTables tables([&] { return now; });
  tables.record_answer("main");
  const auto probe = now + std::chrono::milliseconds(1);
  EXPECT_FALSE(tables.answered_since("main", probe)) << "an answer before the probe does not count";
  now = probe + std::chrono::milliseconds(2);
  tables.record_answer("main");
  EXPECT_TRUE(tables.answered_since("main", probe));
  EXPECT_FALSE(tables.answered_since("note", probe));

  tables.mark_recovered("main");
  tables.mark_recovered("main");
  EXPECT_TRUE(tables.take_recovered("main"));
  EXPECT_FALSE(tables.take_recovered("main"));
  EXPECT_FALSE(tables.take_recovered("note"));
}

TEST(CoachHud, PlacedOnTheMonitorOrAtTheFixedPoint) {
  struct Case {
    std::optional<MonitorArea> monitor;
    int x, y;
  };
  const Case cases[] = {
      {std::nullopt, 434, 509},
      {MonitorArea{0, 0, 3840, 2160, 2.0}, 674, 689},
      {MonitorArea{1920, 0, 1920, 1080, 1.0}, 1920 + 674, 689},
  };
  for (const auto& c : cases) {
    const auto spec = desktop_state::copilot_hud_window(c.monitor);
    EXPECT_EQ(spec.x, c.x);
    EXPECT_EQ(spec.y, c.y);
    EXPECT_FALSE(spec.accept_focus);
    EXPECT_TRUE(spec.always_on_top);
    EXPECT_TRUE(spec.hidden_from_screen_share);
  }
}

}  // namespace
}  // namespace orvane::desktop_shell
