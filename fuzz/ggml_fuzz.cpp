// The ggml model-file walk over an outside file: the header, mel filters, vocabulary
// and every tensor header must describe exactly the bytes the file holds before
// whisper.cpp may load it. The file is written into the temporary home.
#include <cstddef>
#include <cstdint>
#include <fstream>

#include "fuzz_home.hpp"
#include "orvane/transcribe/model_paths.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto path = orvane::fuzz::Home::get().path() / "ggml-fuzz.bin";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  if (auto checked = orvane::transcribe::open_checked_whisper_model(path); !checked)
    (void)checked.error().text();
  return 0;
}
