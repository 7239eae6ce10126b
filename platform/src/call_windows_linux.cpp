#include "orvane/platform/call_windows.hpp"

namespace orvane::platform {

namespace {

// Reading call windows is not available on this platform.
class Unavailable final : public Accessibility {
 public:
  bool is_trusted() override { return false; }
  std::vector<RunningApp> running_applications() override { return {}; }
  std::optional<AxElement> application_element(int) override { return std::nullopt; }
  void set_messaging_timeout(AxElement, double) override {}
  void set_manual_accessibility(AxElement) override {}
  std::optional<std::string> string_attribute(AxElement, std::string_view) override { return std::nullopt; }
  std::optional<std::vector<std::optional<std::string>>> string_list_attribute(AxElement, std::string_view) override {
    return std::nullopt;
  }
  std::optional<std::vector<AxElement>> element_list_attribute(AxElement, std::string_view) override {
    return std::nullopt;
  }
};

}  // namespace

Accessibility& system_accessibility() {
  static Unavailable unavailable;
  return unavailable;
}

}  // namespace orvane::platform
