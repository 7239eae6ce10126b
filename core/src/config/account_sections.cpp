#include "orvane/config/account_sections.hpp"

namespace orvane::config {

using schema::field;

const schema::Record<ConsentConfig>& ConsentConfig::toml_schema() {
  using R = ConsentConfig;
  static const schema::Record<R> record{"ConsentConfig", {
  }};
  return record;
}

const schema::Record<IdentityConfig>& IdentityConfig::toml_schema() {
  using R = IdentityConfig;
  static const schema::Record<R> record{"IdentityConfig", {
  }};
  return record;
}

const schema::Record<CalendarConfig>& CalendarConfig::toml_schema() {
  using R = CalendarConfig;
  static const schema::Record<R> record{"CalendarConfig", {
  }};
  return record;
}

const schema::Record<VaultConfig>& VaultConfig::toml_schema() {
  using R = VaultConfig;
  static const schema::Record<R> record{"VaultConfig", {
  }};
  return record;
}

const schema::Record<RetentionConfig>& RetentionConfig::toml_schema() {
  using R = RetentionConfig;
  static const schema::Record<R> record{"RetentionConfig", {
  }};
  return record;
}

}  // namespace orvane::config
