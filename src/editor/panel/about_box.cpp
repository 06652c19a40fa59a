#include "editor/panel/about_box.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <string>

#include "editor/panel/popup_text.hpp"
#include "editor/panel/web_link.hpp"
#include "processor/product.hpp"

namespace fusko::editor {

namespace {

constexpr std::string_view tagline = "CARBON MICROPHONE PREAMP \u00b7 OPTO PEAK LIMITER";
constexpr std::string_view description =
    "The signal first passes a carbon microphone capsule with its supply and a one-transistor preamp, then an opto "
    "peak limiter. Both are calculated as circuits, component by component: the carbon granules heat up and change "
    "their resistance, the photocell follows the light slowly and remembers it. Capsule, supply and photocell are "
    "selectable; MIX blends the result with the untouched input.";
constexpr float text_width = 124.0f;  // panel units: the description wraps here

// Moves the cursor down so that text of height size sits on the baseline of
// text of height line on the same row.
void align_baseline(const PanelAssets& assets, float line, float size) {
  ImFont* big = assets.pick(line);
  ImFont* small = assets.pick(size);
  const float dy = big->Ascent * line / big->FontSize - small->Ascent * size / small->FontSize;
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + std::max(0.0f, dy));
}

}  // namespace

void AboutBox::draw(PanelState& state, const PanelFrame& f, const PanelAssets& assets, WidgetSpots& spots) {
  if (state.about_open && !open_) {
    ImGui::OpenPopup(about_box_id);
    open_ = true;
  }
  if (!open_ || assets.font() == nullptr) return;

  const float s = f.s;
  ImGui::SetNextWindowPos(ImVec2(f.px(panel_units_wide / 2), f.py(panel_units_high / 2)), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  popup::FrameStyle frame(s, 2.6f * s);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(2.0f * s, 0.4f * s));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, draw::corner(0.8f * s));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(2.0f * s, 0.6f * s));
  if (ImGui::BeginPopup(about_box_id, ImGuiWindowFlags_NoMove)) {
    const float left = ImGui::GetCursorPosX();

    // Maker and product, then the version on the same baseline.
    const float row_top = ImGui::GetCursorPosY();
    popup::text(assets, 5.0f * s, colour::cream, std::string(maker_name) + " " + product::name);
    ImGui::SameLine();
    ImGui::SetCursorPosY(row_top);
    align_baseline(assets, 5.0f * s, 3.2f * s);
    popup::text(assets, 3.2f * s, colour::coral, std::string("v") + product::version);

    popup::text(assets, 2.4f * s, colour::coral, tagline);
    {
      popup::TextSize size(assets, 2.5f * s);
      ImGui::PushStyleColor(ImGuiCol_Text, draw::col(colour::about_body));
      ImGui::PushTextWrapPos(left + text_width * s);
      ImGui::TextUnformatted(description.data(), description.data() + description.size());
      ImGui::PopTextWrapPos();
      ImGui::PopStyleColor();
    }

    // Headings and values in two columns.
    ImGui::Dummy(ImVec2(0, 1.2f * s));
    const std::string web(address_without_scheme(product::url));
    struct Row {
      std::string_view heading;
      std::string value;
      Rgba colour;
    };
    const std::array<Row, 4> rows{{{"FORMATS", "CLAP \u00b7 VST3 \u00b7 Linux \u00b7 Windows", colour::cream},
                                   {"WEB", web, colour::coral},
                                   {"SETTINGS", "Right-click the panel", colour::cream},
                                   {"CONTACT", product::support_email, colour::cream}}};
    const float value_x = left + 22.0f * s;
    for (const Row& r : rows) {
      const float top = ImGui::GetCursorPosY();
      align_baseline(assets, 2.5f * s, 2.2f * s);
      popup::text(assets, 2.2f * s, colour::about_heading, r.heading);
      ImGui::SameLine(value_x);
      ImGui::SetCursorPosY(top);
      popup::text(assets, 2.5f * s, r.colour, r.value);
      if (r.heading == "WEB") {
        spots.note("about:web", r.value);
        if (ImGui::IsItemHovered()) {
          ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
          const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
          ImGui::GetWindowDrawList()->AddLine(ImVec2(a.x, b.y - 0.3f * s), ImVec2(b.x, b.y - 0.3f * s),
                                              draw::col(colour::coral), std::max(1.0f, 0.25f * s));
        }
        // A desktop without a browser opener leaves the box as it is.
        if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) open_web_address(secure_address(product::url));
      }
    }

    ImGui::Dummy(ImVec2(0, 0.6f * s));
    popup::text(assets, 2.2f * s, colour::about_heading, product::legal_notice);

    ImGui::Dummy(ImVec2(0, 0.6f * s));
    {
      popup::TextSize size(assets, 2.8f * s);
      ImGui::PushStyleColor(ImGuiCol_Text, draw::col(colour::cream));
      ImGui::PushStyleColor(ImGuiCol_Button, draw::col(Rgba{74, 74, 78}));  // a shade above the ground
      if (ImGui::Button("CLOSE")) state.about_open = false;
      ImGui::PopStyleColor(2);
      spots.note("about:close", "CLOSE");
    }
    if (!state.about_open) ImGui::CloseCurrentPopup();
    spots.add("about", {}, ImGui::GetWindowPos(),
              ImVec2(ImGui::GetWindowPos().x + ImGui::GetWindowSize().x,
                     ImGui::GetWindowPos().y + ImGui::GetWindowSize().y));
    ImGui::EndPopup();
  } else {
    state.about_open = false;
    open_ = false;
  }
  ImGui::PopStyleVar(3);
}

}  // namespace fusko::editor
