// The speaker model installation against a loopback model host over TLS with a pinned
// plan: both files installed and checked, what a source may answer (sizes, pages,
// redirects hop by hop, a wrong digest), what may stand at a final name, a second
// installer, and a build without pins, which fetches nothing and names what to place
// where, while files placed by hand stand.
#include "orvane/speakers/speaker_model_download.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "orvane/base/text/encoding.hpp"
#include "orvane/http/url.hpp"
#include "orvane/storage/policy_fs.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/loopback_server.hpp"

namespace orvane::speakers::speaker_setup {
namespace {

namespace fs = std::filesystem;
using Kind = SpeakerModelStep::Kind;
using test_support::read_text;
using test_support::write_text;

constexpr std::uint64_t mebibyte = 1'048'576;
constexpr std::string_view segmentation = "segmentation-3.0.onnx";
constexpr std::string_view embedding = "wespeaker_en_voxceleb_CAM++.onnx";

std::string sha256_of(std::string_view bytes) {
  const auto digest = storage::policy_fs::sha256_of(bytes).value();
  return base::text::lower_hex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

struct Step {
  Kind kind;
  std::string file_name;
  std::uint64_t done;
  std::optional<std::uint64_t> total;
  bool operator==(const Step&) const = default;
};

// A model host serving the two files of the legacy set at "/seg" and "/emb"; a case may
// answer a path its own way.
class SpeakerModelInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.server().Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      {
        const std::lock_guard lock(mutex_);
        requested_.push_back(req.path);
      }
      if (auto own = answers_.find(req.path); own != answers_.end()) return own->second(req, res);
      const std::string& body = req.path == "/seg" ? segmentation_body_ : embedding_body_;
      res.set_content(body, "application/octet-stream");
    });
    host_.start();
  }
  void TearDown() override { host_.stop(); }

  SpeakerModelCatalogue catalogue() const {
    return {{{std::string(segmentation), host_.url() + "/seg", sha256_of(segmentation_body_)},
             {std::string(embedding), host_.url() + "/emb", sha256_of(embedding_body_)}}};
  }
  SpeakerModelPlan plan(const SpeakerModelCatalogue& catalogue) const {
    config::DiarizationConfig settings;
    settings.model = "legacy";
    settings.embedding_model = "cam++";
    settings.model_path = models_;
    return speaker_model_plan(settings, catalogue);
  }

  SpeakerModelInstall how() {
    SpeakerModelInstall h;
    h.step = [this](const SpeakerModelStep& s) {
      steps_.push_back({s.kind, std::string(s.file_name), s.done, s.total});
    };
    // The loopback host stands in for the model hosts: https to it, on its own port.
    h.allowed_url = [](std::string_view url) {
      const auto parts = http::parse_url(url);
      return parts && parts->scheme == "https" && parts->host == "127.0.0.1";
    };
    h.ca_file = tls_.cert_path;
    return h;
  }

  std::expected<std::vector<InstalledModelFile>, SpeakerModelError> install() {
    return install_speaker_models(plan(catalogue()), how());
  }

  // The folder's names besides its lock, sorted.
  std::vector<std::string> installed() const {
    std::vector<std::string> names;
    if (!fs::exists(models_)) return names;
    for (const auto& entry : fs::directory_iterator(models_))
      if (entry.path().filename() != ".speaker-download.lock") names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  const std::vector<std::string> both_ = {std::string(segmentation), std::string(embedding)};

  test_support::TempDir dir_;
  fs::path models_ = dir_ / "speaker-models";
  test_support::TlsIdentity tls_ = test_support::TlsIdentity::make(dir_.path());
  test_support::LoopbackServer host_{tls_};
  std::string segmentation_body_ = std::string(mebibyte + 10, 's');
  std::string embedding_body_ = std::string(mebibyte + 20, 'e');
  std::map<std::string, std::function<void(const httplib::Request&, httplib::Response&)>> answers_;
  std::mutex mutex_;
  std::vector<std::string> requested_;
  std::vector<Step> steps_;
};

