// The confirmation dialog's look: the colours and fonts of its controls, and
// the layout that fits template 1000 to the content. Plain rules over
// rectangles; the platforms' dialog windows apply them.
#pragma once
#include <array>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ui/dialog.h"
#include "ui/colour.h"

namespace ui {

// One row of the decoration: the end state of some controls.
struct Decoration {
  std::vector<int> ids;
  enum class Font { Template, TemplateBold, Face } font = Font::Template;
  const char* face = nullptr;  // with Font::Face
  int points = 0;
  bool bold = false;           // with Font::Face: bold is set before the face
  std::optional<Rgb> text;     // none: the system's button-text colour
  std::optional<Rgb> background;
};

constexpr Rgb kPanelColour{76, 86, 111};
constexpr Rgb kButtonFace{111, 111, 111};
constexpr Rgb kButtonText{255, 255, 255};

// The texts, the panel; the buttons take kButtonFace and kButtonText.
std::span<const Decoration> DecorationTable();
const Decoration* FindDecoration(int id);

class CXColorStatic;
// A text control's end state by its row: boldness before the face, since
// SetBold rebuilds from the dialog's font; no text colour means the system's.
void Decorate(CXColorStatic& control, const Decoration& d, Rgb systemButtonText);

// Window rectangles in screen coordinates (right and bottom excluded).
using LayoutBoxes = std::map<int, ui::ScreenRect>;
constexpr int kDialogBox = 0;  // the dialog's own window in LayoutBoxes

// The ids that the capture reads: the dialog (kDialogBox), 1002 to 1028,
// both buttons and the picture.
std::vector<int> CapturedIds();
// The ids that the placing moves, in the order they are moved.
std::vector<int> PlacedIds();

struct LayoutPlan {
  LayoutBoxes boxes;        // new rectangles, the dialog's too
  std::vector<int> hidden;  // row controls to hide
};

// Row growth by 16 pixels per extra line, rows hidden by the tag count, the
// lower block and the dialog's bottom edge moved by what the rows took or
// gave back.
LayoutPlan ComputeLayout(const LayoutBoxes& captured, const ui::DialogLayout& layout);

}  // namespace ui
