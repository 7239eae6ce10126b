// An accessibility layer for tests of its callers: elements are numbered, each answers
// the attributes the test set (a value or an error number), and a hook may change the
// world after any read, as a user typing meanwhile would. Header only.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "orvane/platform/accessibility.hpp"

namespace orvane::platform::accessibility {

class FakeAccessibility final : public Accessibility {
 public:
  struct Node final : Element {
    explicit Node(int id_) : id(id_) {}
    bool same_as(const Element& other) const override {
      const auto* node = dynamic_cast<const Node*>(&other);
      return node != nullptr && node->id == id;
    }
    int id;
  };

  // What a node answers; an attribute that is not set answers attribute_unsupported.
  struct Attributes {
    std::map<std::string, std::expected<Value, int>, std::less<>> values;
    std::expected<bool, int> settable = false;
    int set_result = 0;
  };

  bool is_supported = true;
  bool is_trusted = true;
  bool posting = true;
  std::optional<Frontmost> front;
  std::map<std::int32_t, int> applications;  // pid -> node id
  int paste_result = 0;
  // Called after every attribute read with the node and the attribute's name.
  std::function<void(int, std::string_view)> after_read;

  Owned element(int id) const { return std::make_shared<Node>(id); }
  Attributes& node(int id) { return nodes_[id]; }
  void set(int id, const std::string& name, std::expected<Value, int> value) {
    nodes_[id].values.insert_or_assign(name, std::move(value));
  }

  // What the layer was asked to do: "set <id> <value>" and "paste <pid>", in order.
  std::vector<std::string> acts;
  int reads = 0;

  bool supported() override { return is_supported; }
  bool trusted() override { return is_trusted; }
  bool can_post_events() override { return posting; }
  std::optional<Frontmost> frontmost() override { return front; }
  std::expected<Owned, int> application(std::int32_t pid) override {
    const auto found = applications.find(pid);
    if (found == applications.end()) return std::unexpected(cannot_complete);
    return element(found->second);
  }
  std::expected<Value, int> copy_attribute(const Element& e, std::string_view name) override {
    ++reads;
    const int id = static_cast<const Node&>(e).id;
    std::expected<Value, int> value = std::unexpected(attribute_unsupported);
    if (const auto found = nodes_[id].values.find(name); found != nodes_[id].values.end()) value = found->second;
    if (after_read) after_read(id, name);
    return value;
  }
  std::expected<bool, int> is_settable(const Element& e, std::string_view) override {
    return nodes_[static_cast<const Node&>(e).id].settable;
  }
  int set_value(const Element& e, std::string_view value) override {
    const int id = static_cast<const Node&>(e).id;
    acts.push_back("set " + std::to_string(id) + " " + std::string(value));
    Attributes& node = nodes_[id];
    if (node.set_result == 0) node.values.insert_or_assign("AXValue", Value(std::string(value)));
    return node.set_result;
  }
  int set_caret(const Element& e, std::int64_t offset) override {
    const int id = static_cast<const Node&>(e).id;
    acts.push_back("caret " + std::to_string(id) + " " + std::to_string(offset));
    nodes_[id].values.insert_or_assign("AXSelectedTextRange", Value(Range{offset, 0}));
    return 0;
  }
  int post_paste(std::uint32_t window, PasteKeys keys) override {
    acts.push_back("paste " + std::to_string(window) + (keys == PasteKeys::control_shift_v ? " shift" : ""));
    return paste_result;
  }

 private:
  std::map<int, Attributes> nodes_;
};

}  // namespace orvane::platform::accessibility
