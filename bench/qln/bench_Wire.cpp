// Speed of the companion client's wire form.
//
// Targets: the match request (two 256x256x3 float images, ~1.5 MB) packs and
// unpacks within 2x of copying the same bytes into a new buffer, measured in
// the same run; a loopback round trip of that request to a trivial server
// stays under 20 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "qln/Image.h"
#include "qln/Rest.h"
#include "qln/Wire.h"
#include "QlnTestSupport.h"

namespace {

using QLN::Value;

// Fills each float sample with a sawtooth: the running level rises by 0.000123 per sample and only
// its fractional part is kept, so the 196,608 samples wrap through [0, 1) about 24 times.
QLN::Image sample_image(float offset) {
  QLN::Image image(256, 256, 3, 16, 1.0f, 3072, 1.0f);
  float level = offset;
  for (float& sample : image.float_samples()) {
    level += 0.000123f;
    // Subtracting the truncated integer leaves the fractional part of a positive level, so 2.4001
    // becomes about 0.4001.
    sample = level - static_cast<float>(static_cast<int>(level));
  }
  return image;
}

Value match_request() {
  Value request;
  request["method"] = "call_plugin";
  request["method_version"] = 1;
  request["function_name"] = "match";
  request["args"]["instance_id"] = QLN::make_request_id();
  // The offsets 0.1 and 0.7 start the two sawtooths at different points, so the two images hold
  // different values.
  request["args"]["params"]["ref_image"] = QLN::to_value(sample_image(0.1f));
  request["args"]["params"]["style_image"] = QLN::to_value(sample_image(0.7f));
  request["request_id"] = QLN::make_request_id();
  request["plugin_id"] = "com.tintora.bench";
  request["plugin_version"] = "1.0.0";
  request["qln_lib_version"] = "4.6";
  return request;
}

// One flat list of 98,304 doubles nested under result.result.lut, where each value is (i % 97) /
// 96.0: i = 96 gives 1.0 and i = 97 starts again at 0.0.
Value lut_answer() {
  Value lut = Value::List{};
  lut.list().reserve(98304);
  for (int i = 0; i < 98304; ++i) lut.list().emplace_back((i % 97) / 96.0);
  Value answer;
  answer["result"]["result"]["lut"] = std::move(lut);
  return answer;
}

// Each input is built on its first call and kept for the process, so copy, pack and unpack all
// work on the same request, including the request ids drawn once.
const Value& request_value() {
  static const Value value = match_request();
  return value;
}
const std::vector<std::uint8_t>& request_bytes() {
  static const std::vector<std::uint8_t> bytes = QLN::pack(request_value());
  return bytes;
}
const Value& lut_value() {
  static const Value value = lut_answer();
  return value;
}
const std::vector<std::uint8_t>& lut_bytes() {
  static const std::vector<std::uint8_t> bytes = QLN::pack(lut_value());
  return bytes;
}

// Baseline for the 2x targets: one fresh allocation plus a memcpy of the packed request per
// iteration.
void BM_CopyMatchRequestBytes(benchmark::State& state) {
  const std::vector<std::uint8_t>& source = request_bytes();
  for (auto _ : state) {
    // A new, uninitialised buffer, as pack makes one for its output.
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[source.size()]);
    std::memcpy(copy.get(), source.data(), source.size());
    benchmark::DoNotOptimize(copy.get());
  }
  // Bytes per second over the packed size, the same figure that pack and unpack report, so the
  // three rates compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}

void BM_PackMatchRequest(benchmark::State& state) {
  // The vector that pack returns is destroyed at the end of each iteration, so its release is
  // timed as well.
  for (auto _ : state) benchmark::DoNotOptimize(QLN::pack(request_value()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * request_bytes().size()));
}

void BM_UnpackMatchRequest(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(QLN::unpack(request_bytes()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * request_bytes().size()));
}

void BM_PackLutAnswer(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(QLN::pack(lut_value()));
}

void BM_UnpackLutAnswer(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(QLN::unpack(lut_bytes()));
}

// The match request posted to a trivial server that reads it and answers a
// two-entry map: the client's own share of a round trip.
void BM_LoopbackRoundTrip(benchmark::State& state) {
  // The server lives only for this function, and its start-up and the client's set-up stay outside
  // the timed loop.
  qln_test::FakeCompanion server({"--trivial"});
  auto client = qln_test::ClientFor(server.port());
  Value request = request_value();
  for (auto _ : state) benchmark::DoNotOptimize(client->send_and_receive(request));
}

BENCHMARK(BM_CopyMatchRequestBytes)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PackMatchRequest)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_UnpackMatchRequest)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PackLutAnswer)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_UnpackLutAnswer)->Unit(benchmark::kMicrosecond)->UseRealTime();
// Fixed at 50 round trips instead of a count the library picks, and reported in milliseconds.
BENCHMARK(BM_LoopbackRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

// Keeps each benchmark's time per iteration (in microseconds) for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Records each run's mean wall time per iteration, then passes the runs on so the usual console
  // table still prints.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // real_accumulated_time is in seconds, so 0.5 s over 1,000 iterations gives 500 us.
      const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      microseconds_[run.benchmark_name()] = seconds * 1e6;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Matches by prefix because the library appends suffixes such as /real_time to the names, and
  // returns 0.0 when no run matched, for example when a filter skipped that benchmark.
  double us(const std::string& prefix) const {
    for (const auto& [name, value] : microseconds_) {
      if (name.rfind(prefix, 0) == 0) return value;
    }
    return 0.0;
  }

 private:
  std::map<std::string, double> microseconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double copy = reporter.us("BM_CopyMatchRequestBytes");
  std::printf("\nmatch request: %zu bytes\n", request_bytes().size());
  // A zero copy time means the baseline did not run, so the ratios are skipped instead of dividing
  // by zero.
  if (copy > 0) {
    std::printf("pack / copy of the same bytes:   %.2fx (target <= 2x)\n", reporter.us("BM_PackMatchRequest") / copy);
    std::printf("unpack / copy of the same bytes: %.2fx (target <= 2x)\n", reporter.us("BM_UnpackMatchRequest") / copy);
  }
  std::printf("LUT answer (%zu bytes): pack %.0f us, unpack %.0f us\n", lut_bytes().size(),
              reporter.us("BM_PackLutAnswer"), reporter.us("BM_UnpackLutAnswer"));
  // us returns microseconds, so dividing by 1000 gives milliseconds.
  std::printf("loopback round trip: %.2f ms (target < 20 ms)\n", reporter.us("BM_LoopbackRoundTrip") / 1000.0);
  benchmark::Shutdown();
  return 0;
}
