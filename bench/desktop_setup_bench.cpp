// The desktop's first-run set-up, in one run against a loopback hub:
//  - a 512 MiB model through the desktop's model download (the one downloader, its
//    SHA-1 checked before the rename, progress events throttled), beside `curl -o`
//    followed by `sha1sum` on the same file; and how many progress events a second the
//    page is sent.
#include <fcntl.h>
#include <fmt/core.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "orvane/config/config.hpp"
#include "orvane/desktop/model_downloads.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/loopback_server.hpp"

namespace {

namespace fs = std::filesystem;
namespace dc = orvane::desktop::commands;
namespace models = orvane::transcribe::speech_models;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t model_bytes = 512ull << 20;

void write_random(const fs::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 random(42);
  std::vector<std::uint64_t> block(1 << 17);
  for (std::uint64_t written = 0; written < size; written += block.size() * 8) {
    for (auto& word : block) word = random();
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
  }
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main() {
  orvane::test_support::TempDir dir;
  const fs::path source = dir / "source.bin";
  write_random(source, model_bytes);
  const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  orvane::test_support::LoopbackServer hub;
  hub.server().Get(R"(/ggerganov/whisper.cpp/resolve/main/(.*))", [fd](const httplib::Request&,
                                                                       httplib::Response& res) {
    res.set_content_provider(model_bytes, "application/octet-stream",
                             [fd](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               std::vector<char> chunk(std::min<std::size_t>(length, 1 << 20));
                               const ssize_t n = ::pread(fd, chunk.data(), chunk.size(), static_cast<off_t>(offset));
                               return n > 0 && sink.write(chunk.data(), static_cast<std::size_t>(n));
                             });
  });
  hub.start();
  const std::string url = hub.url() + "/ggerganov/whisper.cpp/resolve/main/ggml-small.bin";
  const std::string sha1 = *models::file_digest(source, models::DigestKind::Sha1);

  // The baseline: the file fetched and then hashed.
  const fs::path curl_out = dir / "curl.bin";
  const auto curl_start = Clock::now();
  const std::string curl = fmt::format("curl -s --noproxy '*' -o '{}' '{}' && sha1sum '{}' > /dev/null",
                                       curl_out.string(), url, curl_out.string());
  if (std::system(curl.c_str()) != 0) {
    fmt::print(stderr, "curl + sha1sum failed\n");
    return 1;
  }
  const double curl_s = seconds_since(curl_start);
  fs::remove(curl_out);

  const models::WhisperModelFile row{"small", 0, sha1};
  dc::ModelDownloadServices services;
  services.load_config = [&] {
    orvane::config::Config config;
    config.transcription.model_path = dir / "models";
    return config;
  };
  std::uint64_t progress_events = 0;
  services.emit = [&](const dc::ModelDownloadProgress& p) { progress_events += p.status == "downloading"; };
  services.hub = [&] { return hub.url(); };
  services.whisper_model = [&](std::string_view) { return &row; };
  const auto ours_start = Clock::now();
  auto done = dc::download_model(services, "small");
  const double ours_s = seconds_since(ours_start);
  hub.stop();
  ::close(fd);
  if (!done) {
    fmt::print(stderr, "model download failed: {}\n", done.error());
    return 1;
  }
  fmt::print("curl -o + sha1sum 512 MiB: {:.2f} s\n", curl_s);
  fmt::print("progress events: {} in {:.2f} s ({:.1f} a second)\n", progress_events, ours_s,
             static_cast<double>(progress_events) / ours_s);
  fmt::print(
      "model install 512 MiB: {:.2f} s, ratio {:.2f} to curl + sha1sum (goal: ratio ≤ 1.15; ≤ 10 progress "
      "events a second)\n",
      ours_s, ours_s / curl_s);
  return 0;
}
