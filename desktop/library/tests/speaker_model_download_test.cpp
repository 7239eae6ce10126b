// The speaker model download against a loopback model host over TLS with a pinned
// catalogue: both files installed and checked, what a source may answer (sizes, pages,
// redirects hop by hop, a wrong digest), what may stand at a final name, one download at
// a time, and the settings read again afterwards.
#include "orvane/desktop_library/speaker_model_download.hpp"

#include <gtest/gtest.h>
#include <sys/file.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "orvane/base/text/encoding.hpp"
#include "orvane/config/config.hpp"
#include "orvane/http/url.hpp"
#include "orvane/storage/policy_fs.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/loopback_server.hpp"

namespace orvane::desktop_library::speaker_setup {
namespace {

namespace fs = std::filesystem;
using desktop_main::commands::ModelDownloadProgress;
using test_support::read_text;
using test_support::write_text;

constexpr std::uint64_t mebibyte = 1'048'576;
constexpr std::string_view segmentation = "segmentation-3.0.onnx";
constexpr std::string_view embedding = "wespeaker_en_voxceleb_CAM++.onnx";

std::string sha256_of(std::string_view bytes) {
  const auto digest = storage::policy_fs::sha256_of(bytes).value();
  return base::text::lower_hex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// A model host serving the two files of the legacy set at "/seg" and "/emb"; a case may
// answer a path its own way.
class SpeakerModelDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.server().Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      {
        const std::lock_guard lock(mutex_);
        requested_.push_back(req.path);
      }
      if (hold_ && req.path == "/seg") hold_->wait();
      if (auto own = answers_.find(req.path); own != answers_.end()) return own->second(req, res);
      const std::string& body = req.path == "/seg" ? segmentation_body_ : embedding_body_;
      res.set_content(body, "application/octet-stream");
    });
    host_.start();
    settings_.diarization.model_path = models_;
    settings_.diarization.engine = "auto";
  }
  void TearDown() override { host_.stop(); }

  SpeakerModelCatalogue catalogue() const {
    return {{{std::string(segmentation), host_.url() + "/seg", sha256_of(segmentation_body_)},
             {std::string(embedding), host_.url() + "/emb", sha256_of(embedding_body_)}}};
  }

  fs::path settings_file() const { return dir_ / "config.toml"; }
  SpeakerDownloadServices services() {
    SpeakerDownloadServices s;
    EXPECT_TRUE(settings_.save_to(settings_file()));
    s.settings = std::make_shared<const desktop_state::Settings>(settings_file());
    // The first event comes after the first read: the later settings are saved then.
    s.emit = [this](const ModelDownloadProgress& p) {
      const std::lock_guard lock(mutex_);
      if (!later_settings_.empty() && events_.empty()) {
        EXPECT_TRUE(later_settings_.front().save_to(settings_file()));
      }
      events_.push_back(p);
    };
    s.catalogue = &catalogue_;
    // The loopback host stands in for the model hosts: https to it, on its own port.
    s.allowed_url = [](std::string_view url) {
      const auto parts = http::parse_url(url);
      return parts && parts->scheme == "https" && parts->host == "127.0.0.1";
    };
    s.ca_file = tls_.cert_path;
    return s;
  }

  std::expected<speakers::speaker_setup::SpeakerSetupStatus, commands::SpeakerError> download() {
    catalogue_ = catalogue();
    return download_speaker_models(services(), std::nullopt);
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

  test_support::TempDir dir_;
  fs::path models_ = dir_ / "speaker-models";
  test_support::TlsIdentity tls_ = test_support::TlsIdentity::make(dir_.path());
  test_support::LoopbackServer host_{tls_};
  std::string segmentation_body_ = std::string(mebibyte + 10, 's');
  std::string embedding_body_ = std::string(mebibyte + 20, 'e');
  std::map<std::string, std::function<void(const httplib::Request&, httplib::Response&)>> answers_;
  std::optional<std::shared_future<void>> hold_;
  SpeakerModelCatalogue catalogue_;
  config::Config settings_;
  std::vector<config::Config> later_settings_;  // what the settings say after the first read
  std::mutex mutex_;
  std::vector<desktop_main::commands::ModelDownloadProgress> events_;
  std::vector<std::string> requested_;
};

