// A signed update as the updater gets one, made by a test: a minisign key pair without
// a password (Debian's minisign) and gzip-compressed tar archives of one `Pellum.app`
// folder holding `manifest.json` and the program, signed with that key. The key and
// signatures come base64-encoded, as the build setting and the feed carry them.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "orvane/base/text/encoding.hpp"

namespace orvane::desktop_test_support {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs a fixture tool by argument vector, its output dropped; its exit status.
inline int run_tool(std::vector<std::string> args) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A minisign key pair without a password, and archives of `Pellum.app` signed with it.
struct Signer {
  explicit Signer(const fs::path& folder, std::string program = "pellum-app")
      : dir(folder), program_name(std::move(program)) {
    fs::create_directories(dir);
    EXPECT_EQ(run_tool({"/usr/bin/minisign", "-G", "-W", "-f", "-p", (dir / "key.pub").string(), "-s",
                        (dir / "key.sec").string()}),
              0);
    pubkey = base::text::base64(slurp(dir / "key.pub"));
  }
  // A gzip-compressed tar of Pellum.app/{manifest.json, the program}: `program` then a
  // line that echoes the version; and `padding` random bytes in Pellum.app/data.bin when
  // asked (random: gzip cannot shrink them).
  std::string archive(std::string_view version, std::size_t padding = 0,
                      std::string_view identifier = "com.pellum.desktop",
                      std::string_view program = "#!/bin/sh\n") const {
    const fs::path tree = dir / ("tree-" + std::string(version));
    fs::create_directories(tree / "Pellum.app");
    std::ofstream(tree / "Pellum.app" / "manifest.json")
        << fmt::format(R"({{"identifier":"{}","version":"{}"}})", identifier, version);
    const fs::path executable = tree / "Pellum.app" / program_name;
    std::ofstream(executable) << program << "echo " << version << "\n";
    fs::permissions(executable, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    if (padding > 0) {
      std::ifstream random("/dev/urandom", std::ios::binary);
      std::string noise(padding, '\0');
      random.read(noise.data(), static_cast<std::streamsize>(noise.size()));
      std::ofstream(tree / "Pellum.app" / "data.bin", std::ios::binary) << noise;
    }
    const fs::path out = dir / ("pellum-" + std::string(version) + ".tar.gz");
    EXPECT_EQ(run_tool({"/usr/bin/tar", "-czf", out.string(), "-C", tree.string(), "Pellum.app"}), 0);
    return slurp(out);
  }
  // The offer's signature: base64 of the signature file.
  std::string sign(std::string_view bytes) const {
    const fs::path file = dir / "signed.bin";
    std::ofstream(file, std::ios::binary) << bytes;
    EXPECT_EQ(run_tool({"/usr/bin/minisign", "-S", "-s", (dir / "key.sec").string(), "-m", file.string(), "-x",
                        (dir / "signed.bin.minisig").string()}),
              0);
    return base::text::base64(slurp(dir / "signed.bin.minisig"));
  }

  fs::path dir;
  std::string program_name;  // the bundle's program
  std::string pubkey;
};

}  // namespace orvane::desktop_test_support
