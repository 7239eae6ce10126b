// Stem recovery of a generated RF64 stem (48 kHz stereo float, 4 GiB of samples) into
// one-hour parts, beside `cp` of the same file followed by `sha256sum` of it: the same
// reads, writes and digest, measured in one run (two rounds, each side in turn). Then the projected time for a ten-hour
// stem of the same format against the recovery's 1,800 s budget.
//
// STEM_RECOVERY_BENCH_MIB sets the stem's size in MiB (default 4096) for a quick look.
// The bench needs room for the stem, one copy and the recovery's 1 GiB reserve in the
// temporary folder, and says so before writing anything when there is not enough.
#include <stdlib.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fmt/core.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "orvane/capture/stem_recovery.hpp"
#include "run_program.hpp"

namespace {

namespace fs = std::filesystem;
namespace stem_probe = orvane::capture::stem_probe;

constexpr std::uint32_t rate = 48'000;
constexpr std::uint16_t channels = 2;
constexpr std::uint16_t block_align = channels * 4;
// Ten hours of 48 kHz stereo float samples: 13.8 GB.
constexpr double ten_hour_bytes = 10.0 * 3600 * rate * block_align;
constexpr double budget_s = 1'800;

void le(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// An RF64 stem as a recorder finalizes it: ds64 first, then fmt, then data, with a
// quiet float signal in it.
void write_stem(const fs::path& path, std::uint64_t data) {
  const std::uint64_t total = 12 + 36 + 24 + 8 + data;
  std::string head = "RF64";
  le(head, 0xFFFFFFFFu, 4);
  head += "WAVEds64";
  le(head, 28, 4);
  le(head, total - 8, 8);
  le(head, data, 8);
  le(head, data / block_align, 8);
  le(head, 0, 4);
  head += "fmt ";
  le(head, 16, 4);
  le(head, 3, 2);
  le(head, channels, 2);
  le(head, rate, 4);
  le(head, static_cast<std::uint64_t>(rate) * block_align, 4);
  le(head, block_align, 2);
  le(head, 32, 2);
  head += "data";
  le(head, 0xFFFFFFFFu, 4);
  std::vector<float> block(1 << 18);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = 0.1f * static_cast<float>((i * 7919) % 1000) / 1000.0f;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(head.data(), static_cast<std::streamsize>(head.size()));
  const std::uint64_t block_bytes = block.size() * sizeof(float);
  for (std::uint64_t left = data; left > 0;) {
    const std::uint64_t n = std::min(left, block_bytes);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    left -= n;
  }
  if (!out) throw std::runtime_error("could not write the stem");
}

double seconds_of(const std::function<void()>& body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::uint64_t free_bytes(const fs::path& path) {
  struct statvfs st{};
  if (::statvfs(path.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

}  // namespace

int main() {
  std::uint64_t mib = 4096;
  if (const char* knob = std::getenv("STEM_RECOVERY_BENCH_MIB")) mib = std::strtoull(knob, nullptr, 10);
  if (mib == 0) mib = 4096;
  const std::uint64_t data = mib << 20;
  const double gib = static_cast<double>(mib) / 1024.0;

  const fs::path tmp = fs::temp_directory_path();
  // The stem, one copy beside it at a time, the reserve the recovery keeps, and slack.
  const std::uint64_t needed = 2 * data + stem_probe::recovery_disk_reserve + (256ull << 20);
  if (free_bytes(tmp) < needed) {
    fmt::print("{} has {:.1f} GiB free; a {:g} GiB stem needs {:.1f} GiB (set STEM_RECOVERY_BENCH_MIB lower)\n",
               tmp.string(), static_cast<double>(free_bytes(tmp)) / (1ull << 30), gib,
               static_cast<double>(needed) / (1ull << 30));
    return 1;
  }

  std::string pattern = (tmp / "pellum-stem-bench-XXXXXX").string();
  const fs::path root = ::mkdtemp(pattern.data());
  const fs::path stem = root / "meeting.system.wav";
  fmt::print("generating a {:g} GiB RF64 stem (48 kHz stereo float) in {}\n", gib, root.string());
  write_stem(stem, data);

  // The generated stem goes to the disk first, so neither side pays for its write-back.
  ::sync();
  const fs::path copy = root / "copy.wav";
  const fs::path parts = root / "parts";
  std::size_t part_count = 0;
  double baseline = 1e300, ours = 1e300;
  // Two rounds, each side in turn; the better time of each is the one compared.
  for (int round = 0; round < 2; ++round) {
    baseline = std::min(baseline, seconds_of([&] {
      if (orvane::bench::run_program({"cp", "--", stem.string(), copy.string()}) != 0 ||
          orvane::bench::run_program({"sha256sum", "--", stem.string()}, "/dev/null") != 0)
        throw std::runtime_error("cp or sha256sum failed");
    }));
    fs::remove(copy);
    ::sync();
    ours = std::min(ours, seconds_of([&] {
      auto receipt = stem_probe::recover_stem(stem, parts, 3600);
      if (!receipt) throw std::runtime_error(receipt.error().text());
      part_count = receipt->parts.size();
    }));
    fs::remove_all(parts);
    ::sync();
  }
  fs::remove_all(root);

  const double mb_s = static_cast<double>(data) / 1e6 / ours;
  const double ratio = ours / baseline;
  const double projected = ten_hour_bytes / (mb_s * 1e6);
  fmt::print("recover-stem       {:8.2f} s  ({} one-hour parts, each synced and read back)\n", ours, part_count);
  fmt::print("cp + sha256sum     {:8.2f} s  ({:.0f} MB/s)\n", baseline, static_cast<double>(data) / 1e6 / baseline);
  fmt::print("ten-hour stem (13.8 GB) projected: {:.0f} s of the {:.0f} s budget ({:.0f}%)\n", projected, budget_s,
             100.0 * projected / budget_s);
  fmt::print("stem recovery of {:g} GiB RF64: {:.0f} MB/s, ratio {:.2f} to cp + sha256sum (goal: ratio \u2264 1.3)\n",
             gib, mb_s, ratio);
  return 0;
}
