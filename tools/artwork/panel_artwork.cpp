// Draws the front-panel bitmap: every printed element (lettering, knob caps and
// scales, captions, the lamp window, the meter track with its scale, the switch
// plate) at its place in panel units. Run at build time, once per scale; the
// same inputs always give the same bytes (no clock, no system fonts).
//
//   panel_artwork FONT.ttf PERCENT OUT.png
//
// OUT.png is (1304 x 368) * PERCENT / 100 pixels, RGB. The vectors are drawn at
// that size, not resampled. The grain is left to the editor, which adds it
// after decoding (editor/assets/panel_grain.hpp): noise would make the file
// several times larger.
#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int base_width_px = 1304;
constexpr int base_height_px = 368;
constexpr double panel_w = 229.9229;
constexpr double panel_h = 64.8862;
constexpr double pi = 3.14159265358979323846;

struct Rgb {
  double r, g, b;
};
constexpr Rgb rgb(int r, int g, int b) { return {r / 255.0, g / 255.0, b / 255.0}; }

constexpr Rgb cream = rgb(236, 230, 214);
constexpr Rgb coral = rgb(255, 143, 128);
constexpr Rgb dim_cream = rgb(178, 172, 158);

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "panel_artwork: %s\n", what);
  std::exit(1);
}

void set(cairo_t* cr, Rgb c, double a = 1.0) { cairo_set_source_rgba(cr, c.r, c.g, c.b, a); }

void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -pi / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, pi / 2);
  cairo_arc(cr, x + r, y + h - r, r, pi / 2, pi);
  cairo_arc(cr, x + r, y + r, r, pi, 3 * pi / 2);
  cairo_close_path(cr);
}

// Text in the display font. Sizes follow the editor's convention: the size is
// the line height (ascender to descender), so printed and drawn text agree.
class Lettering {
public:
  explicit Lettering(const char* path) {
    if (FT_Init_FreeType(&lib_) != 0) fail("FreeType did not start");
    if (FT_New_Face(lib_, path, 0, &face_) != 0) fail("cannot read the font file");
    face_cairo_ = cairo_ft_font_face_create_for_ft_face(face_, FT_LOAD_NO_HINTING);
    em_per_line_ = static_cast<double>(face_->units_per_EM) / (face_->ascender - face_->descender);
    ascent_per_line_ = static_cast<double>(face_->ascender) / (face_->ascender - face_->descender);
    options_ = cairo_font_options_create();
    cairo_font_options_set_hint_style(options_, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options_, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(options_, CAIRO_ANTIALIAS_GRAY);
  }
  ~Lettering() {
    cairo_font_options_destroy(options_);
    cairo_font_face_destroy(face_cairo_);
    FT_Done_Face(face_);
    FT_Done_FreeType(lib_);
  }

  bool has_glyph(unsigned long code) const { return FT_Get_Char_Index(face_, code) != 0; }

  void use(cairo_t* cr, double size) const {
    cairo_set_font_face(cr, face_cairo_);
    cairo_set_font_options(cr, options_);
    cairo_set_font_size(cr, size * em_per_line_);
  }
  double advance(cairo_t* cr, const std::string& text, double size) const {
    use(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, text.c_str(), &e);
    return e.x_advance;
  }
  // Laid out as the editor lays out a line: top-left corner of the line box.
  void at_top_left(cairo_t* cr, const std::string& text, double size, double x, double y) const {
    use(cr, size);
    cairo_move_to(cr, x, y + size * ascent_per_line_);
    cairo_show_text(cr, text.c_str());
  }
  // Ink centred on (cx, cy).
  void centred(cairo_t* cr, const std::string& text, double size, double cx, double cy) const {
    use(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, text.c_str(), &e);
    cairo_move_to(cr, cx - e.x_bearing - e.width / 2, cy - e.y_bearing - e.height / 2);
    cairo_show_text(cr, text.c_str());
  }

private:
  FT_Library lib_{};
  FT_Face face_{};
  cairo_font_face_t* face_cairo_{};
  cairo_font_options_t* options_{};
  double em_per_line_ = 1.0;
  double ascent_per_line_ = 0.8;
};

void draw_ground(cairo_t* cr) {
  cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, 0, panel_h);
  cairo_pattern_add_color_stop_rgb(g, 0.0, 0.215, 0.213, 0.222);
  cairo_pattern_add_color_stop_rgb(g, 0.5, 0.180, 0.178, 0.188);
  cairo_pattern_add_color_stop_rgb(g, 1.0, 0.140, 0.139, 0.148);
  cairo_set_source(cr, g);
  cairo_paint(cr);
  cairo_pattern_destroy(g);

