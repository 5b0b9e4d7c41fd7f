/*
 * Draws one bar chart as an SVG string in a fixed 480 by 220 drawing. It first finds the largest
 * value and the position where it last occurs, then picks an axis top from that value and the
 * capacity. y_of maps 0 to the base line at 194 and the axis top to 30. In that order it emits the
 * grid with three labels, one titled rect per value with an optional tick label under it, the
 * dashed capacity line and the heading that names the peak. All outside text passes through
 * append_html.
 */
#include "report/bar_chart.h"

#include <algorithm>
#include <cstdio>

#include "report/html_text.h"

namespace tarn {
namespace {

// The drawing's own units; the page scales it to the width of its card.
constexpr double kWidth = 480;
constexpr double kHeight = 220;
constexpr double kLeft = 40;
constexpr double kRight = 8;
constexpr double kTop = 30;
constexpr double kBottom = 26;

// Every coordinate and size is written with one decimal place, for example 193.99 becomes "194.0".
std::string number(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  return buffer;
}

// The top of the value axis: the largest value rounded up to a multiple of
// 1, 2 or 5 times a power of ten, at most six such steps, so that the plot
// is mostly bars and the labels are round numbers.
uint64_t axis_top(uint64_t largest) {
  // Values of 0 to 2 give a top of 2, so top is never 0, and y_of divides by it.
  if (largest <= 2) return 2;
  for (uint64_t power = 1;; power *= 10) {
    for (const uint64_t factor : {1, 2, 5}) {
      const uint64_t step = power * factor;
      // Ceiling division, tried with steps of 1, 2 and 5 at each power of ten. For 7: a step of 1
      // needs 7 steps (too many), a step of 2 needs 4, so the top is 8. For 13 the top is 15.
      const uint64_t steps = (largest + step - 1) / step;
      if (steps <= 6) return steps * step;
    }
  }
}

void text(std::string& svg, double x, double y, const char* anchor, const char* css_class,
          const std::string& content) {
  svg += "<text x=\"" + number(x) + "\" y=\"" + number(y) + "\" text-anchor=\"" + anchor +
         "\" class=\"" + css_class + "\">";
  append_html(svg, content);
  svg += "</text>";
}

void line(std::string& svg, double x1, double y1, double x2, double y2, const char* css_class) {
  svg += "<line x1=\"" + number(x1) + "\" y1=\"" + number(y1) + "\" x2=\"" + number(x2) +
         "\" y2=\"" + number(y2) + "\" class=\"" + css_class + "\"/>";
}

}  // namespace

std::string bar_chart_svg(const BarChart& chart) {
  const std::size_t n = chart.values.size();
  uint64_t peak = 0;
  std::size_t peak_at = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // The >= gives a tie to the later period. When every value is 0, peak_at ends on the last
    // index, but is_peak also requires a value above 0.
    if (chart.values[i] >= peak) {
      peak = chart.values[i];
      peak_at = i;
    }
  }
  // A negative capacity means no line and adds nothing to the axis top.
  const uint64_t capacity = chart.capacity > 0 ? static_cast<uint64_t>(chart.capacity) : 0;
  const uint64_t top = axis_top(std::max(peak, capacity));
  const double plot_width = kWidth - kLeft - kRight;
  const double plot_height = kHeight - kTop - kBottom;
  const double base = kTop + plot_height;
  const auto y_of = [&](uint64_t value) {
    return base - plot_height * static_cast<double>(value) / static_cast<double>(top);
  };

  std::string svg = "<svg class=\"chart\" viewBox=\"0 0 " + number(kWidth) + " " +
                    number(kHeight) + "\" role=\"img\" aria-label=\"";
  append_html(svg, chart.caption);
  svg += "\" xmlns=\"http://www.w3.org/2000/svg\">";

  // Grid and value axis: 0, half, top.
  for (const uint64_t value : {uint64_t{0}, top / 2, top}) {
    // top / 2 is integer division, so a top of 15 puts its middle line and label at 7.
    line(svg, kLeft, y_of(value), kWidth - kRight, y_of(value), value == 0 ? "axis" : "grid");
    text(svg, kLeft - 6, y_of(value) + 5, "end", "tick", std::to_string(value));
  }

  // With no values the loop below draws nothing, and slot only guards the division.
  const double slot = n ? plot_width / static_cast<double>(n) : plot_width;
  // For 48 hourly bars the slot is 432 / 48 = 9, which gives bars 8 wide with a gap of 1. For 90
  // days the slot is 4.8, which gives bars 3.8 wide.
  const double gap = slot > 4 ? 1 : 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = kLeft + slot * static_cast<double>(i);
    const uint64_t value = chart.values[i];
    const bool is_peak = value > 0 && i == peak_at;
    svg += "<rect x=\"" + number(x + gap / 2) + "\" y=\"" + number(y_of(value)) + "\" width=\"" +
           number(slot - gap) + "\" height=\"" + number(base - y_of(value)) + "\" class=\"" +
           (is_peak ? "bar peak" : "bar") + "\"><title>";
    // periods and ticks are indexed like values, so each needs at least as many entries.
    append_html(svg, chart.periods[i] + ": " + std::to_string(value) + " " + chart.unit);
    svg += "</title></rect>";
    if (!chart.ticks[i].empty()) {
      const double middle = x + slot / 2;
      line(svg, middle, base, middle, base + 4, "axis");
      // A label near the right end ends at its tick rather than past the edge.
      const bool at_end = middle > kWidth - kRight - 24;
      text(svg, middle, kHeight - 5, at_end ? "end" : "middle", "tick", chart.ticks[i]);
    }
  }

  // A capacity of 0 still draws its line, on the base.
  if (chart.capacity >= 0) {
    line(svg, kLeft, y_of(capacity), kWidth - kRight, y_of(capacity), "capacity");
  }
  // For example, "Peak 7 of 8 on <period>" with a capacity, or "Peak 3 denied on <period>" without
  // one.
  std::string heading = chart.none;
  if (peak > 0) {
    heading = "Peak " + std::to_string(peak);
    heading += chart.capacity >= 0 ? " of " + std::to_string(capacity) : " " + chart.unit;
    heading += " on " + chart.periods[peak_at];
  }
  text(svg, kLeft, 18, "start", "peak-label", heading);
  svg += "</svg>";
  return svg;
}

}  // namespace tarn
