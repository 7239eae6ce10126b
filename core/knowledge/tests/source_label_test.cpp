#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#include "orvane/knowledge/source_label.hpp"
#include "support/env.hpp"

extern char** environ;

namespace orvane::knowledge {
namespace {

std::uint64_t openssl_siphash13(const SipKey& key, std::string_view bytes) {
  unsigned char raw[16];
  for (int i = 0; i < 16; ++i) raw[i] = static_cast<unsigned char>(key[i / 8] >> (8 * (i % 8)));
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  unsigned int size = 8, c_rounds = 1, d_rounds = 3;
  OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_SIZE, &size),
                         OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
                         OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds), OSSL_PARAM_construct_end()};
  unsigned char out[8] = {};
  std::size_t written = 0;
  const bool ok = EVP_MAC_init(ctx, raw, sizeof raw, params) == 1 &&
                  EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1 &&
                  EVP_MAC_final(ctx, out, &written, sizeof out) == 1;
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  EXPECT_TRUE(ok && written == 8);
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value |= std::uint64_t{out[i]} << (8 * i);
  return value;
}

TEST(SipHash, MatchesOpenSslWithOneAndThreeRounds) {
  std::mt19937_64 random(7);
  for (std::size_t length = 0; length <= 40; ++length) {
    const SipKey key{random(), random()};
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i) bytes += static_cast<char>(random());
    EXPECT_EQ(siphash13(key, bytes), openssl_siphash13(key, bytes)) << length;
  }
}

TEST(SourceLabel, IsStableWithinAProcessAndNamesNoPath) {
  const std::string a = privacy_safe_source_scope("/home/ana/meetings/plan.md");
  EXPECT_TRUE(std::regex_match(a, std::regex("src-[0-9a-f]{16}"))) << a;
  EXPECT_EQ(privacy_safe_source_scope("/home/ana/meetings/plan.md"), a);
  EXPECT_NE(privacy_safe_source_scope("/home/ana/meetings/plan2.md"), a);
}

// Run by the test below in a fresh process: writes the label where it is told to.
TEST(SourceLabel, PrintsItsLabelForAnotherProcess) {
  const char* out = std::getenv("PELLUM_SOURCE_LABEL_OUT");
  if (out == nullptr) GTEST_SKIP() << "run by AnotherProcessGivesAnotherLabel";
  std::ofstream(out) << privacy_safe_source_scope("/home/ana/meetings/plan.md");
}

TEST(SourceLabel, AnotherProcessGivesAnotherLabel) {
  testing::TempDir dir;
  const std::string out = (dir.path() / "label").string();
  const std::string filter = "--gtest_filter=SourceLabel.PrintsItsLabelForAnotherProcess";
  const std::string variable = "PELLUM_SOURCE_LABEL_OUT=" + out;
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  env.push_back(const_cast<char*>(variable.c_str()));
  env.push_back(nullptr);
  char exe[] = "/proc/self/exe";
  char* argv[] = {exe, const_cast<char*>(filter.c_str()), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, exe, nullptr, nullptr, argv, env.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::stringstream theirs;
  theirs << std::ifstream(out).rdbuf();
  EXPECT_TRUE(theirs.str().starts_with("src-")) << theirs.str();
  EXPECT_NE(theirs.str(), privacy_safe_source_scope("/home/ana/meetings/plan.md"));
}

}  // namespace
}  // namespace orvane::knowledge
