// The lookup behind the content scheme, on a small front-end embedded by the test and
// on the one built into the program: request paths to entries and their fallbacks,
// media types, the table against the files of desktop/ui, and the policy text.
#include "orvane/desktop_assets/serve.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "embed_fixture.hpp"
#include "orvane/test_support/captured_log.hpp"

namespace orvane::desktop_assets {
namespace {

namespace fs = std::filesystem;
using fixture::page;

class ServeSmallFrontEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    run_ = new fixture::EmbedRun(fixture::embed({
        {"index.html", page("<title>root</title>")},
        {"menubar.html", page("<title>menubar</title>")},
        {"palette/index.html", page("<script src=\"../scripts/ready.js\"></script>")},
        {"scripts/ready.js", "window.ready = true;\n"},
        {"styles/tokens.css", ":root { --ink: #252a2c; }\n"},
        {"contracts/cases.json", "{\"cases\": []}\n"},
        {"contracts/chat.d.ts", "export type Chat = {};\n"},
        {"assets/mark.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>\n"},
        {"assets/NOTICE.txt", "Marks of their owners.\n"},
        {"fonts/Face.woff2", std::string("wOF2\0\1\0\0", 8)},
        {"audio/cue.wav", std::string("RIFF\x24\0\0\0WAVEfmt ", 16)},
        {"files with space.html", page("")},
    }));
    ASSERT_EQ(run_->status, 0) << run_->output;
    auto t = AssetTable::from_blob(fixture::as_bytes(run_->bytes));
    ASSERT_TRUE(t) << t.error().text();
    table_ = new AssetTable(std::move(*t));
  }
  void SetUp() override { ASSERT_NE(table_, nullptr) << "the small front-end did not embed"; }
  static void TearDownTestSuite() {
    delete table_;
    delete run_;
  }
  static inline fixture::EmbedRun* run_ = nullptr;
  static inline AssetTable* table_ = nullptr;
};

TEST_F(ServeSmallFrontEnd, RequestPathsReachTheirEntryOrFallBackToAPage) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/menubar.html", "/menubar.html"},
      {"menubar", "/menubar.html"},
      {"/menubar/", "/menubar.html"},
      {"palette", "/palette/index.html"},
      {"/palette/", "/palette/index.html"},
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/no-such-page.html", "/index.html"},
      {"/Menubar.html", "/index.html"},
      {"/palette/../scripts/ready.js", "/scripts/ready.js"},
      {"/palette/./index.html", "/palette/index.html"},
      {"../../../etc/passwd", "/index.html"},
      {"/%2e%2e/%2E%2E/menubar.html", "/menubar.html"},
      {"/men%75bar.html", "/menubar.html"},
      {"/files%20with%20space", "/files with space.html"},
      {"/design.html%zz", "/index.html"},
      {"/menubar.html?theme=dark#top", "/menubar.html"},
      {"palette?x=1", "/palette/index.html"},
  };
  for (const auto& [path, key] : cases) {
    auto served = serve(*table_, path);
    ASSERT_TRUE(served) << path;
    EXPECT_EQ(served->key, key) << path;
  }
}

TEST_F(ServeSmallFrontEnd, EachKindIsServedWithItsMediaTypeAndPlainBytes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/index.html", "text/html"},           {"/scripts/ready.js", "text/javascript"},
      {"/styles/tokens.css", "text/css"},     {"/contracts/cases.json", "application/json"},
      {"/contracts/chat.d.ts", "text/plain"}, {"/assets/mark.svg", "image/svg+xml"},
      {"/assets/NOTICE.txt", "text/plain"},   {"/fonts/Face.woff2", "font/woff2"},
      {"/audio/cue.wav", "audio/wav"},
  };
  for (const auto& [key, mime] : cases) {
    auto served = serve(*table_, key);
    ASSERT_TRUE(served) << key;
    EXPECT_EQ(served->key, key);
    EXPECT_EQ(served->mime_type, mime) << key;
  }
  EXPECT_EQ(serve(*table_, "/audio/cue.wav")->body, std::string("RIFF\x24\0\0\0WAVEfmt ", 16));
}

TEST(Serve, WithoutARootPageAnUnknownPathIsAnErrorAndServesNothing) {
  const auto run = fixture::embed({{"menubar.html", page("")}});
  ASSERT_EQ(run.status, 0) << run.output;
  auto table = AssetTable::from_blob(fixture::as_bytes(run.bytes));
  ASSERT_TRUE(table) << table.error().text();
  orvane::test_support::CapturedLog log("orvane_desktop::assets");
  EXPECT_FALSE(serve(*table, "/nowhere"));
  EXPECT_NE(log.text().find("error front-end has no /nowhere and no root page"), std::string::npos) << log.text();
  EXPECT_TRUE(serve(*table, "menubar"));
}