TEST_F(SpeakerModelInstallTest, BothFilesAreInstalledCheckedAndStandAfterwards) {
  auto done = install();
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(*done, (std::vector<InstalledModelFile>{{std::string(segmentation), segmentation_body_.size(), true},
                                                    {std::string(embedding), embedding_body_.size(), true}}));
  EXPECT_EQ(installed(), both_);
  EXPECT_EQ(read_text(models_ / segmentation), segmentation_body_);
  EXPECT_EQ(test_support::mode_of(models_), 0700u) << "the models folder is the owner's alone";
  EXPECT_EQ(test_support::mode_of(models_ / embedding) & 0777, 0600u);

  ASSERT_FALSE(steps_.empty());
  EXPECT_EQ(steps_.front(), (Step{Kind::fetching, std::string(segmentation), 0, std::nullopt}));
  const std::uint64_t size = segmentation_body_.size();
  EXPECT_NE(std::ranges::find(steps_, Step{Kind::installed, std::string(segmentation), size, size}), steps_.end());
  EXPECT_EQ(steps_.back(),
            (Step{Kind::installed, std::string(embedding), embedding_body_.size(), embedding_body_.size()}));

  // Installed files are never fetched again: a second run asks for nothing.
  requested_.clear();
  steps_.clear();
  auto again = install();
  ASSERT_TRUE(again);
  EXPECT_TRUE(requested_.empty());
  EXPECT_FALSE((*again)[0].fetched);
  EXPECT_EQ(steps_, (std::vector<Step>{{Kind::present, std::string(segmentation), size, std::nullopt},
                                       {Kind::present, std::string(embedding), embedding_body_.size(), std::nullopt}}));
}

