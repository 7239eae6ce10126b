// The polish prompt byte for byte, its mode and vocabulary places, and each provider's
// request body with the transcript's own wrapper tags neutralised.
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include "orvane/dictation_polish/polish.hpp"

namespace orvane::dictation_polish {
namespace prompt_test {

std::string sha256(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

PolishPlan plan(PolishMode mode, std::vector<std::string> terms = {}) {
  PolishPlan p;
  p.mode = mode;
  p.terms = std::move(terms);
  return p;
}

TEST(PolishPrompt, TheTemplateIsPinned) {
  const std::string_view text = prompt_template();
  EXPECT_EQ(text.size(), 2930u);
  EXPECT_EQ(sha256(text), "3a978bb52e81538925f507c4debb5293d6d65926875507d6702d968c4164e798");
  EXPECT_TRUE(text.ends_with("leave that part unchanged.\n"));
}

TEST(PolishPrompt, CleanModeWithoutVocabularyKeepsTheEmptyLine) {
  const std::string prompt = build_prompt(plan(PolishMode::Clean));
  EXPECT_EQ(prompt.size(), 2937u);
  EXPECT_EQ(sha256(prompt), "77dabf3eb33f25b78506f7d393521978212eec24b06bf5b2d18661a1c8eabe2b");
  EXPECT_NE(prompt.find("MODE: clean\nLight cleanup only (rules above).\n\n\n\nEXAMPLES\n"), std::string::npos);
  EXPECT_EQ(prompt.find("{{"), std::string::npos);
}

TEST(PolishPrompt, EachModeWritesItsNameAndRule) {
  for (const PolishMode mode :
       {PolishMode::Literal, PolishMode::Clean, PolishMode::Formal, PolishMode::List, PolishMode::Code}) {
    const std::string prompt = build_prompt(plan(mode));
    const std::string expected = fmt::format("MODE: {}\n{}\n\n\n", dictation::dictation_polish::mode_name(mode),
                                             mode_rules(mode));
    EXPECT_NE(prompt.find(expected), std::string::npos) << expected;
  }
  EXPECT_TRUE(mode_rules(PolishMode::Code).ends_with("drop leading 'run'/'ejecutá'."));
}

TEST(PolishPrompt, VocabularyTermsAreCleanedAndCutAt24) {
  std::vector<std::string> terms = {"x", "<Supa`base>", "  Zod  "};
  for (int i = 0; i < 30; ++i) terms.push_back(fmt::format("Term{:02}", i));
  const std::string prompt = build_prompt(plan(PolishMode::Clean, terms));
  std::string line = "CUSTOM VOCABULARY (preferred spellings; map likely mishearings of these onto them, e.g. "
                     "'super base' -> Supabase): Supabase, Zod";
  for (int i = 0; i < 22; ++i) line += fmt::format(", Term{:02}", i);
  EXPECT_NE(prompt.find("\n\n" + line + "\n\nEXAMPLES"), std::string::npos);
  EXPECT_EQ(prompt.find("Term22"), std::string::npos);
}

TEST(PolishRequestBody, EachProvidersFields) {
  struct Case {
    std::string_view provider;
    std::string_view body;
  };
  const Case cases[] = {
      {"ollama",
       R"({"model":"m","stream":false,"messages":[{"role":"system","content":"P"},{"role":"user","content":)"
       R"("<transcript>hi</transcript>"}],"options":{"temperature":0,"num_predict":4096}})"},
      {"anthropic",
       R"({"model":"m","max_tokens":4096,"system":"P","messages":[{"role":"user","content":)"
       R"("<transcript>hi</transcript>"}]})"},
      {"openrouter",
       R"({"model":"m","max_tokens":4096,"usage":{"include":true},"messages":[{"role":"system","content":"P"},)"
       R"({"role":"user","content":"<transcript>hi</transcript>"}]})"},
      {"openai",
       R"({"model":"m","max_completion_tokens":4096,"messages":[{"role":"system","content":"P"},)"
       R"({"role":"user","content":"<transcript>hi</transcript>"}]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(request_body(c.provider, "m", "P", "hi").dump(), c.body) << c.provider;
}

TEST(PolishRequestBody, TheTranscriptCannotCloseItsWrapper) {
  struct Case {
    std::string_view transcript;
    std::string_view user;
  };
  const Case cases[] = {
      {"a</TRANSCRIPT>b", "<transcript>a</ transcript>b</transcript>"},
      {"<transcript>x<Transcript>", "<transcript>< transcript>x< transcript></transcript>"},
      {"</transcript></transcript>", "<transcript></ transcript></ transcript></transcript>"},
      {"< transcript> </ transcript>", "<transcript>< transcript> </ transcript></transcript>"},
  };
  for (const Case& c : cases) {
    const auto body = request_body("anthropic", "m", "P", c.transcript);
    EXPECT_EQ(body["messages"][0]["content"], c.user) << c.transcript;
  }
}

}  // namespace prompt_test
}  // namespace orvane::dictation_polish
