// Template 1000, the confirmation dialog: its frame and its 30 controls in
// template order, as the Windows resource has them (ui/dialog_template.inc).
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace ui {

struct DialogRect {
  int x = 0;
  int y = 0;
  int cx = 0;
  int cy = 0;
  friend constexpr bool operator==(const DialogRect&, const DialogRect&) = default;
};

struct DialogControl {
  int id;
  const char* className;  // "button" or "static"
  std::uint32_t style;
  std::uint32_t exStyle;
  DialogRect rect;        // dialog units
  const char* text;       // UTF-8
};

struct DialogFrame {
  std::uint32_t style;
  std::uint32_t exStyle;
  DialogRect rect;        // dialog units
  const char* caption;    // UTF-8
  int points;
  const char* face;       // UTF-8
  int weight;
  bool italic;
  int charset;
};

constexpr int kTemplateConfirm = 1000;
constexpr int kIllustrationResource = 1001;

// Control ids by role.
constexpr int kCtlConfirm = 1;
constexpr int kCtlCancel = 2;
constexpr int kIdHeading = 1002;
constexpr int kIdFirstLabel = 1003;  // labels 1003, 1005, ...; values one above
constexpr int kIdFirstInstruction = 1013;
constexpr int kIdLastInstruction = 1026;
constexpr int kIdCountdown = 1027;
constexpr int kIdPanel = 1028;
constexpr int kIdPicture = 1029;

// Style bits that the controls read.
constexpr std::uint32_t kSsCenter = 0x1;
constexpr std::uint32_t kSsRight = 0x2;
constexpr std::uint32_t kSsCenterImage = 0x200;
constexpr std::uint32_t kWsVisible = 0x10000000;
constexpr std::uint32_t kWsDisabled = 0x08000000;

const DialogFrame& ConfirmTemplateFrame();
std::span<const DialogControl> ConfirmTemplateControls();
// Null when the template has no such control.
const DialogControl* FindTemplateControl(int id);

// Dialog units to pixels with the dialog font's base units, the way Windows
// converts them: x × baseX / 4 and y × baseY / 8, rounded as MulDiv rounds.
int DialogUnitsToPixelsX(int units, int baseX);
int DialogUnitsToPixelsY(int units, int baseY);

}  // namespace ui
