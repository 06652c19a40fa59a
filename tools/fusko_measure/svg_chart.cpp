#include "fusko_measure/svg_chart.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

namespace fusko::measure {

namespace {

constexpr double width = 760, height = 440;
constexpr double left = 70, right = 200, top = 40, bottom = 56;
constexpr double plot_w = width - left - right, plot_h = height - top - bottom;

// Ten curve colours that stay apart on screen and in print, then the
// reference grey.
constexpr const char* palette[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b",
                                   "#e377c2", "#7f7f7f", "#bcbd22", "#17becf", "#333333"};
static_assert(std::size(palette) == reference_colour + 1);

const char* colour_of(const Series& s, std::size_t position) {
  if (s.colour == reference_colour) return palette[reference_colour];
  return palette[(s.colour >= 0 ? static_cast<std::size_t>(s.colour) : position) % reference_colour];
}

std::string num(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.2f", v);
  return b;
}

std::string label_number(double v) {
  char b[32];
  if (std::fabs(v) >= 1000.0 && std::fmod(std::fabs(v), 1000.0) == 0.0) std::snprintf(b, sizeof b, "%gk", v / 1000.0);
  else std::snprintf(b, sizeof b, "%g", std::fabs(v) < 1e-9 ? 0.0 : v);
  return b;
}

std::string escape(const std::string& s) {
  std::string o;
  for (char c : s) {
    if (c == '&') o += "&amp;";
    else if (c == '<') o += "&lt;";
    else if (c == '>') o += "&gt;";
    else if (c == '"') o += "&quot;";
    else o += c;
  }
  return o;
}

double position(const Axis& a, double v) {
  if (a.log) return (std::log10(v) - std::log10(a.min)) / (std::log10(a.max) - std::log10(a.min));
  return (v - a.min) / (a.max - a.min);
}
double px(const Axis& a, double v) { return left + plot_w * position(a, v); }
double py(const Axis& a, double v) { return top + plot_h * (1.0 - position(a, v)); }

double nice_step(const Axis& a) {
  if (a.step > 0.0) return a.step;
  const double raw = (a.max - a.min) / 8.0;
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
    if (m * p >= raw) return m * p;
  return 10.0 * p;
}

struct Tick {
  double value;
  bool labelled;
};

std::vector<Tick> ticks(const Axis& a) {
  std::vector<Tick> t;
  if (a.log) {
    for (double decade = std::pow(10.0, std::floor(std::log10(a.min))); decade <= a.max; decade *= 10.0)
      for (int m = 1; m <= 9; ++m) {
        const double v = decade * m;
        if (v >= a.min * 0.999 && v <= a.max * 1.001) t.push_back({v, m == 1 || m == 2 || m == 5});
      }
    return t;
  }
  const double s = nice_step(a);
  for (double v = std::ceil(a.min / s - 1e-9) * s; v <= a.max + s * 1e-9; v += s) t.push_back({v, true});
  return t;
}

}  // namespace

std::string svg(const Chart& c) {
  std::string o;
  o += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  o += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(width) + "\" height=\"" + num(height) +
       "\" viewBox=\"0 0 " + num(width) + " " + num(height) + "\" font-family=\"DejaVu Sans, Arial, sans-serif\" font-size=\"12\">\n";
  o += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  o += "<text x=\"" + num(left + plot_w / 2) + "\" y=\"24\" text-anchor=\"middle\" font-size=\"15\">" + escape(c.title) + "</text>\n";
  o += "<defs><clipPath id=\"plot\"><rect x=\"" + num(left) + "\" y=\"" + num(top) + "\" width=\"" + num(plot_w) +
       "\" height=\"" + num(plot_h) + "\"/></clipPath></defs>\n";

  // Grid and tick labels.
  o += "<g stroke=\"#e0e0e0\" stroke-width=\"1\">\n";
  for (const Tick& t : ticks(c.x)) {
    const double x = px(c.x, t.value);
    o += "<line x1=\"" + num(x) + "\" y1=\"" + num(top) + "\" x2=\"" + num(x) + "\" y2=\"" + num(top + plot_h) + "\"" +
         (t.labelled ? " stroke=\"#c8c8c8\"" : "") + "/>\n";
  }
  for (const Tick& t : ticks(c.y)) {
    const double y = py(c.y, t.value);
    o += "<line x1=\"" + num(left) + "\" y1=\"" + num(y) + "\" x2=\"" + num(left + plot_w) + "\" y2=\"" + num(y) + "\"/>\n";
  }
  o += "</g>\n<g fill=\"#333333\">\n";
  for (const Tick& t : ticks(c.x))
    if (t.labelled)
      o += "<text x=\"" + num(px(c.x, t.value)) + "\" y=\"" + num(top + plot_h + 16) + "\" text-anchor=\"middle\">" +
           label_number(t.value) + "</text>\n";
  for (const Tick& t : ticks(c.y))
    o += "<text x=\"" + num(left - 6) + "\" y=\"" + num(py(c.y, t.value) + 4) + "\" text-anchor=\"end\">" +
         label_number(t.value) + "</text>\n";
  o += "<text x=\"" + num(left + plot_w / 2) + "\" y=\"" + num(height - 14) + "\" text-anchor=\"middle\">" +
       escape(c.x.label) + "</text>\n";
  o += "<text transform=\"translate(18 " + num(top + plot_h / 2) + ") rotate(-90)\" text-anchor=\"middle\">" +
       escape(c.y.label) + "</text>\n</g>\n";
  o += "<rect x=\"" + num(left) + "\" y=\"" + num(top) + "\" width=\"" + num(plot_w) + "\" height=\"" + num(plot_h) +
       "\" fill=\"none\" stroke=\"#333333\"/>\n";

  // Curves, then the legend.
  o += "<g clip-path=\"url(#plot)\" fill=\"none\" stroke-width=\"1.6\" stroke-linejoin=\"round\">\n";
  for (std::size_t i = 0; i < c.series.size(); ++i) {
    const Series& s = c.series[i];
    const char* colour = colour_of(s, i);
    o += "<polyline stroke=\"" + std::string(colour) + "\"" + (s.dashed ? " stroke-dasharray=\"6 4\"" : "") + " points=\"";
    for (std::size_t k = 0; k < s.x.size(); ++k) {
      if (!std::isfinite(s.y[k]) || (c.x.log && s.x[k] <= 0.0)) continue;
      // Points far outside the plot are pulled in so that clipping stays exact.
      const double y = std::clamp(py(c.y, s.y[k]), top - plot_h, top + 2 * plot_h);
      o += num(px(c.x, s.x[k])) + "," + num(y) + " ";
    }
    if (o.back() == ' ') o.pop_back();
    o += "\"/>\n";
  }
  o += "</g>\n<g>\n";
  for (std::size_t i = 0; i < c.series.size(); ++i) {
    const Series& s = c.series[i];
    const char* colour = colour_of(s, i);
    const double y = top + 10 + 18.0 * static_cast<double>(i);
    const double x = left + plot_w + 14;
    o += "<line x1=\"" + num(x) + "\" y1=\"" + num(y) + "\" x2=\"" + num(x + 24) + "\" y2=\"" + num(y) + "\" stroke=\"" +
         colour + "\" stroke-width=\"2\"" + (s.dashed ? " stroke-dasharray=\"6 4\"" : "") + "/>\n";
    o += "<text x=\"" + num(x + 30) + "\" y=\"" + num(y + 4) + "\" fill=\"#333333\">" + escape(s.name) + "</text>\n";
  }
  o += "</g>\n</svg>\n";
  return o;
}

}  // namespace fusko::measure
