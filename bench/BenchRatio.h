// Shared by the benchmarks that compare with a peer: the minimum of several repetitions, and a
// main that prints each ours/peer ratio from those minimum times (above 1: ours is faster).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// Several repetitions, reported as their minimum: the machine is shared and a first write into
// fresh memory is slow, so a mean misleads.
inline benchmark::internal::Benchmark* MinimumOf(benchmark::internal::Benchmark* b, int repetitions) {
  return b->Repetitions(repetitions)
      ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
      ->DisplayAggregatesOnly(true)
      ->UseRealTime();
}
inline void Steady(benchmark::internal::Benchmark* b) { MinimumOf(b->MinTime(0.5), 5)->Unit(benchmark::kMillisecond); }
// The same for benchmarks that time only their own part of each iteration.
template <int MinTimeMs>
inline void ManualMinimum(benchmark::internal::Benchmark* b) {
  b->Repetitions(5)
      ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
      ->DisplayAggregatesOnly(true)
      ->UseManualTime()
      ->MinTime(MinTimeMs / 1000.0)
      ->Unit(benchmark::kMillisecond);
}

// Ratios to print: (ours, peer) benchmark names with their arguments, as "Name/arg".
inline std::vector<std::pair<std::string, std::string>>& Ratios() {
  static std::vector<std::pair<std::string, std::string>> r;
  return r;
}
inline int Ratio(const std::string& ours, const std::string& peer) {
  Ratios().emplace_back(ours, peer);
  return 0;
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const std::string key = r.run_name.function_name + (r.run_name.args.empty() ? "" : "/" + r.run_name.args);
      // A benchmark run once (no repetitions) counts with its one time.
      if ((r.run_type == Run::RT_Aggregate && r.aggregate_name == "min") ||
          (r.run_type == Run::RT_Iteration && r.repetitions <= 1))
        min_[key] = {r.GetAdjustedRealTime(), benchmark::GetTimeUnitString(r.time_unit)};
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nratio = peer time / our time (minimum of the repetitions; above 1: ours is faster)\n");
    for (const auto& [ours, peer] : Ratios()) {
      auto a = min_.find(ours), b = min_.find(peer);
      if (a == min_.end() || b == min_.end()) continue;
      std::printf("  %-40s vs %-40s %7.3f  (%.2f %s / %.2f %s)\n", ours.c_str(), peer.c_str(),
                  b->second.time / a->second.time, a->second.time, a->second.unit, b->second.time, b->second.unit);
    }
  }

 private:
  struct Min {
    double time;
    const char* unit;
  };
  std::map<std::string, Min> min_;
};

// Runs the benchmarks the command line selects and prints the ratios after them.
inline void RunWithRatios(int& argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}

}  // namespace bench

#define NEMBRA_BENCH_MAIN()              \
  int main(int argc, char** argv) {      \
    bench::RunWithRatios(argc, argv);    \
    return 0;                            \
  }
