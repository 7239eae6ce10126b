// The Pindrel installer against a loopback https server that serves a small model under
// a test pin and counts what it is asked for: what reaches each final name, what is
// fetched again, the texts of every failure, and two installs taking turns on the lock.
#include "orvane/transcribe/pindrel.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <mutex>
#include <thread>

#include "orvane/test_support/env.hpp"
#include "orvane/test_support/loopback_server.hpp"

namespace orvane::transcribe::pindrel {
namespace {

namespace fs = std::filesystem;
using orvane::test_support::LoopbackServer;
using orvane::test_support::read_text;
using orvane::test_support::TempDir;
using orvane::test_support::TlsIdentity;
using orvane::test_support::write_text;

std::string sha256_hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

Entry entry_of(std::string_view name, const std::string& body) {
  return Entry{std::string(name), body.size(), sha256_hex(body)};
}

// The names in a folder besides the lock, sorted.
std::vector<std::string> left_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename() != install_lock_file) names.push_back(e.path().filename().string());
  std::ranges::sort(names);
  return names;
}

// A model of six small files and its manifest, served from "/rev/<name>"; a test may
// replace what a name serves, or redirect it.
class PindrelInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::string_view name : model_files) files_[std::string(name)] = fmt::format("weights of {}\n", name);
    files_["manifest.json"] = manifest_text(model_files.size());
    server_.server().Get(R"(/rev/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      const std::string name = req.matches[1];
      ++requests_[name];
      if (auto r = redirects_.find(name); r != redirects_.end()) return res.set_redirect(r->second);
      if (auto s = served_.find(name); s != served_.end())
        return res.set_content(s->second, "application/octet-stream");
      if (auto f = files_.find(name); f != files_.end()) return res.set_content(f->second, "application/octet-stream");
      res.status = 404;
    });
    server_.start();
    source_ = Source{server_.url() + "/rev", entry_of("manifest.json", files_["manifest.json"]), tls_.cert_path};
  }

  // The manifest of the first `count` model files, with an entry that is not a model file.
  std::string manifest_text(std::size_t count) {
    std::string files = R"({"path": "README.md", "bytes": 1, "sha256": "00"})";
    for (std::size_t i = 0; i < count; ++i) {
      const auto e = entry_of(model_files[i], files_[std::string(model_files[i])]);
      files += fmt::format(R"(, {{"path": "{}", "bytes": {}, "sha256": "{}"}})", e.path, e.bytes, e.sha256);
    }
    return fmt::format(R"({{"files": [{}]}})", files);
  }

  void serve(const std::string& name, std::string body) {
    std::lock_guard lock(mutex_);
    served_[name] = std::move(body);
  }
  int requests(const std::string& name) {
    std::lock_guard lock(mutex_);
    return requests_[name];
  }
  int all_requests() {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& [name, count] : requests_) n += count;
    return n;
  }
  fs::path folder() const { return model_folder(root_.path()); }

  TempDir root_;
  TempDir certs_;
  TlsIdentity tls_ = TlsIdentity::make(certs_.path());
  LoopbackServer server_{tls_};
  std::map<std::string, std::string> files_;
  std::mutex mutex_;
  std::map<std::string, std::string> served_;  // what a name serves instead of its file
  std::map<std::string, std::string> redirects_;
  std::map<std::string, int> requests_;
  Source source_;
};

TEST_F(PindrelInstall, InstallsEveryFileAndASecondRunFetchesNothing) {
  auto installed = install(root_.path(), source_);
  ASSERT_TRUE(installed) << installed.error().text();
  EXPECT_EQ(*installed, root_.path() / "sherpa" / "pindrel-v0.1.0-int8");
  for (const auto& [name, body] : files_) EXPECT_EQ(read_text(*installed / name), body) << name;
  EXPECT_EQ(left_in(*installed).size(), files_.size());  // no temporary left
  EXPECT_TRUE(fs::exists(*installed / ".install.lock"));
  EXPECT_EQ(all_requests(), 7);

  ::testing::internal::CaptureStderr();
  auto again = install(root_.path(), source_);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(*again, *installed);
  EXPECT_EQ(all_requests(), 7);
}

