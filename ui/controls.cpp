#include "ui/controls.h"

#include <cstdlib>
#include <utility>

namespace ui {

int PointsToHeight(int points, int dpiY) {
  const long long p = static_cast<long long>(points) * dpiY;
  const long long q = (std::llabs(p) + 36) / 72;
  return -static_cast<int>(p < 0 ? -q : q);
}

TextFormat TextFormatFromStyle(std::uint32_t style) {
  TextFormat f;
  if ((style & 0x1u) != 0)
    f.align = TextFormat::Center;
  else if ((style & 0x2u) != 0)
    f.align = TextFormat::Right;
  f.singleLineVCenter = (style & 0x200u) != 0;
  return f;
}

void CXColorStatic::PreSubclassWindow(StaticWindow& window, const FontDesc& stockGuiFont) {
  m_window = &window;
  m_textColour = window.SystemColour(kColorBtnText);
  m_backgroundColour = window.SystemColour(kColorBtnFace);
  FontDesc font;
  m_font = window.WindowFont(font) ? font : stockGuiFont;
}

void CXColorStatic::SetTextColor(Rgb colour, bool redraw) {
  m_textColour = colour;
  if (redraw && m_window) m_window->RedrawNow();
}

void CXColorStatic::SetBackgroundColor(Rgb colour, bool redraw) {
  m_backgroundColour = colour;
  if (redraw && m_window) m_window->RedrawNow();
}

void CXColorStatic::SetBold(bool bold, bool redraw) {
  m_bold = bold;
  FontDesc desc;
  if (m_window == nullptr || !m_window->WindowFont(desc)) desc = m_font;
  CreateTextFont(std::move(desc), redraw);
}

void CXColorStatic::SetFont(const std::string& face, int points, bool redraw) {
  FontDesc desc;  // every field zero, the character set too
  desc.weight = 0;
  if (face.empty()) {
    if (m_window == nullptr || !m_window->WindowFont(desc)) desc = m_font;
  } else {
    desc.face = face.substr(0, 31);
  }
  desc.height = PointsToHeight(points, m_window ? m_window->DisplayDpiY() : 96);
  CreateTextFont(std::move(desc), redraw);
}

void CXColorStatic::CreateTextFont(FontDesc desc, bool redraw) {
  desc.weight = m_bold ? 700 : 400;
  m_font = std::move(desc);
  if (redraw && m_window) m_window->RedrawNow();
}

CButtonEx::Drawing CButtonEx::Plan(Box client, bool selected, bool disabledState, bool windowDisabled,
                                   bool focused, Rgb systemButtonFace) const {
  Drawing d{};
  d.ring = client;
  d.focus = focused;
  d.frame = client.Shrunk(2);
  d.pushed = selected;
  d.inactive = disabledState;
  d.face = d.frame.Shrunk(1);
  d.faceColour = windowDisabled ? systemButtonFace : m_faceColour;
  d.text = d.face;
  if (selected) {
    // Widened to the right and the bottom: the centred caption moves by one
    // pixel while the button is held down.
    d.text.right += 2;
    d.text.bottom += 2;
  }
  d.textColour = disabledState ? kDisabledText : m_textColour;
  return d;
}

}  // namespace ui
