// The one table `make bench` ends with: every benchmark adds its rows (work, reference, ratio,
// target, met or missed) to the file QEL_BENCH_ROWS names, and the Makefile prints them all.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace qel::bench {

// Adds one row: `ratio` is our time over the reference's (lower is better); `target` the
// largest ratio that meets it, or a negative number for a row without a target. Prints the row
// too. Returns whether the target is met (always true without one).
inline bool tableRow(const std::string& work, const std::string& reference, double ratio,
                     double target) {
  const bool met = target < 0 || ratio <= target;
  const std::string targetText = target < 0 ? "-" : "<= " + std::to_string(target).substr(0, 5);
  const char* verdict = target < 0 ? "-" : (met ? "met" : "MISSED");
  std::printf("row: %s / %s: %.3f (target %s) %s\n", work.c_str(), reference.c_str(), ratio,
              targetText.c_str(), verdict);
  if (const char* rows = std::getenv("QEL_BENCH_ROWS"); rows != nullptr && *rows != '\0') {
    if (std::FILE* f = std::fopen(rows, "a")) {
      std::fprintf(f, "%s\t%s\t%.3f\t%s\t%s\n", work.c_str(), reference.c_str(), ratio,
                   targetText.c_str(), verdict);
      std::fclose(f);
    }
  }
  return met;
}

}  // namespace qel::bench
