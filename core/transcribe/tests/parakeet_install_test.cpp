#include <gtest/gtest.h>

#include "orvane/transcribe/parakeet_install.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::transcribe::parakeet {
namespace {

using test_support::TempDir;
using test_support::write_text;

std::string metadata(std::string_view model_file = R"({"filename":"model.bin","size_bytes":12})",
                     std::string_view extra = "") {
  return std::string(R"({"schema_version":1,"model_id":"parakeet-tdt-0.6b-v3","source_repo":"org/repo",)") +
         R"("source_artifact":"model.bin","model_file":)" + std::string(model_file) +
         R"(,"tokenizer_file":["tokenizer.model",7],"installed_at":"yesterday")" + std::string(extra) + "}";
}

TEST(ParakeetInstall, ReaderCases) {
  const std::pair<std::string, std::string> cases[] = {
      {metadata(), "read"},
      {metadata(R"({"filename":"model.bin","size_bytes":12})", R"(,"signature":{"alg":"none"})"), "read"},
      {metadata(R"(["model.bin",12])"), "read"},
      {metadata(R"(["model.bin"])"), "invalid length 1, expected struct ParakeetInstallFile with 2 elements"},
      {metadata(R"({"filename":"model.bin"})"), "missing field `size_bytes`"},
      {metadata(R"({"filename":"model.bin","size_bytes":-1})"), "invalid value: integer `-1`, expected u64"},
      {metadata(R"({"filename":"model.bin","size_bytes":12.5})"), "invalid type: floating point `12.5`, expected u64"},
      {metadata(R"({"filename":null,"size_bytes":1})"), "invalid type: null, expected a string"},
      {metadata("null"), "invalid type: null, expected struct ParakeetInstallFile"},
      {metadata(R"({"filename":"model.bin","size_bytes":12})", R"(,"model_id":"again")"), "duplicate field `model_id`"},
      {R"({"schema_version":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"schema_version":1,"source_repo":"r","source_artifact":"a","model_file":["m",1],"tokenizer_file":["t",1]})",
       "missing field `model_id`"},
      {R"([1,"id","repo","artifact",["m",1],["t",1]])",
       "invalid length 6, expected struct ParakeetInstallMetadata with 7 elements"},
      {R"([1,"id","repo","artifact",["m",1],["t",1],"2025-03-04"])", "read"},
      {metadata() + "x", "trailing characters"},
  };
  for (const auto& [text, want] : cases) {
    auto r = read_install_metadata(text);
    EXPECT_EQ(r ? "read" : r.error().message, want) << text;
  }
  auto m = read_install_metadata(metadata());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->installed_at, "yesterday");  // never parsed
  EXPECT_EQ(m->tokenizer_file, (ParakeetInstallFile{"tokenizer.model", 7}));
}

TEST(ParakeetInstall, OnlyPlainFileNamesAreJoined) {
  const std::pair<std::string_view, bool> names[] = {
      {"model.bin", true}, {"..model", true}, {"a b.onnx", true},
      {"", false}, {".", false}, {"..", false}, {"../../.ssh/id_rsa", false}, {"/etc/passwd", false},
      {"sub/model.bin", false}, {std::string_view("a\0b", 3), false},
  };
  for (const auto& [name, plain] : names) EXPECT_EQ(is_plain_file_name(name), plain) << name;
  EXPECT_EQ(install_file_path("/m/p", {"model.bin", 1}), std::filesystem::path("/m/p/model.bin"));
  EXPECT_EQ(install_file_path("/m/p", {"../x", 1}), std::nullopt);
}

TEST(ParakeetInstall, LoadingCountsEveryFailureAsAbsent) {
  TempDir dir;
  EXPECT_EQ(load_install_metadata(dir.path()), std::nullopt);  // missing
  write_text(dir / "metadata.json", metadata(R"({"filename":"model.bin"})"));
  EXPECT_EQ(load_install_metadata(dir.path()), std::nullopt);
  write_text(dir / "metadata.json", metadata(R"({"filename":"../../outside.bin","size_bytes":1})"));
  EXPECT_EQ(load_install_metadata(dir.path()), std::nullopt);
  write_text(dir / "metadata.json", metadata().replace(metadata().find("tokenizer.model"), 15, "/tmp/tok"));
  EXPECT_EQ(load_install_metadata(dir.path()), std::nullopt);
  write_text(dir / "metadata.json", metadata());
  ASSERT_TRUE(load_install_metadata(dir.path()));
  EXPECT_EQ(load_install_metadata(dir.path())->model_file.filename, "model.bin");
}

}  // namespace
}  // namespace orvane::transcribe::parakeet
