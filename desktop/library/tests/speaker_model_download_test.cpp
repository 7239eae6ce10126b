// The settings page's speaker model download against a loopback model host over TLS
// with a pinned catalogue: the events a download sends, one download at a time, files
// placed by hand in a build without pins, and the settings read before and after. What
// a source may answer and what may stand at a final name are the installer's tests
// (speakers' speaker_model_download_test.cpp).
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
       std::nullopt,
       "Speaker model downloads are unavailable until this build's model files are pinned (an https address and a "
       "SHA-256 digest for each). Until then, copy each file that is missing from " +
           models_.string() +
           ", or not a whole model there, into that folder yourself: segmentation-3.0.onnx, "
           "wespeaker_en_voxceleb_CAM++.onnx (each a regular ONNX file of 1 to 512 MiB, not a link)."},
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

TEST_F(SpeakerModelDownloadTest, FilesPlacedByHandAreReadyWithoutPins) {
  fs::create_directories(models_);
  write_text(models_ / segmentation, segmentation_body_);
  write_text(models_ / embedding, embedding_body_);
  static const SpeakerModelCatalogue none;
  SpeakerDownloadServices s = services();
  s.catalogue = &none;
  auto done = download_speaker_models(s, std::nullopt);
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(done->status, "ready");
  EXPECT_TRUE(requested_.empty());
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_.front().status, "complete");
}

}  // namespace
}  // namespace orvane::desktop_library::speaker_setup