TEST_F(SpeakerModelInstallTest, WhatTheSourceAnswers) {
  using Answer = std::function<void(const httplib::Request&, httplib::Response&)>;
  const auto serve = [](std::string body, std::string type = "application/octet-stream") -> Answer {
    return [body, type](const httplib::Request&, httplib::Response& res) { res.set_content(body, type); };
  };
  // Exactly what a response declares, then `sent` bytes of it.
  const auto declared = [](std::size_t length, std::size_t sent) -> Answer {
    return [length, sent](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(length, "application/octet-stream",
                               [sent](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset >= sent) return false;
                                 const std::string block(std::min<std::size_t>(sent - offset, 65'536), 's');
                                 return sink.write(block.data(), block.size());
                               });
    };
  };
  const auto undeclared = [](std::string body) -> Answer {
    return [body](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [body](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= body.size()) {
          sink.done();
          return true;
        }
        return sink.write(body.data() + offset, std::min<std::size_t>(body.size() - offset, 65'536));
      });
    };
  };
  const auto redirect = [](std::string to) -> Answer {
    return [to](const httplib::Request&, httplib::Response& res) { res.set_redirect(to); };
  };
  struct Case {
    std::string name;
    std::map<std::string, Answer> answers;
    std::optional<std::string> body;  // the segmentation body served and pinned, when not the usual
    std::string error;                // empty: both files install
  };
  const std::string smallest(mebibyte, 's');
  const std::string url = host_.url();
  const std::vector<Case> cases = {
      {"exactly the smallest model", {}, smallest, ""},
      {"no declared length", {{"/seg", undeclared(smallest + "s")}}, smallest + "s", ""},
      {"a declared length below the smallest",
       {{"/seg", declared(mebibyte - 1, mebibyte - 1)}},
       std::nullopt,
       "Speaker model source reported an unsupported file size."},
      {"a body short of its declaration",
       {{"/seg", declared(mebibyte + 10, mebibyte / 2)}},
       std::nullopt,
       "Speaker model download was empty, incomplete or exceeded its size limit. Try again."},
      {"an undeclared body below the smallest",
       {{"/seg", undeclared("tiny")}},
       std::nullopt,
       "Speaker model download was empty, incomplete or exceeded its size limit. Try again."},
      {"a page",
       {{"/seg", serve(std::string(mebibyte + 10, 's'), "text/html; charset=utf-8")}},
       std::nullopt,
       "The speaker model source returned a page instead of model bytes. Try again later."},
      {"an error status",
       {{"/seg", [](const httplib::Request&, httplib::Response& res) { res.status = 404; }}},
       std::nullopt,
       "Speaker model source returned HTTP 404. Try again later."},
      {"a wrong digest",
       {{"/seg", serve(std::string(mebibyte + 10, 'x'))}},
       std::nullopt,
       "The downloaded speaker model does not match its published checksum. Nothing was installed."},
      {"five redirects",
       {{"/seg", redirect("/r1")},
        {"/r1", redirect("/r2")},
        {"/r2", redirect("/r3")},
        {"/r3", redirect("/r4")},
        {"/r4", redirect(url + "/r5")},
        {"/r5", serve(std::string(mebibyte + 10, 's'))}},
       std::nullopt,
       ""},
      {"a sixth redirect is not followed",
       {{"/seg", redirect("/r1")},
        {"/r1", redirect("/r2")},
        {"/r2", redirect("/r3")},
        {"/r3", redirect("/r4")},
        {"/r4", redirect("/r5")},
        {"/r5", redirect("/r6")},
        {"/r6", serve(std::string(mebibyte + 10, 's'))}},
       std::nullopt,
       "Speaker model source returned HTTP 302. Try again later."},
      {"a redirect to http",
       {{"/seg", redirect("http://127.0.0.1:1/seg")}},
       std::nullopt,
       "Speaker model source returned HTTP 302. Try again later."},
      {"a redirect to another host",
       {{"/seg", redirect("https://localhost:1/seg")}},
       std::nullopt,
       "Speaker model source returned HTTP 302. Try again later."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(models_);
    answers_ = c.answers;
    if (c.body) segmentation_body_ = *c.body;
    auto done = install();
    segmentation_body_ = std::string(mebibyte + 10, 's');
    if (c.error.empty()) {
      ASSERT_TRUE(done) << done.error().text();
      EXPECT_EQ(installed(), both_);
      continue;
    }
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text(), c.error);
    EXPECT_EQ(installed(), std::vector<std::string>{}) << "nothing reaches a final name, no temporary stays";
  }
}

TEST_F(SpeakerModelInstallTest, OnlyAWholeRegularFileStandsAtAFinalName) {
  struct Case {
    std::string name;
    std::function<void()> place;
    std::string error;
  };
  const Case cases[] = {
      {"a link", [&] { fs::create_symlink(dir_ / "elsewhere", models_ / segmentation); },
       "Speaker model destination could not be opened safely."},
      {"a hard-linked file",
       [&] {
         write_text(dir_ / "elsewhere", std::string(mebibyte + 10, 's'));
         fs::create_hard_link(dir_ / "elsewhere", models_ / segmentation);
       },
       "Speaker model destination is linked or not a regular file."},
      {"a folder", [&] { fs::create_directory(models_ / segmentation); },
       "Speaker model destination is linked or not a regular file."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(models_);
    fs::remove_all(dir_ / "elsewhere");
    fs::create_directories(models_);
    c.place();
    requested_.clear();
    auto done = install();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text(), c.error);
    EXPECT_TRUE(requested_.empty()) << "nothing is fetched to replace it";
  }

  // A file too small to be a model is not installed: it is downloaded over.
  fs::remove_all(models_);
  fs::create_directories(models_);
  write_text(models_ / segmentation, "partial");
  ASSERT_TRUE(install());
  EXPECT_EQ(read_text(models_ / segmentation), segmentation_body_);
}

TEST_F(SpeakerModelInstallTest, AnotherInstallerHoldsTheFolder) {
  fs::create_directories(models_);
  const int other = ::open((models_ / ".speaker-download.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  auto locked_out = install();
  ::close(other);
  ASSERT_FALSE(locked_out);
  EXPECT_EQ(locked_out.error().text(), "Speaker model installation is already running or unsafe.");
  EXPECT_EQ(installed(), std::vector<std::string>{});
  EXPECT_TRUE(requested_.empty());
}

TEST_F(SpeakerModelInstallTest, ThePinnedAddressesAreCheckedToo) {
  const std::pair<std::string, std::string> cases[] = {
      {"not an address", "The built-in speaker model catalog has an invalid URL."},
      {"http://127.0.0.1:1/seg", "The built-in speaker model source is unsupported."},
  };
  for (const auto& [url, error] : cases) {
    SCOPED_TRACE(url);
    SpeakerModelCatalogue pins = catalogue();
    pins.files[0].url = url;
    auto done = install_speaker_models(plan(pins), how());
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text(), error);
    EXPECT_TRUE(requested_.empty());
  }
}

TEST_F(SpeakerModelInstallTest, AFileInstalledEarlierStaysWhenTheNextFails) {
  answers_["/emb"] = [](const httplib::Request&, httplib::Response& res) { res.status = 503; };
  auto done = install();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), "Speaker model source returned HTTP 503. Try again later.");
  EXPECT_EQ(installed(), std::vector<std::string>{std::string(segmentation)});
  // Trying again fetches only what is missing.
  answers_.clear();
  requested_.clear();
  ASSERT_TRUE(install());
  EXPECT_EQ(requested_, std::vector<std::string>{"/emb"});
}