  // Top edge catches the light, bottom edge falls into shadow.
  cairo_set_line_width(cr, 0.35);
  set(cr, rgb(255, 255, 255), 0.10);
  cairo_move_to(cr, 0, 0.2);
  cairo_line_to(cr, panel_w, 0.2);
  cairo_stroke(cr);
  set(cr, rgb(0, 0, 0), 0.45);
  cairo_move_to(cr, 0, panel_h - 0.2);
  cairo_line_to(cr, panel_w, panel_h - 0.2);
  cairo_stroke(cr);

  // A groove between the top row and the controls.
  set(cr, rgb(0, 0, 0), 0.40);
  cairo_set_line_width(cr, 0.25);
  cairo_move_to(cr, 5.0, 25.6);
  cairo_line_to(cr, panel_w - 5.0, 25.6);
  cairo_stroke(cr);
  set(cr, rgb(255, 255, 255), 0.07);
  cairo_move_to(cr, 5.0, 25.85);
  cairo_line_to(cr, panel_w - 5.0, 25.85);
  cairo_stroke(cr);

  for (const auto& [x, y] : {std::pair{3.0, 3.0}, {panel_w - 3.0, 3.0}, {3.0, panel_h - 3.0}, {panel_w - 3.0, panel_h - 3.0}}) {
    cairo_pattern_t* head = cairo_pattern_create_radial(x - 0.4, y - 0.4, 0.1, x, y, 1.4);
    cairo_pattern_add_color_stop_rgb(head, 0, 0.62, 0.62, 0.64);
    cairo_pattern_add_color_stop_rgb(head, 1, 0.28, 0.28, 0.30);
    cairo_arc(cr, x, y, 1.4, 0, 2 * pi);
    cairo_set_source(cr, head);
    cairo_fill(cr);
    cairo_pattern_destroy(head);
    set(cr, rgb(30, 30, 32));
    cairo_set_line_width(cr, 0.32);
    cairo_move_to(cr, x - 0.95, y + 0.35);
    cairo_line_to(cr, x + 0.95, y - 0.35);
    cairo_stroke(cr);
  }
}

// Outline of a selector arrow; the editor fills the same triangle on hover.
void arrow_mark(cairo_t* cr, double x, double y, double w, double h, bool next) {
  const double qx = x + w / 2;
  const double qy = y + h / 2 + 0.4;
  const double dir = next ? 1.0 : -1.0;
  cairo_move_to(cr, qx + dir * 1.2, qy);
  cairo_line_to(cr, qx - dir * 1.2, qy - 1.6);
  cairo_line_to(cr, qx - dir * 1.2, qy + 1.6);
  cairo_close_path(cr);
  set(cr, cream, 0.22);
  cairo_fill_preserve(cr);
  set(cr, cream, 0.85);
  cairo_set_line_width(cr, 0.28);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(cr);
}

void label_plate(cairo_t* cr, double x0, double y0, double x1, double y1) {
  rounded_rect(cr, x0, y0, x1 - x0, y1 - y0, 0.8);
  set(cr, rgb(14, 14, 16), 0.85);
  cairo_fill_preserve(cr);
  set(cr, rgb(255, 255, 255), 0.08);
  cairo_set_line_width(cr, 0.2);
  cairo_stroke(cr);
}

void draw_logo(cairo_t* cr, const Lettering& font) {
  // The maker's name sits exactly where the editor's logo area is: top-left
  // (7, 5.88), line height 8.4.
  set(cr, cream);
  font.at_top_left(cr, "ZELK", 8.4, 7.0, 5.88);
  const double name_w = font.advance(cr, "ZELK", 8.4);
  set(cr, coral);
  font.at_top_left(cr, "FUSKO", 6.0, 7.0 + name_w + 1.4, 7.6);
  set(cr, dim_cream);
  font.at_top_left(cr, "OPTO PEAK LIMITER", 3.2, 7.3, 15.2);
  if (7.0 + name_w + 1.4 + font.advance(cr, "FUSKO", 6.0) > 40.5) fail("lettering runs past x 40");
  if (7.3 + font.advance(cr, "OPTO PEAK LIMITER", 3.2) > 40.5) fail("subtitle runs past x 40");
}

