// A console reporter that prints, after the table, ratios between benchmarks of the same run,
// each from the fastest repetition (the least disturbed by the rest of the machine).
#pragma once

#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace qel::bench {

// A console reporter that keeps the fastest time per iteration of every benchmark of the run,
// by its full name ("BM_X/arg") and by its function name ("BM_X"), for ratios printed after it.
class TimeReporter : public benchmark::ConsoleReporter {
 public:
  enum class Clock { Real, Cpu };
  explicit TimeReporter(Clock clock = Clock::Real) : clock_(clock) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      const double t = clock_ == Clock::Cpu ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime();
      for (const std::string& name : {run.benchmark_name(), run.run_name.function_name}) {
        double& best = times_[name];
        if (best == 0 || t < best) best = t;
      }
    }
  }
  // The fastest time per iteration of benchmark `name`; 0 when it did not run.
  double time(const std::string& name) const {
    const auto found = times_.find(name);
    return found == times_.end() ? 0 : found->second;
  }

 private:
  Clock clock_;
  std::map<std::string, double> times_;
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Prints `label`: time of `slow` / time of `fast`, followed by `target`.
  struct Ratio {
    std::string label;
    std::string slow;
    std::string fast;
    std::string target;
  };
  explicit RatioReporter(std::vector<Ratio> ratios) : ratios_(std::move(ratios)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      double& best = fastest_[run.run_name.function_name];
      const double ns = run.GetAdjustedRealTime();
      if (best == 0 || ns < best) best = ns;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const Ratio& r : ratios_) {
      const double slow = fastest_[r.slow];
      const double fast = fastest_[r.fast];
      if (slow > 0 && fast > 0) {
        std::printf("%s: %.2f (%s)\n", r.label.c_str(), slow / fast, r.target.c_str());
      }
    }
  }

 private:
  std::vector<Ratio> ratios_;
  std::map<std::string, double> fastest_;
};

}  // namespace qel::bench