TEST_F(SpeakerModelDownloadTest, BothFilesAreInstalledCheckedAndReady) {
  const auto started = std::chrono::steady_clock::now();
  auto done = download();
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(done->status, "ready");
  EXPECT_EQ(installed(), (std::vector<std::string>{std::string(segmentation), std::string(embedding)}));
  EXPECT_EQ(read_text(models_ / segmentation), segmentation_body_);
  EXPECT_EQ(test_support::mode_of(models_), 0700u) << "the models folder is the owner's alone";
  EXPECT_EQ(test_support::mode_of(models_ / embedding) & 0777, 0600u);

  ASSERT_GE(events_.size(), 5u);
  EXPECT_EQ(events_.front(), desktop_main::commands::model_download_progress("legacy", "downloading", 0, std::nullopt,
                                                                             "Downloading segmentation-3.0.onnx"));
  EXPECT_EQ(events_.back(),
            desktop_main::commands::model_download_progress(
                "legacy", "complete", 0, std::nullopt,
                "Speaker model files installed. Separation quality is checked when processing a recording."));
  const auto installed_event = std::ranges::find(events_, std::optional<std::string>("Installed segmentation-3.0.onnx"),
                                                 &ModelDownloadProgress::message);
  ASSERT_NE(installed_event, events_.end());
  EXPECT_EQ(installed_event->downloaded_bytes, segmentation_body_.size());
  EXPECT_EQ(installed_event->total_bytes, segmentation_body_.size());
  EXPECT_EQ(installed_event->percent, 100u);
  // Between a file's first and last events, at most one each 200 ms.
  const auto fifths = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 200;
  EXPECT_LE(static_cast<long>(events_.size()), 5 + fifths) << events_.size();

  // Installed files are never fetched again: a second run asks for nothing.
  requested_.clear();
  events_.clear();
  ASSERT_TRUE(download());
  EXPECT_TRUE(requested_.empty());
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_.front().status, "complete");
}

TEST_F(SpeakerModelDownloadTest, WhatTheSourceAnswers) {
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
      {"a declared length below the smallest", {{"/seg", declared(mebibyte - 1, mebibyte - 1)}}, std::nullopt,
       "Speaker model source reported an unsupported file size."},
      {"a body short of its declaration", {{"/seg", declared(mebibyte + 10, mebibyte / 2)}}, std::nullopt,
       "Speaker model download was empty, incomplete or exceeded its size limit. Try again."},
      {"an undeclared body below the smallest", {{"/seg", undeclared("tiny")}}, std::nullopt,
       "Speaker model download was empty, incomplete or exceeded its size limit. Try again."},
      {"a page", {{"/seg", serve(std::string(mebibyte + 10, 's'), "text/html; charset=utf-8")}}, std::nullopt,
       "The speaker model source returned a page instead of model bytes. Try again later."},
      {"an error status", {{"/seg", [](const httplib::Request&, httplib::Response& res) { res.status = 404; }}},
       std::nullopt, "Speaker model source returned HTTP 404. Try again later."},
      {"a wrong digest", {{"/seg", serve(std::string(mebibyte + 10, 'x'))}}, std::nullopt,
       "The downloaded speaker model does not match its published checksum. Nothing was installed."},
      {"five redirects",
       {{"/seg", redirect("/r1")}, {"/r1", redirect("/r2")}, {"/r2", redirect("/r3")}, {"/r3", redirect("/r4")},
        {"/r4", redirect(url + "/r5")}, {"/r5", serve(std::string(mebibyte + 10, 's'))}},
       std::nullopt, ""},
      {"a sixth redirect is not followed",
       {{"/seg", redirect("/r1")}, {"/r1", redirect("/r2")}, {"/r2", redirect("/r3")}, {"/r3", redirect("/r4")},
        {"/r4", redirect("/r5")}, {"/r5", redirect("/r6")}, {"/r6", serve(std::string(mebibyte + 10, 's'))}},
       std::nullopt, "Speaker model source returned HTTP 302. Try again later."},
      {"a redirect to http", {{"/seg", redirect("http://127.0.0.1:1/seg")}}, std::nullopt,
       "Speaker model source returned HTTP 302. Try again later."},
      {"a redirect to another host", {{"/seg", redirect("https://localhost:1/seg")}}, std::nullopt,
       "Speaker model source returned HTTP 302. Try again later."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(models_);
    events_.clear();
    answers_ = c.answers;
    if (c.body) segmentation_body_ = *c.body;
    auto done = download();
    segmentation_body_ = std::string(mebibyte + 10, 's');
    if (c.error.empty()) {
      ASSERT_TRUE(done) << done.error().text();
      EXPECT_EQ(installed(), (std::vector<std::string>{std::string(segmentation), std::string(embedding)}));
      continue;
    }
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text(), c.error);
    EXPECT_EQ(installed(), std::vector<std::string>{}) << "nothing reaches a final name, no temporary stays";
    ASSERT_FALSE(events_.empty());
    EXPECT_EQ(events_.back(),
              desktop_main::commands::model_download_progress("legacy", "failed", 0, std::nullopt, c.error));
  }
}

TEST_F(SpeakerModelDownloadTest, OnlyAWholeRegularFileStandsAtAFinalName) {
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
    auto done = download();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text(), c.error);
    EXPECT_TRUE(requested_.empty()) << "nothing is fetched to replace it";
  }

  // A file too small to be a model is not installed: it is downloaded over.
  fs::remove_all(models_);
  fs::create_directories(models_);
  write_text(models_ / segmentation, "partial");
  ASSERT_TRUE(download());
  EXPECT_EQ(read_text(models_ / segmentation), segmentation_body_);
}

