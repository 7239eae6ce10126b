// A front-end folder made by a test, and pellum-embed run on it as the build runs it.
#pragma once

#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "orvane/desktop_assets/table.hpp"

namespace orvane::desktop_assets::fixture {

namespace fs = std::filesystem;

inline std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string sha256_source(std::string_view bytes) {
  unsigned char md[32];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  unsigned char b64[48];
  const int n = EVP_EncodeBlock(b64, md, static_cast<int>(len));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(b64), static_cast<std::size_t>(n)) + "'";
}

struct EmbedRun {
  int status = -1;
  std::string output;  // standard output and error
  std::string bytes;   // the blob, when written
};

// Writes `files` (key without the leading "/" -> content) into a fresh folder, runs
// pellum-embed on it with the real application icon, and keeps its output and blob.
// With a `list`, it is the list of extra files and `sources` (path -> content) the
// folder below which its sources are.
inline EmbedRun embed(const std::map<std::string, std::string>& files, const std::string& list = {},
                      const std::map<std::string, std::string>& sources = {}) {
  static int serial = 0;
  const fs::path root =
      fs::temp_directory_path() / ("embed-fixture-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
  fs::remove_all(root);
  fs::create_directories(root / "ui");
  for (const auto& [key, content] : files) {
    const fs::path p = root / "ui" / key;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  for (const auto& [path, content] : sources) {
    const fs::path p = root / "deps" / path;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  EmbedRun run;
  const fs::path blob = root / "front-end.blob", log = root / "embed.log";
  const std::string ui = (root / "ui").string(), icon = PELLUM_UI_DIR "/assets/app-icon.png", out = blob.string();
  const std::string list_path = (root / "extra.txt").string(), deps = (root / "deps").string();
  std::vector<char*> argv = {const_cast<char*>(PELLUM_EMBED), const_cast<char*>(ui.c_str()),
                             const_cast<char*>(icon.c_str()), const_cast<char*>(out.c_str())};
  if (!list.empty()) {
    std::ofstream(list_path, std::ios::binary) << list;
    argv.push_back(const_cast<char*>(list_path.c_str()));
    argv.push_back(const_cast<char*>(deps.c_str()));
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  if (posix_spawn(&pid, PELLUM_EMBED, &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  run.output = read_bytes(log);
  if (fs::exists(blob)) run.bytes = read_bytes(blob);
  fs::remove_all(root);
  return run;
}

inline std::span<const std::byte> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}

// A plain page whose head holds `head`.
inline std::string page(std::string_view head, std::string_view body = "<main>Pellum</main>") {
  return "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n" + std::string(head) +
         "\n</head>\n<body>\n" + std::string(body) + "\n</body>\n</html>\n";
}

}  // namespace orvane::desktop_assets::fixture
