#pragma once
// Line charts drawn as SVG text: a log or linear x axis, a linear y axis,
// grid, tick labels with units, a legend beside the plot. The same data
// always gives the same bytes.
#include <string>
#include <vector>

namespace fusko::measure {

struct Axis {
  std::string label;  // with its unit, "Frequency (Hz)"
  double min;
  double max;
  bool log = false;   // decades, labelled 20, 50, 100, 200 … 20k
  double step = 0.0;  // linear axes: tick spacing; 0 picks one
};

struct Series {
  std::string name;
  std::vector<double> x;
  std::vector<double> y;
  bool dashed = false;
  int colour = -1;  // palette index; -1 takes the series' position
};

// Dark grey, apart from the ten colours curves take: for reference lines.
inline constexpr int reference_colour = 10;

struct Chart {
  std::string title;
  Axis x;
  Axis y;
  std::vector<Series> series;
};

std::string svg(const Chart& chart);

}  // namespace fusko::measure
