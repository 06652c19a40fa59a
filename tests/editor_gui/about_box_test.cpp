// The about box through the X event path, and the web link it opens: a
// stand-in xdg-open on PATH records the arguments it was started with.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "editor/panel/web_link.hpp"
#include "processor/product.hpp"
#include "top_bar_fixture.hpp"

namespace fusko::test {
namespace {

namespace fs = std::filesystem;

// PATH holding only a stand-in xdg-open (so no real browser ever starts) that
// writes its argument count and arguments, one a line, to a file; the
// earlier PATH comes back afterwards.
class StandInOpener {
public:
  StandInOpener() : saved_path_(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "") {
    XServer::get();  // started from the real PATH
    bin_ = data_.root() / "bin";
    fs::create_directories(bin_);
    const fs::path script = bin_ / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" << record().string() << ".part\"\n"
                          << "/bin/mv \"" << record().string() << ".part\" \"" << record().string() << "\"\n";
    ::chmod(script.c_str(), 0755);
    ::setenv("PATH", bin_.c_str(), 1);
  }
  ~StandInOpener() {
    editor::reap_web_openers();
    ::setenv("PATH", saved_path_.c_str(), 1);
  }
  fs::path record() const { return data_.root() / "opened.txt"; }
  const fs::path& bin() const { return bin_; }
  // What the stand-in was given, once it has run (empty after 5 s without).
  std::string wait_for_record() const {
    for (int i = 0; i < 500 && !fs::exists(record()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(record());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

private:
  TempDataFolder data_;
  fs::path bin_;
  std::string saved_path_;
};

TEST(EditorAboutBox, TheLogoOpensItAndCloseClosesIt) {
  EditorHarness h;
  EXPECT_EQ(spot(h, "about"), nullptr);
  click_at(h, h.px(editor::logo_x + 3.0f), h.py(editor::logo_y + 3.0f));
  ASSERT_NE(spot(h, "about"), nullptr);
  // Anchored at the panel's centre.
  const ImVec2 c = spot(h, "about")->centre();
  EXPECT_NEAR(c.x, h.px(editor::panel_units_wide / 2), 1.0f) << "within a point of rounding";
  EXPECT_NEAR(c.y, h.py(editor::panel_units_high / 2), 1.0f);
  h.pointer->move(5, 390);
  h.capture();
  write_png("editor_about.png", h.pixels, h.width, h.height);
  // Its frame is the popup ground, the panel around it is not covered.
  const Rgb inside = h.pixel(spot(h, "about")->min.x + 6.0f, spot(h, "about")->max.y - 6.0f);
  EXPECT_EQ(inside.r, 56);
  EXPECT_EQ(inside.g, 56);
  EXPECT_EQ(inside.b, 59);

  ASSERT_TRUE(click_spot(h, "about:close"));
  EXPECT_EQ(spot(h, "about"), nullptr);
  EXPECT_FALSE(h.editor.view()->panel().state().about_open);
  EXPECT_TRUE(h.edit.edits.empty());
}

TEST(EditorAboutBox, AClickOutsideOrOnTheLogoClosesItWithoutAChange) {
  struct Case {
    const char* fact;
    float ux, uy;  // panel units
  };
  const Case cases[] = {
      {"a click on the logo toggles it closed", editor::logo_x + 3.0f, editor::logo_y + 3.0f},
      {"a click on the power switch only closes it", editor::power_x, editor::power_y + 5.0f},
  };
  EditorHarness h;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    click_at(h, h.px(editor::logo_x + 3.0f), h.py(editor::logo_y + 3.0f));
    ASSERT_NE(spot(h, "about"), nullptr);
    click_at(h, h.px(c.ux), h.py(c.uy));
    EXPECT_EQ(spot(h, "about"), nullptr);
    EXPECT_FALSE(h.editor.view()->panel().state().about_open);
  }
  EXPECT_TRUE(h.param("power").on());
  EXPECT_TRUE(h.edit.edits.empty());
}

TEST(EditorAboutBox, ShowsTheWebAddressWithoutItsSchemeAndOpensItWithXdgOpen) {
  StandInOpener opener;
  EditorHarness h;
  click_at(h, h.px(editor::logo_x + 3.0f), h.py(editor::logo_y + 3.0f));
  const editor::WidgetSpot* web = spot(h, "about:web");
  ASSERT_NE(web, nullptr);
  EXPECT_EQ(web->text, "zelk.example/fusko");
  ASSERT_TRUE(click_spot(h, "about:web"));
  EXPECT_EQ(opener.wait_for_record(), std::string("1\n") + product::url + "\n")
      << "one argument, the address with its secure scheme";
  EXPECT_NE(spot(h, "about"), nullptr) << "the box stays open";
}

TEST(EditorAboutBox, TheAddressReachesXdgOpenAsOneArgumentNoShellReads) {
  StandInOpener opener;
  const std::string address = "https://zelk.example/a b;touch \"$HOME/x\" `id` $(id)";
  ASSERT_TRUE(editor::open_web_address(address));
  EXPECT_EQ(opener.wait_for_record(), "1\n" + address + "\n");
}

TEST(EditorAboutBox, WithoutXdgOpenTheLinkDoesNothingHarmful) {
  StandInOpener opener;
  fs::remove(opener.bin() / "xdg-open");
  EXPECT_FALSE(editor::open_web_address("https://zelk.example/fusko"));
  EditorHarness h;
  click_at(h, h.px(editor::logo_x + 3.0f), h.py(editor::logo_y + 3.0f));
  ASSERT_TRUE(click_spot(h, "about:web"));
  EXPECT_NE(spot(h, "about"), nullptr) << "the box is still there and the editor runs on";
  EXPECT_TRUE(h.edit.edits.empty());
}

TEST(EditorAboutBox, SchemeRules) {
  struct Case {
    const char* fact;
    const char* url;
    const char* shown;
    const char* opened;
  };
  const Case cases[] = {
      {"a secure address is shown bare and opened as it is", "https://zelk.example/fusko", "zelk.example/fusko",
       "https://zelk.example/fusko"},
      {"a plain web address is opened with the secure scheme", "http://zelk.example/", "zelk.example/",
       "https://zelk.example/"},
      {"an address without a scheme gets the secure one", "zelk.example", "zelk.example", "https://zelk.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    EXPECT_EQ(editor::address_without_scheme(c.url), c.shown);
    EXPECT_EQ(editor::secure_address(c.url), c.opened);
  }
}

}  // namespace
}  // namespace fusko::test
