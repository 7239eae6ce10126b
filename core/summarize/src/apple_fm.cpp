#include "apple_fm.hpp"

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <mutex>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/storage/bounded_child.hpp"
#include "apple_fm_records.hpp"
#include "private_tmp.hpp"

namespace orvane::summarize::apple_fm {
namespace {

struct HelperRun {
  std::string stdout_bytes;
  bool success = false;
};

std::optional<HelperRun> run_helper(const std::filesystem::path& helper, std::vector<std::string> args,
                                    std::chrono::seconds budget) {
  storage::bounded_child::BoundedCommand command(helper.string());
  command.args(args);
  auto run = std::move(command).run(nullptr, storage::bounded_child::StdoutPolicy::Capture{10u << 20},
                                    {4096, std::chrono::duration_cast<std::chrono::nanoseconds>(budget)}, false);
  if (!run || run->timed_out) return std::nullopt;
  return HelperRun{std::move(run->stdout_bytes), run->status == 0};
}

}  // namespace

std::optional<std::filesystem::path> ensure_helper() {
  const char* named = std::getenv("ORVANE_APPLE_FM_HELPER");
  if (named == nullptr || *named == '\0') return std::nullopt;
  std::error_code ec;
  if (!std::filesystem::exists(named, ec)) {
    spdlog::warn("ORVANE_APPLE_FM_HELPER set but does not exist path={}", named);
    return std::nullopt;
  }
  return std::filesystem::absolute(named, ec);
}

bool is_available() {
  const std::optional<std::filesystem::path> helper = ensure_helper();
  if (!helper) return false;
  const std::optional<HelperRun> run = run_helper(*helper, {"capabilities"}, std::chrono::seconds(30));
  if (!run) {
    spdlog::warn("apple-fm capabilities probe timed out");
    return false;
  }
  return run->success && available_from_output(run->stdout_bytes);
}

bool is_available_cached() {
  static std::once_flag once;
  static bool available = false;
  std::call_once(once, [] { available = is_available(); });
  return available;
}

std::expected<std::string, std::string> generate(std::string_view system_prompt, std::string_view prompt) {
  if (std::getenv("ORVANE_APPLE_FM_HELPER") == nullptr) return std::unexpected(std::string(not_on_this_platform));
  const std::optional<std::filesystem::path> helper = ensure_helper();
  if (!helper) return std::unexpected(std::string("apple-fm helper not available"));
  const nlohmann::json input = {{"systemPrompt", system_prompt}, {"prompt", prompt}};
  auto file = summarize::write_private_temp("apple-fm", ".json",
                                            input.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  if (!file) return std::unexpected(file.error());
  const std::optional<HelperRun> run =
      run_helper(*helper, {"generate", "--input-file", file->string()}, std::chrono::seconds(240));
  std::error_code ec;
  std::filesystem::remove(*file, ec);
  if (!run) return std::unexpected(std::string("apple-fm generation timed out"));
  return generation_from_output(run->stdout_bytes);
}

}  // namespace orvane::summarize::apple_fm
