// The strict JSON pull reader and the record kit over outside bytes: any value, and
// two records that use every presence kind, codec and unknown-key rule. What the
// reader accepts, the writer writes back in a form the reader accepts again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_home.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/base/json/shared.hpp"

namespace orvane::json {

enum class FuzzShade : std::uint8_t { Red, LightBlue };

template <>
struct EnumForms<FuzzShade> {
  static constexpr std::array<std::string_view, 2> forms = {"red", "light-blue"};
};

namespace {

struct Span {
  std::string speaker;
  double start = 0;
  float end = 0;

  static const Record<Span>& json_record() {
    static const Record<Span> r{"Span", {required("speaker", &Span::speaker), required("start", &Span::start),
                                         defaulted("end", &Span::end)}};
    return r;
  }
};

struct Everything {
  std::string name;
  std::uint32_t count = 0;
  std::optional<std::string> note;
  std::vector<std::string> tags = {"x"};
  std::optional<FuzzShade> shade;
  std::uint8_t level = 7;
  std::int64_t delta = 0;
  std::uint16_t port = 0;
  std::int32_t offset = 0;
  bool on = false;
  std::filesystem::path file;
  std::optional<base::timefmt::DateTime> at;
  std::map<std::string, std::uint64_t> sizes;
  std::vector<Json> extra;
  std::vector<Span> spans;
  std::optional<Span> first;
  Json carried;

  static const Record<Everything>& json_record() {
    static const Record<Everything> r{"Everything",
                                      {
                                          required("name", &Everything::name),
                                          defaulted("count", &Everything::count),
                                          optional("note", &Everything::note),
                                          defaulted("tags", &Everything::tags),
                                          optional_defaulted("shade", &Everything::shade, Write::unless_empty),
                                          defaulted("level", &Everything::level),
                                          defaulted("delta", &Everything::delta),
                                          defaulted("port", &Everything::port),
                                          defaulted("offset", &Everything::offset),
                                          defaulted("on", &Everything::on),
                                          defaulted("file", &Everything::file),
                                          optional_defaulted("at", &Everything::at),
                                          defaulted("sizes", &Everything::sizes, Write::unless_empty),
                                          defaulted("extra", &Everything::extra, Write::unless_empty),
                                          defaulted("spans", &Everything::spans, Write::unless_empty),
                                          optional_defaulted("first", &Everything::first),
                                      },
                                      Unknown::carry,
                                      &Everything::carried};
    return r;
  }
};

struct Closed {
  bool on = false;
  std::vector<Span> spans;

  static const Record<Closed>& json_record() {
    static const Record<Closed> r{"Closed", {defaulted("on", &Closed::on), defaulted("spans", &Closed::spans)},
                                  Unknown::refuse};
    return r;
  }
};

struct Percent {
  std::uint8_t confidence = 0;

  static const Record<Percent>& json_record() {
    static const Record<Percent> r{
        "Percent", {defaulted<ConfidencePercentCodec>("confidence", &Percent::confidence)}};
    return r;
  }
};

// What the writer made of a record the reader accepted must read back.
template <class R>
void round_trip(std::string_view text) {
  auto first = read<R>(text);
  if (!first) {
    (void)first.error().text();
    return;
  }
  const std::string written = dump(write(*first));
  if (!read<R>(written)) std::abort();
}

}  // namespace

}  // namespace orvane::json

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvane::json;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  Reader reader(text);
  if (auto value = read_any(reader); value && reader.end()) {
    const std::string compact = dump(*value);
    const std::string pretty = dump(*value, true);
    if (!read<Json>(compact) || !read<Json>(pretty)) std::abort();
  }
  if (auto skipped = Reader(text); skipped.skip()) (void)skipped.end();

  round_trip<Everything>(text);
  round_trip<std::vector<Everything>>(text);
  round_trip<Closed>(text);
  round_trip<Percent>(text);
  round_trip<std::map<std::string, std::vector<std::int64_t>>>(text);
  round_trip<std::optional<double>>(text);
  return 0;
}