TEST_F(SpeakerModelInstallTest, WithoutPinsFilesPlacedByHandStandAndTheRestAreNamed) {
  const std::string whole(mebibyte + 1, 'm');
  struct Case {
    std::string name;
    std::map<std::string_view, std::string> placed;  // by hand, before the run
    bool segmentation_pinned = false;
    std::vector<std::string> named;  // empty: both stand afterwards
  };
  const Case cases[] = {
      {"nothing placed", {}, false, both_},
      {"one placed", {{segmentation, whole}}, false, {std::string(embedding)}},
      {"one too small to be a model",
       {{segmentation, "partial"}, {embedding, whole}},
       false,
       {std::string(segmentation)}},
      {"both placed", {{segmentation, whole}, {embedding, whole}}, false, {}},
      {"the pinned one fetched beside one placed", {{embedding, whole}}, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(models_);
    for (const auto& [file, bytes] : c.placed) {
      fs::create_directories(models_);
      write_text(models_ / file, bytes);
    }
    requested_.clear();
    SpeakerModelCatalogue pins;
    if (c.segmentation_pinned) pins.files.push_back(catalogue().files[0]);
    auto done = install_speaker_models(plan(pins), how());
    if (!c.named.empty()) {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().text(),
                fmt::format("Speaker model downloads are unavailable until this build's model files are pinned (an "
                            "https address and a SHA-256 digest for each). Until then, copy each file that is missing "
                            "from {}, or not a whole model there, into that folder yourself: {} (each a regular ONNX "
                            "file of 1 to 512 MiB, not a link).",
                            models_.string(), fmt::join(c.named, ", ")));
      EXPECT_TRUE(requested_.empty());
      EXPECT_EQ(fs::exists(models_), !c.placed.empty()) << "nothing is created for a download that cannot happen";
      continue;
    }
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_EQ(installed(), both_);
    EXPECT_EQ((*done)[1], (InstalledModelFile{std::string(embedding), whole.size(), false}));
    EXPECT_EQ((*done)[0].fetched, c.segmentation_pinned);
    EXPECT_EQ(requested_, c.segmentation_pinned ? std::vector<std::string>{"/seg"} : std::vector<std::string>{});
    EXPECT_EQ(fs::exists(models_ / ".speaker-download.lock"), c.segmentation_pinned) << "files that stand need no lock";
  }
}

}  // namespace
}  // namespace orvane::speakers::speaker_setup
