// pellum-embed on small front-end folders: what it refuses (what the page policy
// would block at run time, misnamed files), what it must not mistake for that, and
// the digests it lists for the policy.
#include <gtest/gtest.h>

#include <algorithm>

#include "embed_fixture.hpp"
#include "orvane/desktop_assets/table.hpp"

namespace orvane::desktop_assets {
namespace {

using fixture::embed;
using fixture::page;

struct Refusal {
  const char* name;
  std::string key;
  std::string content;
  std::string message;
};

TEST(Embed, RefusesWhatThePolicyWouldBlockAndMisnamedFiles) {
  const std::vector<Refusal> cases = {
      {"handler attribute", "index.html", page("", "<button onclick=\"go()\">Go</button>"),
       "/index.html: handler attribute onclick on <button> at line 8"},
      {"handler attribute in capitals", "index.html", page("", "<body ONLOAD='x()'>"), "handler attribute onload"},
      {"unquoted handler after a quoted value", "index.html", page("", "<a href=\"#\" title='a>b' onmouseover=x>"),
       "handler attribute onmouseover"},
      {"eval in an inline block", "index.html", page("<script>\nconst v = eval('1');\n</script>"),
       "eval called in an inline script at line 6"},
      {"eval through window", "index.html", page("<script>window.eval (code)</script>"), "eval called"},
      {"Function constructor in a script file", "scripts/a.js", "const f = new Function('return 1');\n",
       "/scripts/a.js: Function called at line 1"},
      {"script block never closed", "index.html", "<html><script>let a = 1;", "unclosed <script>"},
      {"png that is not one", "assets/app-mark.png", "not a picture", "content is not image/png"},
      {"wav that is not one", "audio/cue.wav", "RIFF....AVI ", "content is not audio/wav"},
      {"json that does not parse", "contracts/a.json", "{\"a\": }", "content is not application/json"},
      {"extension without a media type", "tools/run.exe", "MZ", "no media type"},
      {"name no request can reach", "100%.html", page(""),
       "/100%.html: a file name with ?, # or % cannot be requested"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> files = {{"index.html", page("")}};
    files[c.key] = c.content;
    const auto run = embed(files);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_TRUE(run.bytes.empty()) << "a refused build leaves no blob";
  }
}

TEST(Embed, AcceptsLookalikesOfWhatItRefuses) {
  const std::vector<std::pair<const char*, std::string>> pages = {
      {"words ending in eval and Function", page("<script>retrieval(1); isFunction(x); evaluate(y);</script>")},
      {"eval as a property name", page("<script>const o = {eval: 1}; o.evaluated = o.eval;</script>")},
      {"handler text outside a tag", page("", "<p>Write onclick=\"x\" in text, or a < b.</p>")},
      {"handler inside a comment", page("", "<!-- <button onclick=\"go()\"> -->")},
      {"handler inside a textarea", page("", "<textarea><b onclick=1></b></textarea>")},
      {"handler text inside an attribute value", page("", "<a title=\"onclick=x\" data-onclick=\"1\">a</a>")},
  };
  for (const auto& [name, html] : pages) {
    SCOPED_TRACE(name);
    const auto run = embed({{"index.html", html}});
    EXPECT_EQ(run.status, 0) << run.output;
  }
}

TEST(Embed, ListsTheDigestOfEveryScriptFileAndInlineBlockOnce) {
  const std::string first = "\n  document.title = 'one';\n", second = "console.log('two')";
  const auto run = embed({
      {"index.html", page("<script>" + first + "</script>\n<script src=\"scripts/a.js\"></script>")},
      {"note.html", page("<SCRIPT type=\"module\">" + second + "</SCRIPT>\n<script>" + first + "</script>")},
      {"data.html", page("<script src=\"scripts/a.js\">ignored</script>")},
      {"scripts/a.js", "export const a = 1;\n"},
  });
  ASSERT_EQ(run.status, 0) << run.output;
  auto table = AssetTable::from_blob(fixture::as_bytes(run.bytes));
  ASSERT_TRUE(table) << table.error().text();
  std::vector<std::string> digests(table->script_digests().begin(), table->script_digests().end());
  const std::vector<std::string> expected = {fixture::sha256_source("export const a = 1;\n"),
                                             fixture::sha256_source(first), fixture::sha256_source(second)};
  std::vector<std::string> sorted = digests, want = expected;
  std::sort(sorted.begin(), sorted.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(sorted, want);
  for (const std::string& d : digests) EXPECT_EQ(d.size(), 53u) << d;
}

// A module's imports are fetched by the browser: one that names no file of the
// front-end is refused at build time with the file and the name, wherever it is written.
TEST(Embed, RefusesAModuleImportThatNamesNoFile) {
  const std::vector<Refusal> cases = {
      {"missing beside it", "scripts/a.js", "import { b } from './b.js';\n",
       "/scripts/a.js: imports \"./b.js\", but /scripts/b.js is not a file of the front-end"},
      {"missing one folder up", "scripts/a.js", "import '../locales/xx.js';\n", "but /locales/xx.js is not"},
      {"a re-export", "scripts/a.mjs", "export { c } from './c.mjs';\n", "but /scripts/c.mjs is not"},
      {"the second of a long list", "scripts/a.js",
       "import { x } from './x.js';\nimport {\n  one,\n  two,\n} from \"./gone.js\";\n", "./gone.js"},
      {"a dynamic import", "scripts/a.js", "const later = () => import('./late.js');\n", "./late.js"},
      {"a bare package name", "scripts/a.js", "import { marked } from 'marked';\n",
       "imports \"marked\", which is not a path the front-end serves"},
      {"above the root", "scripts/a.js", "import '../../x.js';\n", "which leaves the front-end"},
      {"an inline module block", "index.html", page("<script type=\"module\">\nimport { a } from './scripts/q.js';\n</script>"),
       "/index.html: imports \"./scripts/q.js\""},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> files = {{"index.html", page("")}, {"scripts/x.js", "export const x = 1;\n"}};
    files[c.key] = c.content;
    const auto run = embed(files);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
  }
}

TEST(Embed, FollowsImportsToTheirFilesAndServesModulesAsScripts) {
  const auto run = embed({
      {"index.html", page("<script type=\"module\">\nimport { a } from './scripts/a.js';\n</script>")},
      {"palette/index.html", page("<script type=\"module\" src=\"../scripts/a.js\"></script>")},
      {"scripts/a.js",
       "// import './nowhere.js' in a comment is no import\n"
       "import {\n  b,\n} from './b.mjs';\n"
       "import '../locales/l.js';\n"
       "import * as all from '/scripts/b.mjs';\n"
       "export { b as c } from \"./b.mjs\";\n"
       "export const a = () => import('./b.mjs');\n"
       "const note = 'import this from there';\n"},
      {"scripts/b.mjs", "export const b = 2;\n"},
      {"locales/l.js", "globalThis.l = {};\n"},
  });
  ASSERT_EQ(run.status, 0) << run.output;
  auto table = AssetTable::from_blob(fixture::as_bytes(run.bytes));
  ASSERT_TRUE(table) << table.error().text();
  const Asset* module = table->find("/scripts/b.mjs");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module->mime_type, "text/javascript");
  EXPECT_EQ(table->find("/scripts/a.js")->mime_type, "text/javascript");
}

TEST(Embed, SkipsThePageTestsAndHiddenFiles) {
  const auto run = embed({{"index.html", page("")},
                          {"tests/pages.test.mjs", "eval('x')"},
                          {"tests/node_modules/x/index.js", "eval('x')"},
                          {".gitignore", "node_modules\n"}});
  ASSERT_EQ(run.status, 0) << run.output;
  auto table = AssetTable::from_blob(fixture::as_bytes(run.bytes));
  ASSERT_TRUE(table) << table.error().text();
  ASSERT_EQ(table->size(), 1u);
  EXPECT_EQ(table->assets()[0].key, "/index.html");
}

TEST(Embed, AddsTheListedPackageFilesAtTheirKeys) {
  const auto run = embed({{"index.html", page("")}},
                         "# fonts and libraries\n"
                         "/fonts/Geist-Regular.woff2  pkg/files/geist-400.woff2\n"
                         "\n"
                         "/vendor/lib.js\tlib/dist/lib.js\n",
                         {{"pkg/files/geist-400.woff2", "wOF2 font bytes"}, {"lib/dist/lib.js", "var lib = 1;\n"}});
  ASSERT_EQ(run.status, 0) << run.output;
  auto table = AssetTable::from_blob(fixture::as_bytes(run.bytes));
  ASSERT_TRUE(table) << table.error().text();
  ASSERT_EQ(table->size(), 3u);
  const Asset* font = table->find("/fonts/Geist-Regular.woff2");
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(table->decompress(*font), "wOF2 font bytes");
  EXPECT_EQ(font->mime_type, "font/woff2");
  // A listed script is checked and its digest listed like the folder's own.
  ASSERT_EQ(table->script_digests().size(), 1u);
  EXPECT_EQ(table->script_digests()[0], fixture::sha256_source("var lib = 1;\n"));
}

TEST(Embed, RefusesAListedFileThatIsMissingClashesOrLeavesItsFolder) {
  struct Case {
    const char* name;
    std::string list;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"missing source", "/vendor/x.js lib/x.js\n", "/vendor/x.js: "},
      {"clash with the folder", "/index.html lib/ok.js\n", "/index.html: listed twice"},
      {"listed twice", "/a.js lib/ok.js\n/a.js lib/ok.js\n", "/a.js: listed twice"},
      {"leaves the folder", "/a.js ../outside.js\n", "the source leaves"},
      {"no source", "/a.js\n", "expected \"/key source\""},
      {"unrequestable key", "/a%20b.js lib/ok.js\n", "cannot be requested"},
      {"what the policy refuses", "/bad.js lib/bad.js\n", "/bad.js: "},
  };
  for (const Case& c : cases) {
    const auto run =
        embed({{"index.html", page("")}}, c.list, {{"lib/ok.js", "var ok = 1;\n"}, {"lib/bad.js", "eval('1');\n"}});
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.name << ": " << run.output;
    EXPECT_TRUE(run.bytes.empty()) << c.name;
  }
  const auto missing = embed({{"index.html", page("")}}, "/vendor/x.js lib/x.js\n", {});
  EXPECT_NE(missing.output.find("run scripts/setup"), std::string::npos) << missing.output;
}

}  // namespace
}  // namespace orvane::desktop_assets
