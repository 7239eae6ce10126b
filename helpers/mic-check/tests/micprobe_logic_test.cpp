// The checker's decisions over readers and probes the test sets: undetermined answers
// that must not turn into false, which probes run for a snapshot, and the JSON line.
#include <gtest/gtest.h>

#include <map>

#include "micprobe.cpp"

namespace micprobe_logic_test {

using namespace micprobe;

// A device: its channels (nothing: the stream configuration cannot be read) and its
// running flag (nothing: unreadable).
struct FakeDevice {
  std::optional<std::uint32_t> channels;
  std::optional<std::uint32_t> running;
};
struct FakeProcess {
  std::optional<std::uint32_t> input;
  std::optional<std::uint32_t> output;
  std::optional<std::int32_t> pid;
};

class FakeService : public AudioService {
 public:
  std::optional<std::vector<FakeDevice>> devices = std::vector<FakeDevice>{};
  std::optional<std::vector<FakeProcess>> processes = std::vector<FakeProcess>{};
  int process_reads = 0;

  ObjectIds object_ids(Selector selector) override {
    std::vector<ObjectId> ids;
    if (selector == Selector::Devices) {
      if (!devices) return std::nullopt;
      for (ObjectId i = 0; i < devices->size(); ++i) ids.push_back(i);
    } else {
      ++process_reads;
      if (!processes) return std::nullopt;
      for (ObjectId i = 0; i < processes->size(); ++i) ids.push_back(100 + i);
    }
    return ids;
  }
  std::optional<std::uint32_t> uint32_property(Selector selector, ObjectId object) override {
    if (selector == Selector::DeviceIsRunningSomewhere) return (*devices)[object].running;
    const auto& process = (*processes)[object - 100];
    return selector == Selector::ProcessIsRunningInput ? process.input : process.output;
  }
  std::optional<std::int32_t> pid_property(ObjectId object) override { return (*processes)[object - 100].pid; }
  std::optional<std::uint32_t> input_channel_count(ObjectId device) override { return (*devices)[device].channels; }
};

constexpr auto none = std::nullopt;

TEST(MicprobeDevices, AnyInputDeviceRunning) {
  struct Case {
    const char* name;
    std::optional<std::vector<FakeDevice>> devices;
    std::optional<bool> running;
  };
  const std::vector<Case> cases = {
      {"the device list cannot be read", none, none},
      {"no devices", std::vector<FakeDevice>{}, false},
      {"all idle", std::vector<FakeDevice>{{2, 0}, {1, 0}}, false},
      {"an output-only device running does not count", std::vector<FakeDevice>{{0, 1}, {1, 0}}, false},
      {"a stream configuration of size 0 is no input and no doubt", std::vector<FakeDevice>{{0, none}}, false},
      {"one unreadable configuration and nothing running", std::vector<FakeDevice>{{none, none}, {1, 0}}, none},
      {"an unreadable running flag", std::vector<FakeDevice>{{1, none}}, none},
      {"a running device outweighs an unreadable one", std::vector<FakeDevice>{{none, none}, {1, 1}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService service;
    service.devices = c.devices;
    EXPECT_EQ(any_input_device_running(service), c.running);
  }
}

TEST(MicprobeProcesses, RunningProcessIds) {
  using Pids = std::optional<std::vector<std::int32_t>>;
  struct Case {
    const char* name;
    std::optional<std::vector<FakeProcess>> processes;
    Pids inputs;
  };
  const std::vector<Case> cases = {
      {"the process list cannot be read", none, none},
      {"an empty process list is undetermined", std::vector<FakeProcess>{}, none},
      {"no flag readable", std::vector<FakeProcess>{{none, 1, 5}}, none},
      {"listed order, repeats kept", std::vector<FakeProcess>{{1, 0, 812}, {0, 0, 9}, {1, 0, 7}, {1, 0, 812}},
       std::vector<std::int32_t>{812, 7, 812}},
      {"a capture without a usable pid is left out but the list is known",
       std::vector<FakeProcess>{{1, 0, none}, {1, 0, 0}, {1, 0, -4}}, std::vector<std::int32_t>{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService service;
    service.processes = c.processes;
    EXPECT_EQ(active_input_process_ids(service), c.inputs);
  }
}

// callInputState over probes that count their calls.
TEST(MicprobeSnapshot, CallInputStateOverProbes) {
  using Pids = std::optional<std::vector<std::int32_t>>;
  struct Case {
    const char* name;
    std::optional<bool> device;
    Pids inputs;
    Pids outputs;
    int attribution_calls, output_calls;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"all idle: no process is enumerated", false, std::vector<std::int32_t>{5}, std::vector<std::int32_t>{6}, 0, 0,
       R"({"active_input_pids":[],"active_output_pids":null,"device_active":false,"mic_live":false})"},
      {"an undetermined device still asks who captures", none, std::vector<std::int32_t>{812},
       std::vector<std::int32_t>{812, 90}, 1, 1,
       R"({"active_input_pids":[812],"active_output_pids":[812,90],"device_active":null,"mic_live":true})"},
      {"a running device and an undetermined process list", true, none, std::vector<std::int32_t>{1}, 1, 0,
       R"({"active_input_pids":null,"active_output_pids":null,"device_active":true,"mic_live":true})"},
      {"nothing determined", none, none, none, 1, 0,
       R"({"active_input_pids":null,"active_output_pids":null,"device_active":null,"mic_live":false})"},
      {"a running device nobody is known to capture", true, std::vector<std::int32_t>{}, std::vector<std::int32_t>{1},
       1, 0, R"({"active_input_pids":[],"active_output_pids":null,"device_active":true,"mic_live":false})"},
      {"an undetermined output beside a capture", true, std::vector<std::int32_t>{3}, none, 1, 1,
       R"({"active_input_pids":[3],"active_output_pids":null,"device_active":true,"mic_live":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int attribution_calls = 0, output_calls = 0;
    const auto state = call_input_state([&] { return c.device; },
                                        [&] {
                                          ++attribution_calls;
                                          return c.inputs;
                                        },
                                        [&] {
                                          ++output_calls;
                                          return c.outputs;
                                        });
    EXPECT_EQ(snapshot_json(state), c.line + "\n");
    EXPECT_EQ(attribution_calls, c.attribution_calls);
    EXPECT_EQ(output_calls, c.output_calls);
  }
}

TEST(MicprobeSnapshot, DefaultAnswerPrefersTheProcesses) {
  FakeService service;
  service.devices = std::vector<FakeDevice>{{1, 1}};
  service.processes = std::vector<FakeProcess>{{0, 0, 5}};
  EXPECT_FALSE(input_captured(service));  // known processes, none capturing: the device is not asked
  service.processes = std::nullopt;
  EXPECT_TRUE(input_captured(service));
  service.devices = std::nullopt;
  EXPECT_FALSE(input_captured(service));
}

}  // namespace micprobe_logic_test
