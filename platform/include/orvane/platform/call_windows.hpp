// Reading call applications' windows: the running applications and their
// accessibility trees (element attributes and children). Where the platform has no
// such interface, or Pellum is not trusted to use it, nothing is listed and nothing is
// read; callers treat that as "not available on this platform". On Linux this is
// AT-SPI2 (its own library, orvane_platform_accessibility).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::platform {

// An element of an application's accessibility tree, as the platform names it.
struct AxElement {
  std::uint64_t id = 0;
  bool operator==(const AxElement&) const = default;
};

struct RunningApp {
  int pid = 0;
  // The identifier the call-window readers know the application by; on Linux the one
  // `call_app_identifier` gives its accessible name.
  std::optional<std::string> bundle_id;
};

class Accessibility {
 public:
  virtual ~Accessibility() = default;
  // Whether this program may read other applications' windows.
  virtual bool is_trusted() = 0;
  virtual std::vector<RunningApp> running_applications() = 0;
  virtual std::optional<AxElement> application_element(int pid) = 0;
  // Every later call on the element gives up after this long. Element handles stay
  // good until the running applications are listed again.
  virtual void set_messaging_timeout(AxElement element, double seconds) = 0;
  // Asks an application that builds its tree only on request (web views) to build it.
  virtual void set_manual_accessibility(AxElement element) = 0;
  // None when the attribute is missing, fails, or is not of the asked type.
  virtual std::optional<std::string> string_attribute(AxElement element, std::string_view name) = 0;
  virtual std::optional<std::vector<std::optional<std::string>>> string_list_attribute(AxElement element,
                                                                                       std::string_view name) = 0;
  virtual std::optional<std::vector<AxElement>> element_list_attribute(AxElement element, std::string_view name) = 0;
};

// This platform's interface: AT-SPI2, trusted while the desktop's accessibility bus is
// enabled and its registry answers.
Accessibility& system_accessibility();

// The identifier of a call application or browser from the name it gives itself on
// AT-SPI ("zoom", "Google Chrome", "Firefox", ...); none for any other application.
std::optional<std::string> call_app_identifier(std::string_view application_name);

}  // namespace orvane::platform