void draw_opto(cairo_t* cr, const Lettering& font) {
  set(cr, dim_cream);
  font.centred(cr, "OPTO CELL", 2.6, 62.0, 7.7);

  // Glass capsule holding the lamp and the photocell.
  rounded_rect(cr, 53.6, 9.4, 16.8, 5.6, 2.8);
  cairo_pattern_t* glass = cairo_pattern_create_linear(0, 9.4, 0, 15.0);
  cairo_pattern_add_color_stop_rgba(glass, 0, 0.55, 0.56, 0.58, 0.55);
  cairo_pattern_add_color_stop_rgba(glass, 0.45, 0.20, 0.20, 0.22, 0.85);
  cairo_pattern_add_color_stop_rgba(glass, 1, 0.10, 0.10, 0.11, 0.95);
  cairo_set_source(cr, glass);
  cairo_fill_preserve(cr);
  cairo_pattern_destroy(glass);
  set(cr, rgb(0, 0, 0), 0.7);
  cairo_set_line_width(cr, 0.25);
  cairo_stroke(cr);
  // Leads out of both ends.
  set(cr, rgb(150, 146, 138));
  cairo_set_line_width(cr, 0.3);
  for (double y : {11.3, 13.1}) {
    cairo_move_to(cr, 51.2, y);
    cairo_line_to(cr, 53.6, y);
    cairo_move_to(cr, 70.4, y);
    cairo_line_to(cr, 72.8, y);
  }
  cairo_stroke(cr);

  // Lamp window: the editor lights it from inside.
  cairo_arc(cr, 57.7, 12.2, 2.05, 0, 2 * pi);
  set(cr, rgb(8, 8, 9));
  cairo_fill(cr);
  cairo_arc(cr, 57.7, 12.2, 2.05, 0, 2 * pi);
  set(cr, rgb(120, 118, 112));
  cairo_set_line_width(cr, 0.3);
  cairo_stroke(cr);
  cairo_arc(cr, 57.7, 12.2, 1.45, 0, 2 * pi);
  set(cr, rgb(43, 11, 10));
  cairo_fill(cr);

  // Photoresistor: ochre disc with its serpentine track.
  cairo_arc(cr, 65.6, 12.2, 2.15, 0, 2 * pi);
  cairo_pattern_t* cds = cairo_pattern_create_radial(65.1, 11.7, 0.2, 65.6, 12.2, 2.15);
  cairo_pattern_add_color_stop_rgb(cds, 0, 0.86, 0.58, 0.24);
  cairo_pattern_add_color_stop_rgb(cds, 1, 0.52, 0.30, 0.10);
  cairo_set_source(cr, cds);
  cairo_fill(cr);
  cairo_pattern_destroy(cds);
  set(cr, rgb(40, 26, 12));
  cairo_set_line_width(cr, 0.18);
  cairo_move_to(cr, 64.1, 10.9);
  for (int i = 0; i < 5; ++i) {
    const double y = 10.9 + i * 0.65;
    cairo_line_to(cr, i % 2 == 0 ? 67.1 : 64.1, y);
    cairo_line_to(cr, i % 2 == 0 ? 67.1 : 64.1, y + 0.65);
  }
  cairo_stroke(cr);

  label_plate(cr, 54.6, 16.4, 69.4, 20.4);
  arrow_mark(cr, 49.1, 15.8, 4.8, 5.0, false);
  arrow_mark(cr, 70.1, 15.8, 4.8, 5.0, true);
}

double meter_position(double db) {
  return db <= 12 ? 0.55 * db / 12 : 0.55 + 0.45 * (db - 12) / 28;
}

void draw_meter(cairo_t* cr, const Lettering& font) {
  set(cr, cream);
  font.centred(cr, "GR", 3.2, 88.4, 12.3);

  rounded_rect(cr, 90.3, 10.0, 123.3, 4.4, 1.8);
  set(cr, rgb(9, 9, 10));
  cairo_fill_preserve(cr);
  set(cr, rgb(255, 255, 255), 0.12);
  cairo_set_line_width(cr, 0.22);
  cairo_stroke(cr);
  // Inner shadow along the top of the track.
  rounded_rect(cr, 90.6, 10.25, 122.7, 1.2, 0.6);
  set(cr, rgb(0, 0, 0), 0.55);
  cairo_fill(cr);

  const char* labels[] = {"40", "30", "20", "12", "9", "6", "3", "0"};
  const double values[] = {40, 30, 20, 12, 9, 6, 3, 0};
  cairo_set_line_width(cr, 0.22);
  for (int i = 0; i < 8; ++i) {
    const double x = 213.0 - 122.0 * meter_position(values[i]);
    set(cr, cream, 0.8);
    cairo_move_to(cr, x, 14.75);
    cairo_line_to(cr, x, 15.55);
    cairo_stroke(cr);
    set(cr, cream);
    font.centred(cr, labels[i], 2.8, x, 17.1);
  }
  // Minor ticks between the printed values.
  set(cr, cream, 0.45);
  for (double db : {35.0, 25.0, 16.0, 10.5, 7.5, 4.5, 1.5}) {
    const double x = 213.0 - 122.0 * meter_position(db);
    cairo_move_to(cr, x, 14.75);
    cairo_line_to(cr, x, 15.2);
  }
  cairo_stroke(cr);
}

