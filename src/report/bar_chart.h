// bar_chart_svg: one bar chart as inline SVG, drawn on the server so the page
// needs no script: a bar per period, an optional capacity line, the peak
// named above the plot, every bar titled with its period and value.
//
//   BarChart chart{"Tokens in use", "in use", buckets_values, labels, 8};
//   page += bar_chart_svg(chart);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarn {

struct BarChart {
  std::string caption;               // says what the chart shows (aria-label)
  std::string unit;                  // after each value: "in use", "denied"
  std::string none;                  // the heading when every value is 0
  std::vector<uint64_t> values;      // oldest first
  std::vector<std::string> periods;  // one per value: "2026-12-12 14:00"
  std::vector<std::string> ticks;    // one per value: a label under the axis, or ""
  int64_t capacity = -1;             // drawn as a line when 0 or more
};

std::string bar_chart_svg(const BarChart& chart);

}  // namespace tarn