TEST_F(PindrelInstall, AFileWithOneChangedByteIsFetchedAgain) {
  ASSERT_TRUE(install(root_.path(), source_));
  std::string changed = files_["encoder.int8.onnx"];
  changed[0] ^= 1;
  write_text(folder() / "encoder.int8.onnx", changed);
  write_text(folder() / "manifest.json", files_["manifest.json"] + " ");  // another size: fetched before it is read

  ::testing::internal::CaptureStderr();
  auto again = install(root_.path(), source_);
  const std::string said = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(said, "Downloading Pindrel manifest.json ...\nDownloading Pindrel encoder.int8.onnx ...\n");
  EXPECT_EQ(read_text(folder() / "encoder.int8.onnx"), files_["encoder.int8.onnx"]);
  EXPECT_EQ(read_text(folder() / "manifest.json"), files_["manifest.json"]);
  EXPECT_EQ(requests("encoder.int8.onnx"), 2);
  EXPECT_EQ(requests("decoder.int8.onnx"), 1);
}

// Each bad answer for one file: the text, and that neither an older file under the name
// nor a missing one is changed, and no temporary stays.
TEST_F(PindrelInstall, AWrongFileNeverTakesTheName) {
  const std::string name = "tokens.txt";
  const std::string good = files_[name];
  std::string changed = good;
  changed.back() = '?';
  const std::string stale = "tokens of an older release\n";
  LoopbackServer plain;
  std::atomic<int> plain_requests{0};
  plain.server().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++plain_requests;
    res.set_content(good, "text/plain");
  });
  plain.start();

  struct Case {
    std::string what;
    std::optional<std::string> body;      // none: 404
    std::optional<std::string> redirect;  // instead of a body
    std::string error;                    // the message starts so
    std::optional<Entry> pin;             // instead of the true entry
  } cases[] = {
      {"one byte more", good + "x", {}, "Pindrel size mismatch: tokens.txt", {}},
      {"one byte less", good.substr(0, good.size() - 1), {}, "Pindrel size mismatch: tokens.txt", {}},
      {"a changed byte", changed, {}, "Pindrel checksum mismatch: tokens.txt", {}},
      {"not found", {}, {}, "Pindrel download failed for tokens.txt: the server answered 404 Not Found", {}},
      {"a redirect to http", {}, plain.url() + "/tokens.txt", "Pindrel download failed for tokens.txt: ", {}},
      {"a digest in capitals never matches",
       good,
       {},
       "Pindrel checksum mismatch: tokens.txt",
       Entry{name, good.size(),
             [&] {
               std::string upper = sha256_hex(good);
               for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
               return upper;
             }()}},
  };
  for (const auto& c : cases) {
    for (bool present : {false, true}) {
      SCOPED_TRACE(c.what + (present ? ", over an older file" : ", into an empty folder"));
      fs::remove_all(folder());
      fs::create_directories(folder());
      if (present) write_text(folder() / "tokens.txt", stale);
      {
        std::lock_guard lock(mutex_);
        served_.erase(name);
        redirects_.erase(name);
        if (c.body)
          served_[name] = *c.body;
        else if (c.redirect)
          redirects_[name] = *c.redirect;
        else
          files_.erase(name);
      }
      auto got = download_verified_file(folder(), name, c.pin.value_or(entry_of(name, good)), source_);
      files_[name] = good;
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().text().starts_with(c.error)) << got.error().text();
      EXPECT_EQ(left_in(folder()), present ? std::vector<std::string>{name} : std::vector<std::string>{});
      if (present) {
        EXPECT_EQ(read_text(folder() / name), stale);
      }
    }
  }
  EXPECT_EQ(plain_requests, 0);  // the redirect to plain http was never followed
}

TEST_F(PindrelInstall, ARedirectWithinHttpsIsFollowed) {
  redirects_["tokens.txt"] = server_.url() + "/rev/moved-tokens.txt";
  files_["moved-tokens.txt"] = files_["tokens.txt"];
  fs::create_directories(folder());
  auto got = download_verified_file(folder(), "tokens.txt", entry_of("tokens.txt", files_["tokens.txt"]), source_);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(read_text(folder() / "tokens.txt"), files_["tokens.txt"]);
}