void draw_carbon(cairo_t* cr, const Lettering& font) {
  set(cr, coral);
  font.centred(cr, "CARBON", 3.4, 71.5, 29.9);
  const double half = font.advance(cr, "CARBON", 3.4) / 2 + 1.2;
  set(cr, cream, 0.7);
  cairo_set_line_width(cr, 0.28);
  cairo_move_to(cr, 37.3, 32.2);
  cairo_line_to(cr, 37.3, 30.0);
  cairo_line_to(cr, 71.5 - half, 30.0);
  cairo_move_to(cr, 71.5 + half, 30.0);
  cairo_line_to(cr, 105.7, 30.0);
  cairo_line_to(cr, 105.7, 32.2);
  cairo_stroke(cr);

  set(cr, dim_cream);
  font.centred(cr, "CAPSULE", 2.7, 58.0, 34.4);
  font.centred(cr, "FEED", 2.7, 58.0, 45.4);
  label_plate(cr, 46.0, 37.1, 70.0, 41.3);
  label_plate(cr, 46.0, 48.1, 70.0, 52.3);
  arrow_mark(cr, 40.6, 36.6, 4.8, 5.0, false);
  arrow_mark(cr, 70.6, 36.6, 4.8, 5.0, true);
  arrow_mark(cr, 40.6, 47.6, 4.8, 5.0, false);
  arrow_mark(cr, 70.6, 47.6, 4.8, 5.0, true);
}

struct KnobArt {
  double x, y, r;
  const char* caption;
  const char* low;
  const char* high;
};

void draw_knob(cairo_t* cr, const Lettering& font, const KnobArt& k) {
  // Scale: eleven ticks over 270 degrees, longer at the ends and the middle.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  for (int i = 0; i <= 10; ++i) {
    const double a = (-135.0 + 27.0 * i) * pi / 180.0;
    const bool major = i == 0 || i == 5 || i == 10;
    const double r0 = k.r * 1.16;
    const double r1 = k.r * (major ? 1.36 : 1.28);
    set(cr, cream, major ? 0.95 : 0.7);
    cairo_set_line_width(cr, major ? 0.34 : 0.24);
    cairo_move_to(cr, k.x + r0 * std::sin(a), k.y - r0 * std::cos(a));
    cairo_line_to(cr, k.x + r1 * std::sin(a), k.y - r1 * std::cos(a));
    cairo_stroke(cr);
  }
  const double end = 135.0 * pi / 180.0;
  const double re = k.r * 1.58;
  set(cr, cream);
  font.centred(cr, k.low, 2.7, k.x - re * std::sin(end), k.y + re * -std::cos(end) + 0.2);
  font.centred(cr, k.high, 2.7, k.x + re * std::sin(end), k.y + re * -std::cos(end) + 0.2);
  font.centred(cr, k.caption, 3.3, k.x, k.y + k.r + 4.0);

  // Soft shadow under the knob.
  for (int i = 6; i >= 1; --i) {
    cairo_arc(cr, k.x + 0.45, k.y + 0.9, k.r * 1.02 + 0.22 * i, 0, 2 * pi);
    set(cr, rgb(0, 0, 0), 0.07);
    cairo_fill(cr);
  }
  // Skirt.
  cairo_arc(cr, k.x, k.y, k.r * 1.04, 0, 2 * pi);
  cairo_pattern_t* skirt = cairo_pattern_create_linear(0, k.y - k.r, 0, k.y + k.r);
  cairo_pattern_add_color_stop_rgb(skirt, 0, 0.80, 0.80, 0.78);
  cairo_pattern_add_color_stop_rgb(skirt, 1, 0.45, 0.45, 0.44);
  cairo_set_source(cr, skirt);
  cairo_fill(cr);
  cairo_pattern_destroy(skirt);
  // Cap: white, lit from the upper left.
  cairo_arc(cr, k.x, k.y, k.r * 0.93, 0, 2 * pi);
  cairo_pattern_t* cap = cairo_pattern_create_radial(k.x - k.r * 0.35, k.y - k.r * 0.4, k.r * 0.1, k.x, k.y, k.r);
  cairo_pattern_add_color_stop_rgb(cap, 0, 0.985, 0.982, 0.972);
  cairo_pattern_add_color_stop_rgb(cap, 0.7, 0.925, 0.918, 0.900);
  cairo_pattern_add_color_stop_rgb(cap, 1, 0.80, 0.79, 0.77);
  cairo_set_source(cr, cap);
  cairo_fill(cr);
  cairo_pattern_destroy(cap);
  // Fine rim line and a rubbed centre dimple.
  cairo_arc(cr, k.x, k.y, k.r * 0.93, 0, 2 * pi);
  set(cr, rgb(0, 0, 0), 0.25);
  cairo_set_line_width(cr, 0.15);
  cairo_stroke(cr);
  cairo_arc(cr, k.x, k.y, k.r * 0.55, 0, 2 * pi);
  set(cr, rgb(0, 0, 0), 0.05);
  cairo_set_line_width(cr, 0.25);
  cairo_stroke(cr);
}

