#include "parakeet_files.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <array>
#include <cstdlib>

#include "orvane/base/path_variables.hpp"
#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/config/config.hpp"
#include "orvane/whisper_guard/diag.hpp"

namespace orvane::transcribe::parakeet {

namespace fs = std::filesystem;
namespace diag = whisper_guard::diag;

namespace {

constexpr std::string_view parakeet_target = "orvane_core::parakeet";
constexpr std::string_view project_url = "https://github.com/Frikallo/parakeet.cpp";

bool executable_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

fs::path parakeet_dir(const config::Config& config) { return config.transcription.model_path / "parakeet"; }

std::vector<std::string_view> tokenizer_names(std::string_view model) {
  if (model == "tdt-600m") return {"tdt-600m.tokenizer.vocab", "tdt-600m.vocab", "tokenizer.vocab", "vocab.txt"};
  if (model == "tdt-ctc-110m")
    return {"tdt-ctc-110m.tokenizer.vocab", "tdt-ctc-110m.vocab", "tokenizer.vocab", "vocab.txt"};
  return {"tokenizer.vocab", "vocab.txt"};
}

// Later duplicates go, by text or by components; the order stays.
std::vector<fs::path> distinct(const std::vector<fs::path>& in) {
  std::vector<fs::path> out;
  for (const auto& p : in)
    if (std::ranges::none_of(out, [&](const fs::path& q) { return q == p || q.native() == p.native(); }))
      out.push_back(p);
  return out;
}

std::optional<fs::path> find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    const fs::path candidate = (entry.empty() ? fs::current_path() : fs::path(entry)) / name;
    if (executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace

fs::path metadata_path(const config::Config& config, std::string_view model) {
  return parakeet_dir(config) / std::string(model) / std::string(install_metadata_file);
}

std::optional<ParakeetInstallMetadata> read_install_metadata(const config::Config& config, std::string_view model) {
  return load_install_metadata(parakeet_dir(config) / std::string(model));
}

std::optional<fs::path> resolve_model_file(const config::Config& config, std::string_view model) {
  const std::string m(model);
  const fs::path install = parakeet_dir(config) / m;
  std::vector<fs::path> candidates{fs::path(m), install / (m + ".safetensors")};
  if (auto metadata = read_install_metadata(config, model))
    if (auto file = install_file_path(install, metadata->model_file)) candidates.push_back(*file);
  candidates.push_back(parakeet_dir(config) / (m + ".safetensors"));
  candidates.push_back(parakeet_dir(config) / fmt::format("parakeet-{}.safetensors", m));
  candidates.push_back(parakeet_dir(config) / "model.safetensors");
  for (const auto& c : candidates)
    if (base::util::exists_following(c)) return c;
  return std::nullopt;
}

std::optional<fs::path> resolve_tokenizer_file(const config::Config& config, std::string_view model, std::string_view vocab) {
  if (!vocab.empty() && base::util::exists_following(fs::path(vocab))) return fs::path(vocab);
  const fs::path install = parakeet_dir(config) / std::string(model);
  const bool own_vocab = !vocab.empty() && vocab != "vocab.txt" && vocab != "tokenizer.vocab";
  std::vector<fs::path> candidates;
  if (own_vocab) candidates.push_back(install / std::string(vocab));
  if (auto metadata = read_install_metadata(config, model))
    if (auto file = install_file_path(install, metadata->tokenizer_file)) candidates.push_back(*file);
  for (auto name : tokenizer_names(model)) candidates.push_back(install / std::string(name));
  if (own_vocab) candidates.push_back(parakeet_dir(config) / std::string(vocab));
  for (auto name : tokenizer_names(model)) candidates.push_back(parakeet_dir(config) / std::string(name));
  for (const auto& c : distinct(candidates))
    if (base::util::exists_following(c)) return c;
  return std::nullopt;
}

std::expected<Discovered, ResolveParakeetBinaryError> discover_parakeet_binary() {
  std::vector<fs::path> candidates;
  if (const char* brew = std::getenv("HOMEBREW_PREFIX")) candidates.push_back(fs::path(brew) / "bin" / "parakeet");
  candidates.emplace_back("/opt/homebrew/bin/parakeet");
  candidates.emplace_back("/usr/local/bin/parakeet");
  if (const char* home = std::getenv("HOME")) {
    candidates.push_back(fs::path(home) / ".local" / "bin" / "parakeet");
    candidates.push_back(fs::path(home) / ".orvane" / "bin" / "parakeet");
  }
  if (auto found = find_on_path("parakeet")) candidates.push_back(*found);
  Discovered out;
  for (const auto& c : distinct(candidates)) {
    out.tried.push_back(c.string());
    if (executable_file(c)) {
      out.path = c;
      return out;
    }
  }
  return std::unexpected(ResolveParakeetBinaryError{fmt::format(
      "No working parakeet binary was found. Tried: {}. Run `pellum setup --parakeet` or install parakeet.cpp from {}.",
      fmt::join(out.tried, ", "), project_url)});
}

void log_binary_resolution(const std::vector<std::string>& tried, const fs::path& chosen) {
  diag::emit(diag::Level::Info, parakeet_target, "resolved parakeet binary",
             {{"step", "\"parakeet_resolve\""}, {"chosen_path", diag::quoted(chosen.string())},
              {"candidates_tried", fmt::format("[{}]", fmt::join(tried, ", "))}});
  base::logging::log_step("parakeet_resolve", chosen.string(), 0,
                    nlohmann::json{{"candidates_tried", tried}, {"chosen_path", chosen.string()}});
}

std::expected<fs::path, ResolveParakeetBinaryError> resolve_parakeet_binary(std::string_view configured, bool strict) {
  const std::string trimmed(base::text::trim_white_space(base::text::to_valid_utf8(configured)));
  if (trimmed.empty() || trimmed == "parakeet") {
    auto found = discover_parakeet_binary();
    if (!found) return std::unexpected(std::move(found.error()));
    log_binary_resolution(found->tried, found->path);
    return found->path;
  }
  if (executable_file(trimmed)) return fs::path(trimmed);
  if (strict)
    return std::unexpected(ResolveParakeetBinaryError{
        fmt::format("Configured parakeet binary '{}' is not executable or failed `--version`.", trimmed)});
  auto found = discover_parakeet_binary();
  if (!found)
    return std::unexpected(ResolveParakeetBinaryError{fmt::format(
        "Configured parakeet binary '{}' is not executable or failed `--version`. {}", trimmed, found.error().text())});
  diag::emit(diag::Level::Warn, parakeet_target,
             fmt::format("configured parakeet_binary at {} is not executable; auto-resolving to {}. Update your config "
                         "to silence this warning.",
                         trimmed, found->path.string()),
             {{"configured_path", diag::quoted(trimmed)}, {"found_path", diag::quoted(found->path.string())}});
  log_binary_resolution(found->tried, found->path);
  return found->path;
}

}  // namespace orvane::transcribe::parakeet

namespace orvane::transcribe::sherpa_engine {

namespace fs = std::filesystem;

fs::path model_dir(const config::Config& config) {
  const std::string configured(base::text::trim_white_space(base::text::to_valid_utf8(config.transcription.sherpa_model_dir)));
  if (!configured.empty()) return configured;
  if (const auto env = base::path_variable("ORVANE_SHERPA_MODEL_DIR"); env && base::text::valid_utf8(env->native())) {
    const std::string_view trimmed = base::text::trim_white_space(env->native());
    if (!trimmed.empty()) return fs::path(std::string(trimmed));
  }
  return config.transcription.model_path / "sherpa" / "parakeet-tdt-0.6b-v3-int8";
}

bool model_files_present(const fs::path& dir) {
  static constexpr std::array<std::pair<std::string_view, std::uint64_t>, 4> files = {{
      {"encoder.int8.onnx", 500'000'000},
      {"decoder.int8.onnx", 5'000'000},
      {"joiner.int8.onnx", 3'000'000},
      {"tokens.txt", 10'000},
  }};
  for (const auto& [name, minimum] : files) {
    struct stat st {};
    const fs::path p = dir / std::string(name);
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) < minimum)
      return false;
  }
  return true;
}

}  // namespace orvane::transcribe::sherpa_engine
