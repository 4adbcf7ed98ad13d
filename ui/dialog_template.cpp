#include "ui/dialog_template.h"

#include <cstdlib>

namespace ui {
namespace {

#define LUMO_DIALOG(style, exStyle, x, y, cx, cy, caption, points, face, weight, italic, charset) \
  constexpr DialogFrame kFrame{style, exStyle, {x, y, cx, cy}, caption, points, face, weight, italic != 0, charset};
#define LUMO_CONTROL(id, cls, style, exStyle, x, y, cx, cy, text)
#include "ui/dialog_template.inc"
#undef LUMO_DIALOG
#undef LUMO_CONTROL

#define LUMO_DIALOG(...)
#define LUMO_CONTROL(id, cls, style, exStyle, x, y, cx, cy, text) {id, cls, style, exStyle, {x, y, cx, cy}, text},
constexpr DialogControl kControls[] = {
#include "ui/dialog_template.inc"
};
#undef LUMO_DIALOG
#undef LUMO_CONTROL

static_assert(std::size(kControls) == 30, "template 1000 has 30 controls");

// MulDiv: the product over the divisor, rounded half away from zero.
int MulDiv(int a, int b, int c) {
  const long long p = static_cast<long long>(a) * b;
  const long long q = (std::llabs(p) + c / 2) / c;
  return static_cast<int>(p < 0 ? -q : q);
}

}  // namespace

const DialogFrame& ConfirmTemplateFrame() { return kFrame; }

std::span<const DialogControl> ConfirmTemplateControls() { return kControls; }

const DialogControl* FindTemplateControl(int id) {
  for (const DialogControl& c : kControls)
    if (c.id == id) return &c;
  return nullptr;
}

int DialogUnitsToPixelsX(int units, int baseX) { return MulDiv(units, baseX, 4); }
int DialogUnitsToPixelsY(int units, int baseY) { return MulDiv(units, baseY, 8); }

}  // namespace ui
