// What a wide object costs the strict reader: 100,000 keys read into a value (as the MCP
// server, the page bridge and the carried keys of a record read them) and into a record
// that carries its unknown keys, beside the reader's own scan of the same text, the
// floor of passing over every byte once. --quick: 20,000 keys, the case the suite runs
// (a reader that looks each key up by a walk of those before it is about 700 times the
// scan there). The program fails when its last line misses its goal: ≤ 20 for the full
// run; ≤ 100 for the suite's, which runs beside other work (a busy machine has shown
// 25, a quiet one 12), and which the quadratic fault still misses sevenfold.
#include <fmt/core.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>

#include "best_time.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/json/record.hpp"

namespace {

namespace json = orvane::json;
using orvane::bench::best_ms;

struct Carrier {
  std::string name;
  json::Json carried;

  static const json::Record<Carrier>& json_record() {
    static const json::Record<Carrier> r{
        "Carrier", {json::defaulted("name", &Carrier::name)}, json::Unknown::carry, &Carrier::carried};
    return r;
  }
};

std::string wide_object(int keys) {
  std::string text = "{";
  for (int i = 0; i < keys; ++i) text += fmt::format("{}\"k{}\":{}", i == 0 ? "" : ",", i, i);
  return text + "}";
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::string_view(argv[1]) == "--quick";
  const std::size_t keys = quick ? 20'000 : 100'000;
  const std::string text = wide_object(static_cast<int>(keys));
  const double scan = best_ms(5, [&] {
    json::Reader r(text);
    if (!r.skip() || !r.end()) throw std::runtime_error("the scan refused the text");
  });
  const double value = best_ms(5, [&] {
    if (auto v = json::read<json::Json>(text); !v || v->size() != keys) throw std::runtime_error("value read failed");
  });
  const double carried = best_ms(5, [&] {
    if (auto v = json::read<Carrier>(text); !v || v->carried.size() != keys) throw std::runtime_error("record failed");
  });
  fmt::print("{} keys, {} KB: scan {:.1f} ms, value {:.1f} ms, carried record {:.1f} ms\n", keys, text.size() / 1000,
             scan, value, carried);
  const double goal = quick ? 100 : 20;
  const double ratio = std::max(value, carried) / scan;
  fmt::print("wide object read / scan: {:.1f}× (goal: ≤ {:.0f}, linear in the keys)\n", ratio, goal);
  return ratio <= goal ? 0 : 1;
}
