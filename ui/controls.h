// The colour text and button controls of the dialog, as rules that both
// platforms' windows follow: what a control stores, which font it builds and
// how it lays out what it paints. The windows themselves (Win32 controls,
// GTK widgets) do the drawing with these values.
#pragma once
#include <cstdint>
#include <string>

#include "ui/colour.h"

namespace ui {

// A font as a description: face, cell height in pixels (negative: the
// character height, as a point size gives it) and weight.
struct FontDesc {
  std::string face;  // UTF-8; empty: the system's choice
  int height = 0;
  int weight = 400;
  bool italic = false;
  int charset = 0;
  friend bool operator==(const FontDesc&, const FontDesc&) = default;
};

// The height that a point size gives at a vertical resolution, as MulDiv
// rounds: −(points × dpi ÷ 72).
int PointsToHeight(int points, int dpiY);

// What a colour text control needs of its window.
class StaticWindow {
 public:
  // The font the dialog gave the control; false when it has none.
  virtual bool WindowFont(FontDesc& font) const = 0;
  // The display's vertical pixels per inch, read each time it is asked.
  virtual int DisplayDpiY() const = 0;
  virtual Rgb SystemColour(int index) const = 0;
  // Invalidate, erase and update now.
  virtual void RedrawNow() = 0;

 protected:
  ~StaticWindow() = default;
};

struct TextFormat {
  enum Align { Left, Center, Right } align = Left;
  bool singleLineVCenter = false;  // else broken into lines at words and breaks
};
TextFormat TextFormatFromStyle(std::uint32_t style);

class CXColorStatic {
 public:
  // Binding: copies the window's font (or the stock GUI font), takes the
  // system's button colours.
  void PreSubclassWindow(StaticWindow& window, const FontDesc& stockGuiFont);

  void SetTextColor(Rgb colour, bool redraw);
  void SetBackgroundColor(Rgb colour, bool redraw);
  // From the window's font (not the control's own): after SetFont it brings
  // back the dialog's face.
  void SetBold(bool bold, bool redraw);
  // An empty face takes the window font's description instead.
  void SetFont(const std::string& face, int points, bool redraw);

  const FontDesc& Font() const { return m_font; }
  Rgb TextColour() const { return m_textColour; }
  Rgb BackgroundColour() const { return m_backgroundColour; }
  bool Bold() const { return m_bold; }

 private:
  void CreateTextFont(FontDesc desc, bool redraw);

  StaticWindow* m_window = nullptr;
  FontDesc m_font;
  Rgb m_textColour{0, 0, 0};
  Rgb m_backgroundColour{240, 240, 240};
  bool m_bold = false;
};

// Rectangles in client coordinates, right and bottom excluded.
struct Box {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  Box Shrunk(int by) const { return {left + by, top + by, right - by, bottom - by}; }
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  friend constexpr bool operator==(const Box&, const Box&) = default;
};

class CButtonEx {
 public:
  // The caption of a disabled button.
  static constexpr Rgb kDisabledText{180, 182, 126};

  explicit CButtonEx(Rgb systemButtonText) : m_textColour(systemButtonText) {}

  // Answers the colour set before.
  Rgb SetTextColor(Rgb colour) {
    const Rgb previous = m_textColour;
    m_textColour = colour;
    return previous;
  }
  void SetFaceColor(Rgb colour) { m_faceColour = colour; }

  Rgb FaceColour() const { return m_faceColour; }
  Rgb TextColour() const { return m_textColour; }

  // What one drawing paints where, for a client rectangle and state.
  struct Drawing {
    Box ring;         // its outer pixel in the button-face colour
    bool focus;       // the focus rectangle on ring
    Box frame;        // the push-button frame between frame and frame.Shrunk(1)
    bool pushed;
    bool inactive;
    Box face;         // filled with face
    Rgb faceColour;
    Box text;         // the caption, centred on one line with an ellipsis
    Rgb textColour;
  };
  Drawing Plan(Box client, bool selected, bool disabledState, bool windowDisabled, bool focused,
               Rgb systemButtonFace) const;

 private:
  Rgb m_faceColour{0, 0, 0};
  Rgb m_textColour;
};

}  // namespace ui
