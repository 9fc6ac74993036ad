// Console reporters that keep each benchmark's median time per iteration over its repetitions,
// for the ratios (rows of the table `make bench` ends with) printed after the run.
#pragma once

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench_table.h"

namespace qel::bench {

// A console reporter that keeps the median time per iteration of every benchmark of the run,
// by its name ("BM_X/arg", "BM_X/threads:2") and by its function name ("BM_X").
class TimeReporter : public benchmark::ConsoleReporter {
 public:
  enum class Clock { Real, Cpu };
  explicit TimeReporter(Clock clock = Clock::Real) : clock_(clock) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // With aggregates only, the repetitions' median is all a reporter sees.
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type != Run::RT_Iteration && !median) continue;
      // In nanoseconds, whatever unit the benchmark prints in; a benchmark timed in real time
      // (UseRealTime: waits, threads) is kept in real time.
      const bool real = clock_ == Clock::Real || !run.run_name.time_type.empty();
      const double t = (real ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime()) *
                       (1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit));
      // "BM_X/arg/threads:N": the name without the repetitions, time and iteration settings.
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      if (!run.run_name.threads.empty()) name += "/" + run.run_name.threads;
      std::vector<std::string> keys{name};
      if (name != run.run_name.function_name) keys.push_back(run.run_name.function_name);
      for (const std::string& key : keys) {
        if (median) {
          medians_[key] = t;
        } else {
          times_[key].push_back(t);
        }
      }
    }
  }
  // The median time per iteration of benchmark `name` in nanoseconds; 0 when it did not run.
  double time(const std::string& name) const {
    if (const auto median = medians_.find(name); median != medians_.end()) return median->second;
    const auto found = times_.find(name);
    if (found == times_.end() || found->second.empty()) return 0;
    std::vector<double> t = found->second;
    std::sort(t.begin(), t.end());
    const std::size_t n = t.size();
    return n % 2 == 1 ? t[n / 2] : (t[n / 2 - 1] + t[n / 2]) / 2;
  }
  // Adds the table row `work` / `reference`: the time of `ours` over the time of `theirs`.
  // Returns false, adding nothing, when either did not run.
  bool row(const std::string& work, const std::string& reference, const std::string& ours,
           const std::string& theirs, double target) const {
    const double a = time(ours);
    const double b = time(theirs);
    if (a <= 0 || b <= 0) return false;
    tableRow(work, reference, a / b, target);
    return true;
  }
  // Prints how the cost per byte grows: `label`, then for each (benchmark, bytes) its time per
  // byte in nanoseconds.
  void perByte(const std::string& label,
               const std::vector<std::pair<std::string, double>>& runs) const {
    std::printf("per byte %-40s", label.c_str());
    for (const auto& [name, bytes] : runs) {
      const double t = time(name);
      if (t <= 0 || bytes <= 0) continue;
      std::printf(" | %s %.4f ns", sizeLabel(bytes).c_str(), t / bytes);
    }
    std::printf("\n");
  }
  // "1 KiB", "64 KiB", "1 MiB", "64 MiB", or the plain count.
  static std::string sizeLabel(double bytes) {
    const auto n = static_cast<unsigned long long>(bytes);
    if (n >= (1ull << 20) && n % (1ull << 20) == 0) return std::to_string(n >> 20) + " MiB";
    if (n >= (1ull << 10) && n % (1ull << 10) == 0) return std::to_string(n >> 10) + " KiB";
    return std::to_string(n) + " B";
  }

 private:
  Clock clock_;
  std::map<std::string, std::vector<double>> times_;
  std::map<std::string, double> medians_;
};

// A time reporter that adds the given rows when the run ends.
class RatioReporter : public TimeReporter {
 public:
  // One row: the time of `ours` over the time of `theirs`; `target` the largest ratio that
  // meets it, negative for none.
  struct Ratio {
    std::string work;
    std::string reference;
    std::string ours;
    std::string theirs;
    double target;
  };
  explicit RatioReporter(std::vector<Ratio> ratios, Clock clock = Clock::Real)
      : TimeReporter(clock), ratios_(std::move(ratios)) {}

  void Finalize() override {
    TimeReporter::Finalize();
    for (const Ratio& r : ratios_) row(r.work, r.reference, r.ours, r.theirs, r.target);
  }

 private:
  std::vector<Ratio> ratios_;
};

}  // namespace qel::bench
