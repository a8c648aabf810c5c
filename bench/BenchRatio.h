// Shared by the benchmarks that compare with a peer: the minimum of several repetitions, and a
// main that prints each ours/peer ratio from those minimum times (above 1: ours is faster);
// or, for sides that are best timed side by side, alternating rounds and their median ratio.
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

// Ours and the peer timed in alternating rounds of the same work (ours first in even rounds, the
// peer first in odd ones), for comparisons whose sides each take a fraction of a second: a
// slowdown from other work on the machine then falls on both sides of a round or on one round
// only, so the median of the per-round ratios holds still where the minima of two separate runs
// swing. Each side returns the seconds of one round, or a negative value when it failed.
// Publishes the median ratio (peer time / our time), its quartiles and range, and the median
// time of a round of each side, divided by unitsPerRound (e.g. frames).
template <typename Ours, typename Peer>
bool PairedRounds(benchmark::State& state, int rounds, double unitsPerRound, Ours ours, Peer peer) {
  std::vector<double> ratios, oursTimes, peerTimes;
  for (int r = 0; r < rounds; ++r) {
    double a, b;
    if (r % 2 == 0) {
      a = ours();
      b = a < 0 ? -1 : peer();
    } else {
      b = peer();
      a = b < 0 ? -1 : ours();
    }
    if (a <= 0 || b <= 0) {
      state.SkipWithError("a round failed");
      return false;
    }
    ratios.push_back(b / a);
    oursTimes.push_back(a);
    peerTimes.push_back(b);
  }
  auto quantile = [](std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    const double pos = q * double(v.size() - 1);
    const size_t i = size_t(pos);
    return i + 1 < v.size() ? v[i] + (v[i + 1] - v[i]) * (pos - double(i)) : v[i];
  };
  state.counters["ratio_median"] = quantile(ratios, 0.5);
  state.counters["ratio_q1"] = quantile(ratios, 0.25);
  state.counters["ratio_q3"] = quantile(ratios, 0.75);
  state.counters["ratio_min"] = quantile(ratios, 0);
  state.counters["ratio_max"] = quantile(ratios, 1);
  state.counters["rounds"] = double(rounds);
  state.counters["ours_us"] = quantile(oursTimes, 0.5) * 1e6 / unitsPerRound;
  state.counters["peer_us"] = quantile(peerTimes, 0.5) * 1e6 / unitsPerRound;
  return true;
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
      if (r.run_type == Run::RT_Iteration && r.counters.count("ratio_median") && !r.error_occurred) {
        auto c = [&](const char* name) { return double(r.counters.at(name)); };
        paired_.push_back({r.benchmark_name(), c("ratio_median"), c("ratio_q1"), c("ratio_q3"), c("ratio_min"),
                           c("ratio_max"), c("rounds"), c("ours_us"), c("peer_us")});
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (!Ratios().empty())
      std::printf("\nratio = peer time / our time (minimum of the repetitions; above 1: ours is faster)\n");
    for (const auto& [ours, peer] : Ratios()) {
      auto a = min_.find(ours), b = min_.find(peer);
      if (a == min_.end() || b == min_.end()) continue;
      std::printf("  %-40s vs %-40s %7.3f  (%.2f %s / %.2f %s)\n", ours.c_str(), peer.c_str(),
                  b->second.time / a->second.time, a->second.time, a->second.unit, b->second.time, b->second.unit);
    }
    if (paired_.empty()) return;
    std::printf("\nratio = peer time / our time per round, alternating rounds (above 1: ours is faster)\n"
                "  median  [quartiles]      (range)           rounds  ours / peer per unit\n");
    for (const Paired& p : paired_)
      std::printf("  %6.3f  [%5.3f - %5.3f]  (%5.3f - %5.3f)  %4.0f    %.2f us / %.2f us  %s\n", p.median, p.q1, p.q3,
                  p.min, p.max, p.rounds, p.ours, p.peer, p.name.c_str());
  }

 private:
  struct Min {
    double time;
    const char* unit;
  };
  std::map<std::string, Min> min_;
  struct Paired {
    std::string name;
    double median, q1, q3, min, max, rounds, ours, peer;
  };
  std::vector<Paired> paired_;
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
