// The codec of a file named by a record of the data directory (orvane/base/data_paths.hpp):
// written relative to the data directory when it lies in it, read against the data
// directory this process works in.
//
//   json::required<json::DataPathCodec>("audio_path", &ProcessingJob::audio_path)
#pragma once

#include <filesystem>

#include "orvane/base/json/record.hpp"

namespace orvane::json {

struct DataPathCodec {
  static Read<std::filesystem::path> read(Reader& r);
  static void write_into(const std::filesystem::path& v, Json& out);
  static Json write(const std::filesystem::path& v);
};

// `null`, or a file named as DataPathCodec names one.
using OptionalDataPathCodec = OptionalCodec<DataPathCodec>;

}  // namespace orvane::json
