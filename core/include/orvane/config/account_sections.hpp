// Who the user is and what they allow: [consent], [identity], [calendar], [vault] and [retention].
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orvane/config/paths.hpp"
#include "orvane/config/schema.hpp"

namespace orvane::config {

struct ConsentConfig {
  bool operator==(const ConsentConfig&) const = default;
  static const schema::Record<ConsentConfig>& toml_schema();
};

struct IdentityConfig {
  bool operator==(const IdentityConfig&) const = default;
  static const schema::Record<IdentityConfig>& toml_schema();
};

struct CalendarConfig {
  bool operator==(const CalendarConfig&) const = default;
  static const schema::Record<CalendarConfig>& toml_schema();
};

struct VaultConfig {
  bool operator==(const VaultConfig&) const = default;
  static const schema::Record<VaultConfig>& toml_schema();
};

struct RetentionConfig {
  bool operator==(const RetentionConfig&) const = default;
  static const schema::Record<RetentionConfig>& toml_schema();
};

}  // namespace orvane::config
