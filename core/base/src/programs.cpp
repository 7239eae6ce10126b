#include "orvane/base/programs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>
#include <system_error>

namespace orvane::base::programs {

namespace fs = std::filesystem;

namespace {

#ifndef ORVANE_BUILD_DIR
#define ORVANE_BUILD_DIR ""
#define ORVANE_BUILT_SYSREC ""
#define ORVANE_BUILT_CALSNAP ""
#define ORVANE_BUILT_MICPROBE ""
#define ORVANE_BUILT_SPEECH_WORKER ""
#define ORVANE_BUILT_PELLUM ""
#define ORVANE_BUILT_PELLUM_APP ""
#define ORVANE_BUILT_PELLUM_APP_DEV ""
#endif

struct Built {
  std::string_view name;
  std::string_view path;
};

constexpr std::array built_programs{
    Built{"sysrec", ORVANE_BUILT_SYSREC},
    Built{"pellum-calsnap", ORVANE_BUILT_CALSNAP},
    Built{"pellum-micprobe", ORVANE_BUILT_MICPROBE},
    Built{"pellum-apple-speech-worker", ORVANE_BUILT_SPEECH_WORKER},
    Built{"pellum", ORVANE_BUILT_PELLUM},
    Built{"pellum-app", ORVANE_BUILT_PELLUM_APP},
    Built{"pellum-app-dev", ORVANE_BUILT_PELLUM_APP_DEV},
};

// Whether `folder` lies in the build folder this code was built in. Both sides are
// taken as the file system resolves them, so a link to either still compares.
bool inside_build_folder(const fs::path& folder) {
  const std::string_view build(ORVANE_BUILD_DIR);
  if (build.empty()) return false;
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(fs::path(build), ec);
  if (ec) return false;
  const fs::path here = fs::weakly_canonical(folder, ec);
  if (ec) return false;
  auto r = root.begin();
  auto h = here.begin();
  for (; r != root.end(); ++r, ++h) {
    if (r->empty()) continue;  // a trailing separator
    if (h == here.end() || *r != *h) return false;
  }
  return true;
}

// The place itself must be the program: a link may lead anywhere, to another program
// altogether (`true`), and would make any file of that name pass for ours.
bool executable_file(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<fs::path> running_program_folder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.is_absolute()) return std::nullopt;
  return exe.parent_path();
}

std::vector<fs::path> candidates(std::string_view name, const fs::path& program_folder) {
  std::vector<fs::path> places{program_folder / name, program_folder.parent_path() / "libexec" / "pellum" / name};
  if (inside_build_folder(program_folder))
    for (const Built& built : built_programs)
      if (built.name == name && !built.path.empty()) places.emplace_back(built.path);
  return places;
}

std::optional<fs::path> find(std::string_view name, const fs::path& program_folder) {
  for (const fs::path& candidate : candidates(name, program_folder))
    if (executable_file(candidate)) return candidate;
  return std::nullopt;
}

std::optional<fs::path> find(std::string_view name) {
  const auto folder = running_program_folder();
  if (!folder) return std::nullopt;
  return find(name, *folder);
}

}  // namespace orvane::base::programs