TEST_F(SpeakerModelDownloadTest, OneDownloadAtATime) {
  // In this process: a second call while the first waits on the host.
  std::promise<void> release;
  hold_ = release.get_future().share();
  catalogue_ = catalogue();
  auto first = std::async(std::launch::async, [this] { return download_speaker_models(services(), std::nullopt); });
  while ([this] {
    const std::lock_guard lock(mutex_);
    return requested_.empty();
  }())
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto second = download_speaker_models(services(), std::nullopt);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), "A speaker model download is already in progress.");
  release.set_value();
  ASSERT_TRUE(first.get()) << "the running download is not disturbed";
  hold_.reset();

  // Across processes: another installer holds the folder's lock.
  fs::remove_all(models_);
  fs::create_directories(models_);
  const int other = ::open((models_ / ".speaker-download.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  events_.clear();
  auto locked_out = download();
  ::close(other);
  ASSERT_FALSE(locked_out);
  EXPECT_EQ(locked_out.error().text(), "Speaker model installation is already running or unsafe.");
  EXPECT_EQ(events_.back().status, "failed");
  EXPECT_EQ(installed(), std::vector<std::string>{});
}

TEST_F(SpeakerModelDownloadTest, TheSettingsAreReadBeforeAndAfter) {
  // Refusals before anything is fetched send no event and create nothing.
  struct Refusal {
    std::string name;
    std::function<void(SpeakerDownloadServices&)> change;
    std::optional<std::string> model;
    std::string error;
  };
  const Refusal refusals[] = {
      {"unreadable settings",
       [this](SpeakerDownloadServices& s) {
         write_text(dir_ / "broken.toml", "[diarization\n");
         s.settings = std::make_shared<const desktop_state::Settings>(dir_ / "broken.toml");
       },
       std::nullopt, "Could not read speaker settings."},
      {"a set not saved", [](SpeakerDownloadServices&) {}, "community-1",
       "Save the speaker model selection before downloading. Settings were left unchanged."},
      {"a build without pins",
       [](SpeakerDownloadServices& s) {
         static const SpeakerModelCatalogue none;
         s.catalogue = &none;
       },
       std::nullopt, std::string(models_not_pinned)},
  };
  catalogue_ = catalogue();
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    SpeakerDownloadServices s = services();
    r.change(s);
    auto done = download_speaker_models(s, r.model);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text(), r.error);
    EXPECT_TRUE(events_.empty());
    EXPECT_FALSE(fs::exists(models_));
  }

  // The settings changed while the files downloaded: they stay, and the page is told.
  config::Config changed = settings_;
  changed.diarization.embedding_model = "cam++-lm";
  later_settings_ = {changed};
  auto done = download();
  ASSERT_FALSE(done);
  const std::string text =
      "Speaker settings changed during download. The previous model files were saved; refresh Settings before "
      "recording.";
  EXPECT_EQ(done.error().text(), text);
  EXPECT_EQ(events_.back(), desktop_main::commands::model_download_progress("legacy", "failed", 0, std::nullopt, text));
  EXPECT_EQ(installed(), (std::vector<std::string>{std::string(segmentation), std::string(embedding)}));
}

TEST_F(SpeakerModelDownloadTest, ThePinnedAddressesAreCheckedToo) {
  const std::pair<std::string, std::string> cases[] = {
      {"not an address", "The built-in speaker model catalog has an invalid URL."},
      {"http://127.0.0.1:1/seg", "The built-in speaker model source is unsupported."},
  };
  for (const auto& [url, error] : cases) {
    SCOPED_TRACE(url);
    catalogue_ = catalogue();
    catalogue_.files[0].url = url;
    auto done = download_speaker_models(services(), std::nullopt);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text(), error);
    EXPECT_EQ(events_.back(),
              desktop_main::commands::model_download_progress("legacy", "failed", 0, std::nullopt, error));
    EXPECT_TRUE(requested_.empty());
  }
}

TEST_F(SpeakerModelDownloadTest, AFileInstalledEarlierStaysWhenTheNextFails) {
  answers_["/emb"] = [](const httplib::Request&, httplib::Response& res) { res.status = 503; };
  auto done = download();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), "Speaker model source returned HTTP 503. Try again later.");
  EXPECT_EQ(installed(), std::vector<std::string>{std::string(segmentation)});
  // Trying again fetches only what is missing.
  answers_.clear();
  requested_.clear();
  ASSERT_TRUE(download());
  EXPECT_EQ(requested_, std::vector<std::string>{"/emb"});
}

}  // namespace
}  // namespace orvane::desktop_library::speaker_setup