TEST_F(PindrelInstall, AFailedRenameKeepsWhatHeldTheName) {
  fs::create_directories(folder() / "tokens.txt" / "inside");
  auto got = download_verified_file(folder(), "tokens.txt", entry_of("tokens.txt", files_["tokens.txt"]), source_);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().text().starts_with("failed to persist temporary file: ")) << got.error().text();
  EXPECT_TRUE(fs::is_directory(folder() / "tokens.txt" / "inside"));
  EXPECT_EQ(left_in(folder()), std::vector<std::string>{"tokens.txt"});
}

TEST_F(PindrelInstall, AManifestWithoutAModelFileFailsAfterTheOthers) {
  serve("manifest.json", manifest_text(5));
  source_.manifest = entry_of("manifest.json", manifest_text(5));
  auto got = install(root_.path(), source_);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "Pindrel manifest is missing NOTICE.md");
  for (std::size_t i = 0; i < 5; ++i)
    EXPECT_EQ(read_text(folder() / model_files[i]), files_[std::string(model_files[i])]);
}

TEST_F(PindrelInstall, AManifestThatDoesNotReadIsRefused) {
  const std::string text = R"({"files": [{"path": "tokens.txt", "bytes": -1, "sha256": "00"}]})";
  serve("manifest.json", text);
  source_.manifest = entry_of("manifest.json", text);
  auto got = install(root_.path(), source_);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().text().starts_with("Invalid Pindrel manifest: ")) << got.error().text();
  EXPECT_NE(got.error().text().find("line 1 column"), std::string::npos) << got.error().text();
}

TEST_F(PindrelInstall, TwoInstallsAtOnceTakeTurnsOnTheLock) {
  std::expected<fs::path, PindrelError> first = std::unexpected(PindrelError{}), second = first;
  std::thread a([&] { first = install(root_.path(), source_); });
  std::thread b([&] { second = install(root_.path(), source_); });
  a.join();
  b.join();
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_TRUE(second) << second.error().text();
  // The one that waited found every file verified.
  for (const auto& [name, body] : files_) EXPECT_EQ(requests(name), 1) << name;
  EXPECT_EQ(left_in(folder()).size(), files_.size());
}

TEST(Pindrel, ThisBuildPinsNoSourceAndRefuses) {
  TempDir root;
  EXPECT_FALSE(pinned_source());
  auto got = install(root.path());
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().text().find("Pindrel cannot be installed"), std::string::npos);
}

TEST(Pindrel, SmallFilesGetTheShortOverallLimit) {
  EXPECT_EQ(overall_timeout(1'048'576), std::chrono::seconds(30));
  EXPECT_EQ(overall_timeout(1'048'577), std::chrono::seconds(1200));
}

TEST(Pindrel, ManifestEntriesRead) {
  struct Case {
    std::string_view text;
    std::optional<Entry> entry;  // none: the read fails
    std::string_view error;      // in the failure's text
  } cases[] = {
      {R"({"path": "a", "bytes": 3, "sha256": "ab"})", Entry{"a", 3, "ab"}, ""},
      {R"(["a", 3, "ab"])", Entry{"a", 3, "ab"}, ""},
      {R"({"bytes": 3, "sha256": "ab"})", Entry{"", 3, "ab"}, ""},
      {R"({"path": "a", "bytes": 3})", std::nullopt, "sha256"},
      {R"({"path": "a", "sha256": "ab"})", std::nullopt, "bytes"},
      {R"({"path": "a", "bytes": 1.5, "sha256": "ab"})", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto got = json::read<Entry>(c.text);
    if (c.entry) {
      ASSERT_TRUE(got) << c.text << ": " << got.error().text();
      EXPECT_EQ(*got, *c.entry);
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_NE(got.error().text().find(c.error), std::string::npos) << got.error().text();
    }
  }
}

}  // namespace
}  // namespace orvane::transcribe::pindrel
