// The settings file over outside text, as the programs handle it: a file the strict
// load accepts stays loadable after a save and after a one-key update. (The reading
// itself is fuzzed with the TOML editor; this target pays for the durable writes.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "fuzz_home.hpp"
#include "orvane/config/config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using orvane::config::Config;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!orvane::config::parse_document(text)) return 0;
  const auto path = orvane::fuzz::Home::get().path() / "config" / "config.toml";
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(text.size()));
  auto loaded = Config::load_strict_from(path);
  if (!loaded) return 0;
  if (loaded->save_to(path) && !Config::load_strict_from(path)) std::abort();
  if (Config::upsert_string_setting_at(path, "transcription", "model", "base") && !Config::load_strict_from(path))
    std::abort();
  return 0;
}
