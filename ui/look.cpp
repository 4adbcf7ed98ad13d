#include "ui/look.h"

#include "ui/controls.h"
#include "ui/dialog_template.h"

namespace ui {
namespace {

using F = Decoration::Font;
constexpr Rgb kHeadingBack{255, 255, 204};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kYellow{255, 255, 0};
constexpr Rgb kLavender{209, 203, 255};

const std::vector<Decoration>& Table() {
  static const std::vector<Decoration> table = {
      {{1002}, F::Face, "Verdana", 10, true, Rgb{101, 144, 176}, kHeadingBack},
      {{1003, 1005, 1007, 1009, 1011}, F::Template, nullptr, 0, false, std::nullopt, kWhite},
      {{1004, 1006, 1008, 1010, 1012}, F::Face, "Verdana", 10, false, Rgb{76, 88, 112}, kWhite},
      {{1013, 1015}, F::Template, nullptr, 0, false, kWhite, kPanelColour},
      {{1014, 1021}, F::TemplateBold, nullptr, 0, false, kYellow, kPanelColour},
      {{1016, 1018, 1019, 1023, 1025}, F::Face, "Arial", 8, false, kLavender, kPanelColour},
      {{1017, 1024}, F::Face, "Arial", 8, false, kYellow, kPanelColour},
      {{1020}, F::Template, nullptr, 0, false, Rgb{248, 124, 207}, kPanelColour},
      {{1022}, F::Face, "Arial", 8, false, Rgb{207, 124, 207}, kPanelColour},
      {{1026}, F::Template, nullptr, 0, false, kLavender, kPanelColour},
      {{1027}, F::TemplateBold, nullptr, 0, false, Rgb{255, 0, 0}, kHeadingBack},
      {{1028}, F::Template, nullptr, 0, false, std::nullopt, kPanelColour},
  };
  return table;
}

constexpr int kLineStep = 16;

void MoveVertically(ui::ScreenRect& r, int by) {
  r.top += by;
  r.bottom += by;
}

}  // namespace

std::span<const Decoration> DecorationTable() { return Table(); }

const Decoration* FindDecoration(int id) {
  for (const Decoration& d : Table())
    for (int i : d.ids)
      if (i == id) return &d;
  return nullptr;
}

void Decorate(CXColorStatic& s, const Decoration& d, Rgb systemButtonText) {
  if (d.font == Decoration::Font::TemplateBold) s.SetBold(true, true);
  if (d.font == Decoration::Font::Face) {
    if (d.bold) s.SetBold(true, true);
    s.SetFont(d.face, d.points, true);
  }
  if (d.background) s.SetBackgroundColor(*d.background, true);
  s.SetTextColor(d.text ? *d.text : systemButtonText, true);
}

std::vector<int> CapturedIds() {
  std::vector<int> ids{kDialogBox};
  for (int id = kIdHeading; id <= kIdPanel; ++id) ids.push_back(id);
  ids.insert(ids.end(), {kCtlConfirm, kCtlCancel, kIdPicture});
  return ids;
}

std::vector<int> PlacedIds() {
  std::vector<int> ids;
  for (int id = kIdFirstLabel; id <= kIdPanel; ++id)
    if (id != kIdCountdown) ids.push_back(id);
  ids.insert(ids.end(), {kIdPicture, kCtlCancel, kCtlConfirm});
  return ids;
}

LayoutPlan ComputeLayout(const LayoutBoxes& captured, const ui::DialogLayout& layout) {
  LayoutPlan plan;
  plan.boxes = captured;
  auto& b = plan.boxes;
  const auto label = [](int row) { return kIdFirstLabel + 2 * (row - 1); };
  const int pitch = b[label(2)].top - b[label(1)].top;

  // 1. Rows grow by their extra lines; later rows move down.
  for (int row = 1; row <= 5; ++row) {
    const int extra = layout.extraLines[static_cast<std::size_t>(row - 1)];
    if (extra < 1) continue;
    const int d = kLineStep * extra;
    for (int later = row; later <= 5; ++later) {
      for (int id : {label(later), label(later) + 1}) {
        b[id].bottom += d;
        if (later > row) b[id].top += d;
      }
    }
  }
  // 2. Rows without content go.
  const int f = layout.tagCount;
  const struct {
    int row;
    int maxTags;
  } hide[] = {{5, 13}, {4, 11}, {3, 9}, {2, 7}};
  for (const auto& h : hide)
    if (f <= h.maxTags) plan.hidden.insert(plan.hidden.end(), {label(h.row), label(h.row) + 1});
  // 3. The block below the rows, and the dialog's bottom edge, follow.
  const int k = 7 - f / 2;
  const int delta = kLineStep * layout.totalExtraLines - pitch * k;
  for (int id = kIdFirstInstruction; id <= kIdLastInstruction; ++id) MoveVertically(b[id], delta);
  for (int id : {kIdPanel, kIdPicture, kCtlConfirm, kCtlCancel}) MoveVertically(b[id], delta);
  b[kDialogBox].bottom += delta;
  return plan;
}

}  // namespace ui
