#include "orvane/transcribe/speech_models.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstring>
#include <memory>
#include <vector>

#include "orvane/base/fmt_extern.hpp"

namespace orvane::transcribe::speech_models {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view large_id = "large-v3-turbo-q5_0";
constexpr std::uint64_t large_size = 574'041'195;
constexpr std::size_t hash_block = 262'144;

bool regular_of_size(const fs::path& path, std::optional<std::uint64_t> size) {
  std::error_code ec;
  const auto st = fs::status(path, ec);
  if (ec || st.type() != fs::file_type::regular) return false;
  if (!size) return true;
  const auto actual = fs::file_size(path, ec);
  return !ec && actual == *size;
}

std::string hex(const unsigned char* bytes, unsigned n) {
  std::string out;
  for (unsigned i = 0; i < n; ++i) out += fmt::format("{:02x}", bytes[i]);
  return out;
}

}  // namespace

const std::array<SpeechModelEntry, 4> SPEECH_MODELS = {{
    {"large-v3-turbo-q5_0", "ggml-large-v3-turbo-q5_0.bin", "Large v3 Turbo · most accurate · ~12x real time · 574 MB",
     "Measured on this Mac class: word error 0.2-0.8 % in English and Spanish, clean and noisy; about 12x faster "
     "than real time (a 29 min meeting in ~2.3 min); 0.87 GB memory, same as Small.",
     large_size, "394221709cd5ad1f40c46e6031ca61bce88931e6e088c188294c6d5a55ffa7e2", true},
    {"small", "ggml-small.bin", "Small · ~22x real time · 466 MB",
     "Measured: about 22x faster than real time (a 29 min meeting in ~1.2 min); word error 0.6-2.8 % in Spanish "
     "and 1.2-28 % in English (it stopped early on one clean sample); 0.83 GB memory.",
     std::nullopt, std::nullopt, false},
    {"base", "ggml-base.bin", "Base · smaller · 142 MB", "Not measured in Pellum's benchmark.", std::nullopt,
     std::nullopt, false},
    {"tiny", "ggml-tiny.bin", "Tiny · smallest · 75 MB", "Not measured in Pellum's benchmark.", std::nullopt,
     std::nullopt, false},
}};

std::expected<PinnedFile, ModelFileError> PinnedFile::of(const SpeechModelEntry& row, std::string_view base_url) {
  if (!row.pinned()) return std::unexpected(ModelFileError::Unpinned{std::string(row.id)});
  return PinnedFile{std::string(row.id), std::string(row.file_name), fmt::format("{}{}", base_url, row.file_name),
                    std::string(*row.sha256), *row.size_bytes};
}

PinnedFile silero_vad(std::string_view base_url) {
  return PinnedFile{"silero-v6.2.0", "ggml-silero-v6.2.0.bin", fmt::format("{}ggml-silero-v6.2.0.bin", base_url),
                    "2aa269b785eeb53a82983a20501ddf7c1d9c48e33ab63a41391ac6c9f7fb6987", 885'098};
}

EffectiveModel effective_model(std::string_view requested, const fs::path& models_dir) {
  EffectiveModel out{std::string(requested), std::string(requested), std::nullopt};
  if (requested != large_id) return out;
  const bool small_present = regular_of_size(models_dir / "ggml-small.bin", std::nullopt);
  const bool large_complete = regular_of_size(models_dir / "ggml-large-v3-turbo-q5_0.bin", large_size);
  if (small_present && !large_complete) {
    out.effective = "small";
    out.fallback_reason = fmt::format("{} is not installed or its download is incomplete, so Pellum used {} instead",
                                      large_id, "small");
  }
  return out;
}

std::expected<bool, ModelFileError> verify_pinned(const fs::path& path, const PinnedFile& file) {
  std::error_code ec;
  const auto st = fs::status(path, ec);
  if (ec == std::errc::no_such_file_or_directory || st.type() == fs::file_type::not_found) return false;
  if (ec) return std::unexpected(ModelFileError::Unreadable{ec.message()});
  const auto size = fs::file_size(path, ec);
  if (ec) return std::unexpected(ModelFileError::Unreadable{ec.message()});
  if (size != file.size_bytes) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(ModelFileError::Unreadable{std::strerror(errno)});
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::vector<unsigned char> block(hash_block);
  for (;;) {
    const ssize_t got = ::read(fd, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      std::string error = std::strerror(errno);
      ::close(fd);
      return std::unexpected(ModelFileError::Unreadable{std::move(error)});
    }
    if (got == 0) break;
    EVP_DigestUpdate(ctx.get(), block.data(), static_cast<std::size_t>(got));
  }
  ::close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  return hex(digest, len) == file.sha256;
}

bool is_installed(const SpeechModelEntry& row, const fs::path& models_dir) {
  return regular_of_size(models_dir / row.file_name, row.size_bytes);
}

bool has_room_for(const fs::path& path, std::uint64_t bytes) {
  fs::path at = path;
  std::error_code ec;
  while (!fs::exists(at, ec) || ec) {
    if (!at.has_parent_path() || at.parent_path() == at) {
      at = "/";
      break;
    }
    at = at.parent_path();
  }
  struct statvfs vfs {};
  if (statvfs(at.c_str(), &vfs) != 0) return false;
  const unsigned __int128 available = static_cast<unsigned __int128>(vfs.f_frsize) * vfs.f_bavail;
  const unsigned __int128 needed = static_cast<unsigned __int128>(bytes) * 2;
  return available >= needed;
}

}  // namespace orvane::transcribe::speech_models
