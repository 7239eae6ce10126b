// Test support: temporary directories and environment variables restored on exit.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace orvane::test_support {

// A fresh directory under the system temporary folder, removed with its contents.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pellum-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Sets TZ for the scope; the C library reads it again on entry and after it is restored.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) : env_("TZ", tz) { ::tzset(); }

 private:
  struct Reread {
    ~Reread() { ::tzset(); }
  } reread_;  // destroyed after env_ has put the old value back
  ScopedEnv env_;
};

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The same, as a new file put in the old one's place: a reader still holding the old
// file (a helper's `cat` that has written its answer but not yet read to the end) keeps
// reading the old text, instead of the tail of a longer one written over it.
inline void replace_text(const std::filesystem::path& path, const std::string& text) {
  const std::filesystem::path next = std::filesystem::path(path) += ".next";
  write_text(next, text);
  std::filesystem::rename(next, path);
}

// The permission bits of `path` itself (a link is not followed); 0 when it is missing.
inline mode_t mode_of(const std::filesystem::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The inode of `path` itself; 0 when it is missing.
inline ino_t inode_of(const std::filesystem::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// This process's id as pid files hold it.
inline std::uint32_t own_pid() { return static_cast<std::uint32_t>(::getpid()); }

// A shell script standing in for a program: `body` after a "#!/bin/sh" line.
inline std::filesystem::path write_script(const std::filesystem::path& path, const std::string& body,
                                          mode_t mode = 0755) {
  std::filesystem::create_directories(path.parent_path());
  write_text(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), mode);
  return path;
}

// Runs the scope in `dir` and goes back to the folder it started in.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::filesystem::path& dir) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedCwd() { std::filesystem::current_path(previous_); }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::filesystem::path previous_;
};

}  // namespace orvane::test_support
