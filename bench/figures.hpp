// How the benchmarks print a figure taken over several starts or rounds: min / median / max.
#pragma once

#include <algorithm>
#include <iomanip>
#include <iostream>
#include <string>
#include <vector>

namespace bench {

// The middle of `values` (not empty), the upper one of an even count.
inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// One line: the figure's name, padded to `width`, then min / median / max of `values` (not empty)
// with `precision` decimals.
inline void print_row(const std::string& name, std::vector<double> values, int precision, int width) {
  std::sort(values.begin(), values.end());
  std::cout << "  " << std::left << std::setw(width) << name << std::fixed << std::setprecision(precision)
            << values.front() << " / " << values[values.size() / 2] << " / " << values.back() << '\n';
}

}  // namespace bench