void draw_power(cairo_t* cr, const Lettering& font) {
  set(cr, cream);
  font.centred(cr, "ON", 3.0, 205.0, 33.5);
  font.centred(cr, "OFF", 3.0, 205.0, 54.6);
  set(cr, dim_cream);
  font.centred(cr, "POWER", 3.3, 205.0, 59.4);

  rounded_rect(cr, 200.6, 36.2, 8.8, 15.6, 1.4);
  cairo_pattern_t* plate = cairo_pattern_create_linear(200.6, 0, 209.4, 0);
  cairo_pattern_add_color_stop_rgb(plate, 0, 0.50, 0.51, 0.53);
  cairo_pattern_add_color_stop_rgb(plate, 0.45, 0.78, 0.79, 0.80);
  cairo_pattern_add_color_stop_rgb(plate, 1, 0.42, 0.43, 0.45);
  cairo_set_source(cr, plate);
  cairo_fill_preserve(cr);
  cairo_pattern_destroy(plate);
  set(cr, rgb(0, 0, 0), 0.6);
  cairo_set_line_width(cr, 0.2);
  cairo_stroke(cr);
  for (double y : {37.6, 50.4}) {
    cairo_arc(cr, 205.0, y, 0.5, 0, 2 * pi);
    set(cr, rgb(40, 40, 42));
    cairo_fill(cr);
  }
  rounded_rect(cr, 203.3, 39.0, 3.4, 10.0, 1.4);
  set(cr, rgb(18, 18, 20));
  cairo_fill(cr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: panel_artwork FONT.ttf PERCENT OUT.png\n");
    return 2;
  }
  const int percent = std::atoi(argv[2]);
  if (percent < 50 || percent > 400) fail("the scale is given in percent, 50 to 400");
  const int width_px = base_width_px * percent / 100;
  const int height_px = base_height_px * percent / 100;
  const Lettering font(argv[1]);
  const char* minus = font.has_glyph(0x2212) ? "\u2212" : "-";

  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width_px, height_px);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, width_px / panel_w, height_px / panel_h);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);

  draw_ground(cr);
  draw_logo(cr, font);
  draw_opto(cr, font);
  draw_meter(cr, font);
  draw_carbon(cr, font);
  const std::string m = minus;
  const KnobArt knobs[] = {
      {20.0, 42.8, 7.6, "INPUT", "", "+24"},       {92.0, 44.0, 6.4, "TRIM", "0", "0.6"},
      {126.0, 42.8, 7.6, "THRESHOLD", "", ""},     {154.0, 44.0, 6.4, "OUTPUT", "", "+12"},
      {180.0, 42.8, 7.6, "MIX", "0", "100"},
  };
  const std::string lows[] = {m + "24", "0", m + "36", m + "24", "0"};
  const std::string highs[] = {"+24", "0.6", m + "6", "+12", "100"};
  for (int i = 0; i < 5; ++i) {
    KnobArt k = knobs[i];
    k.low = lows[i].c_str();
    k.high = highs[i].c_str();
    draw_knob(cr, font, k);
  }
  draw_power(cr, font);

  cairo_destroy(cr);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) fail("cairo reported an error");
  if (cairo_surface_write_to_png(surface, argv[3]) != CAIRO_STATUS_SUCCESS) fail("cannot write the output file");
  cairo_surface_destroy(surface);
  return 0;
}
