// What may stand at the name of a file the processes share in the data directory
// (`base::data_files::shared_files`), for the tables of its readers and writers: such a
// file as a killed process left it, and what Pellum never makes there: a link to a file
// of the user's, a FIFO, a folder, and a second name of a file another program holds.
// Each is laid at the name for one row; after the row, what it must not lose is checked,
// and anything but the file must have been set aside ("<name>.broken-<stamp>").
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <signal.h>
#include <string>
#include <vector>

#include "orvane/test_support/processes.hpp"

namespace orvane::cli_app::testing::standing {

namespace fs = std::filesystem;

enum class Kind { AFile, ALinkToTheUsersFile, AFifo, AFolder, ASecondNameOfAHeldFile };

struct Named {
  Kind kind;
  std::string name;  // for the test's name
};

inline const std::vector<Named>& kinds() {
  static const std::vector<Named> all = {{Kind::AFile, "File"},
                                         {Kind::ALinkToTheUsersFile, "LinkToTheUsersFile"},
                                         {Kind::AFifo, "Fifo"},
                                         {Kind::AFolder, "Folder"},
                                         {Kind::ASecondNameOfAHeldFile, "SecondNameOfAHeldFile"}};
  return all;
}

inline std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One thing laid at a shared file's name, and what stands beside it: the user's file a
// link leads to, or another program's file, which it holds for as long as the row runs
// (as a running `pellum watch` or dashboard holds theirs).
class Laid {
 public:
  // `file` is what a file at the name holds (what a killed process left); `beside` is a
  // folder of the user's outside the data directory.
  Laid(Kind kind, const fs::path& at, const fs::path& beside, const std::string& file)
      : kind_(kind), at_(at), theirs_(beside / "theirs.txt") {
    fs::create_directories(at.parent_path());
    fs::create_directories(beside);
    switch (kind) {
      case Kind::AFile:
        std::ofstream(at, std::ios::binary) << file;
        break;
      case Kind::ALinkToTheUsersFile:
        std::ofstream(theirs_, std::ios::binary) << users_words;
        fs::create_symlink(theirs_, at);
        break;
      case Kind::AFifo:
        ::mkfifo(at.c_str(), 0600);
        break;
      case Kind::AFolder:
        fs::create_directories(at);
        std::ofstream(at / "inside.txt") << users_words;
        break;
      case Kind::ASecondNameOfAHeldFile:
        holder_ = std::make_shared<test_support::LockHolder>(theirs_);
        held_ = read_all(theirs_);
        fs::create_hard_link(theirs_, at);
        break;
    }
  }

  // What the row lost or left, as a failure's words; empty when nothing.
  std::string damage() const {
    std::string lost;
    switch (kind_) {
      case Kind::AFile:
        return "";
      case Kind::ALinkToTheUsersFile:
        if (read_all(theirs_) != users_words) lost += "the file the link led to was written; ";
        break;
      case Kind::AFolder:
        break;
      case Kind::AFifo:
        break;
      case Kind::ASecondNameOfAHeldFile:
        if (read_all(theirs_) != held_) lost += "the other program's file was written; ";
        if (::kill(static_cast<pid_t>(holder_->pid()), 0) != 0) lost += "the other program was ended; ";
        break;
    }
    if (!set_aside()) lost += "what stood at the name was not set aside; ";
    return lost;
  }

  static constexpr const char* users_words = "the user's own words\n";

 private:
  // The entry kept as "<name>.broken-…": what was laid, as it was.
  bool set_aside() const {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(at_.parent_path(), ec)) {
      if (!entry.path().filename().string().starts_with(at_.filename().string() + ".broken-")) continue;
      const auto st = fs::symlink_status(entry.path());
      switch (kind_) {
        case Kind::ALinkToTheUsersFile:
          if (fs::is_symlink(st)) return true;
          break;
        case Kind::AFifo:
          if (fs::is_fifo(st)) return true;
          break;
        case Kind::AFolder:
          if (fs::is_directory(st) && read_all(entry.path() / "inside.txt") == users_words) return true;
          break;
        case Kind::ASecondNameOfAHeldFile:
          if (fs::equivalent(entry.path(), theirs_, ec)) return true;
          break;
        case Kind::AFile:
          return true;
      }
    }
    return false;
  }

  Kind kind_;
  fs::path at_;
  fs::path theirs_;
  std::shared_ptr<test_support::LockHolder> holder_;
  std::string held_;
};

}  // namespace orvane::cli_app::testing::standing
