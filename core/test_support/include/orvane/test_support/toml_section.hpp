// Test support: reading one configuration section from a TOML snippet and writing a
// record back as its canonical text, as the root reader and writer do for each section.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "orvane/config/toml_schema.hpp"

namespace orvane::test_support {

// Reads the value under `key` of a parsed snippet as R.
template <class R>
config::schema::Read<R> read_section(std::string_view text, std::string_view key) {
  auto doc = toml::parse(text);
  if (!doc)
    return std::unexpected(config::schema::ReadError{"syntax: " + std::string(doc.error().description()), {}, {}});
  const toml::node* node = doc.table().get(key);
  if (node == nullptr) return std::unexpected(config::schema::ReadError{"no key " + std::string(key), {}, {}});
  return config::schema::read_record<R>(*node);
}

// "message at a.b" for a failed read, so one expected string states both.
template <class R>
std::string read_failure(std::string_view text, std::string_view key) {
  auto r = read_section<R>(text, key);
  if (r) return "read succeeded";
  std::string path;
  for (const auto& k : r.error().path) path += (path.empty() ? "" : ".") + k;
  return r.error().message + " at " + path;
}

// The canonical text of a record written as the table `key`.
template <class R>
std::string written(const R& record, std::string_view key) {
  config::schema::OutTable root;
  auto w = config::schema::write_into(record, root.table(key));
  EXPECT_TRUE(w) << (w ? "" : w.error().message);
  return config::schema::render(root);
}

template <class R>
void expect_round_trip(const R& record, std::string_view key) {
  std::string text = written(record, key);
  auto back = read_section<R>(text, key);
  ASSERT_TRUE(back) << back.error().message << "\n" << text;
  EXPECT_EQ(*back, record) << text;
}

}  // namespace orvane::test_support
