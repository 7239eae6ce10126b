// The wire forms of UserError, as golden texts.
#include <gtest/gtest.h>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/json/user_error.hpp"

namespace orvane {
namespace {

UserError fixed(std::string_view code, std::optional<std::string_view> provider, std::string_view detail) {
  UserError e = UserError::make(code, provider, detail);
  e.id = "0a1b2c3d";  // the id is random per occurrence
  return e;
}

TEST(UserErrorWire, GoldenTextAndValueForms) {
  const UserError key = fixed("summary.key_invalid", "OpenAI", "HTTP 401");
  EXPECT_EQ(json::user_error_text(key),
            R"({"code":"summary.key_invalid","area":"summary","message":"OpenAI rejected your API key. )"
            R"(Reconnect it in Summary settings.","action":"open_summary_settings","detail":"HTTP 401",)"
            R"("id":"0a1b2c3d","transient":false})");
  // As a value tree (an IPC failure, an event payload) the same members, keys sorted.
  EXPECT_EQ(json::user_error_value(key).dump(),
            R"({"action":"open_summary_settings","area":"summary","code":"summary.key_invalid",)"
            R"("detail":"HTTP 401","id":"0a1b2c3d","message":"OpenAI rejected your API key. )"
            R"(Reconnect it in Summary settings.","transient":false})");

  // No action: the key stays, null. No detail: an empty string, never left out.
  const UserError unknown = fixed("app.unknown", std::nullopt, "");
  EXPECT_EQ(json::user_error_text(unknown),
            R"({"code":"app.unknown","area":"app","message":"Something went wrong. Pellum saved the details.",)"
            R"("action":null,"detail":"","id":"0a1b2c3d","transient":false})");
  const UserError offline = fixed("network.offline", "Groq", "");
  EXPECT_EQ(json::user_error_value(offline)["action"], "retry");
  EXPECT_EQ(json::user_error_value(offline)["transient"], true);
}

TEST(UserErrorWire, ActionNamesMatchTheLandedNames) {
  for (std::size_t i = 0; i < json::EnumForms<UserErrorAction>::forms.size(); ++i)
    EXPECT_EQ(json::EnumForms<UserErrorAction>::forms[i], user_error_action_name(static_cast<UserErrorAction>(i)));
}

// A record that carries a UserError writes it in the text form, in place.
struct Status {
  bool ok = false;
  std::optional<UserError> error;

  static const json::Record<Status>& json_record() {
    static const json::Record<Status> r{"Status",
                                        {json::required("ok", &Status::ok), json::optional("error", &Status::error)}};
    return r;
  }
};

TEST(UserErrorWire, MemberOfATextRecordAndReadBack) {
  Status s;
  EXPECT_EQ(json::dump(json::write(s)), R"({"ok":false,"error":null})");
  s.error = fixed("app.unknown", std::nullopt, "");
  const std::string text = json::dump(json::write(s));
  EXPECT_EQ(text, R"({"ok":false,"error":)" + json::user_error_text(*s.error) + "}");
  auto back = json::read<Status>(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->error->code, "app.unknown");
  EXPECT_FALSE(back->error->action.has_value());
}

}  // namespace
}  // namespace orvane