TEST(Serve, ABlobWhoseTablesDoNotHoldIsRefused) {
  const auto run = fixture::embed({{"index.html", page("")}});
  ASSERT_EQ(run.status, 0) << run.output;
  const std::vector<std::pair<const char*, std::function<std::string(std::string)>>> damage = {
      {"empty", [](std::string) { return std::string(); }},
      {"cut short", [](std::string b) { return b.substr(0, 40); }},
      {"other magic", [](std::string b) { return b.replace(0, 1, "X"); }},
      // The first entry's key offset, pointed past the end.
      {"entry outside", [](std::string b) { return b.replace(56, 8, std::string("\xff\xff\xff\xff\0\0\0\0", 8)); }},
      // The icon's stored size, as large as the blob again.
      {"icon outside", [](std::string b) { return b.replace(40, 8, std::string("\0\0\0\0\1\0\0\0", 8)); }},
  };
  for (const auto& [name, change] : damage) {
    const std::string bytes = change(run.bytes);
    EXPECT_FALSE(AssetTable::from_blob(fixture::as_bytes(bytes))) << name;
  }
}

// Inline script blocks of a page, found without the build program's scanner.
std::vector<std::string> inline_blocks(const std::string& html) {
  std::vector<std::string> out;
  for (std::size_t at = html.find("<script"); at != std::string::npos; at = html.find("<script", at + 1)) {
    const std::size_t open_end = html.find('>', at);
    const std::size_t close = html.find("</script>", open_end);
    if (html.substr(at, open_end - at).find(" src=") != std::string::npos) continue;
    out.push_back(html.substr(open_end + 1, close - open_end - 1));
  }
  return out;
}

TEST(EmbeddedFrontEnd, HoldsEveryFileOfTheFolderByteForByteUnderSortedUniqueKeys) {
  const AssetTable& table = AssetTable::embedded();
  // Key -> the file it was made from: the folder's files, then the package files listed.
  std::map<std::string, fs::path> on_disk;
  const fs::path root = PELLUM_UI_DIR;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path rel = it->path().lexically_relative(root);
    if (rel.begin()->string() == "tests" || rel.filename().string().starts_with(".")) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) on_disk.emplace("/" + rel.generic_string(), it->path());
  }
  std::istringstream list(fixture::read_bytes(PELLUM_FRONT_END_LIST));
  for (std::string key, source; list >> key;) {
    if (key.starts_with("#")) {
      std::getline(list, source);
      continue;
    }
    list >> source;
    EXPECT_TRUE(on_disk.emplace(key, fs::path(PELLUM_FRONT_END_SOURCES) / source).second) << key;
  }
  std::vector<std::string> keys;
  for (const Asset& a : table.assets()) keys.emplace_back(a.key);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
  std::set<std::string> expected;
  for (const auto& [key, path] : on_disk) expected.insert(key);
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), expected);
  for (const Asset& a : table.assets()) {
    auto plain = table.decompress(a);
    ASSERT_TRUE(plain) << a.key;
    ASSERT_TRUE(on_disk.contains(std::string(a.key))) << a.key;
    EXPECT_TRUE(*plain == fixture::read_bytes(on_disk.at(std::string(a.key)))) << a.key;
  }
}

TEST(EmbeddedFrontEnd, ListsADigestForEveryScriptAndInlineBlock) {
  const AssetTable& table = AssetTable::embedded();
  const std::set<std::string_view> digests(table.script_digests().begin(), table.script_digests().end());
  std::set<std::string> expected;
  for (const Asset& a : table.assets()) {
    const std::string plain = *table.decompress(a);
    if (a.key.ends_with(".js")) expected.insert(fixture::sha256_source(plain));
    if (a.key.ends_with(".html"))
      for (const std::string& block : inline_blocks(plain)) expected.insert(fixture::sha256_source(block));
  }
  EXPECT_EQ(std::set<std::string>(digests.begin(), digests.end()), expected);
}

TEST(EmbeddedFrontEnd, WindowPagesWithoutExtensionOrUnknownReachTheirPage) {
  EXPECT_EQ(serve("menubar")->key, "/menubar.html");
  EXPECT_EQ(serve("palette")->key, "/palette/index.html");
  EXPECT_EQ(serve("no-such-window.html")->key, "/index.html");
  EXPECT_EQ(serve("/")->mime_type, "text/html");
}

TEST(Policy, ListsTheScriptDigestsAfterTheSource) {
  const std::vector<std::string_view> digests = {"'sha256-a'", "'sha256-b'"};
  EXPECT_EQ(content_security_policy(digests),
            "default-src 'none'; script-src pellum-ui: 'sha256-a' 'sha256-b'; style-src pellum-ui: 'unsafe-inline'; "
            "img-src pellum-ui: data:; media-src pellum-ui: data:; font-src pellum-ui:; connect-src pellum-ui:; "
            "base-uri 'none'; form-action 'none'");
  EXPECT_EQ(content_security_policy({}, "'self'").substr(0, 41), "default-src 'none'; script-src 'self'; st");
}

}  // namespace
}  // namespace orvane::desktop_assets
