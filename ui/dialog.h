// The confirmation dialog's seam: what its logic (ui/, plain C++) asks of a
// modal dialog window, and the modal loop that drives it. One
// implementation per platform draws template 1000 (its controls, colours,
// fonts, illustration and layout); the headless one runs the loop on a
// clock that tests control. The logic never knows which one it runs on.
//
// Everything happens on the thread that called RunModalDialog, one event at
// a time: the client's handlers are called from inside the loop.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

namespace ui {

// Control ids of template 1000.
namespace dlg {
constexpr int kConfirm = 1;       // button, also the dialog's IDOK
constexpr int kCancel = 2;        // button, also IDCANCEL
constexpr int kHeading = 1002;
constexpr int kCountdown = 1027;
constexpr int kPanel = 1028;
constexpr int kPicture = 1029;
constexpr int RowLabel(int row) { return 1001 + 2 * row; }
constexpr int RowValue(int row) { return 1002 + 2 * row; }
}  // namespace dlg

struct ScreenPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// A window rectangle in screen coordinates, right and bottom included by
// the callers' tests.
struct ScreenRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
};

// What the content gives the layout: how many tags were found and the extra
// lines of each of the five rows (index 0 is row 1).
struct DialogLayout {
  std::int32_t tagCount = 0;
  std::array<std::int32_t, 5> extraLines{};
  std::int32_t totalExtraLines = 0;
};

// The dialog window as its logic uses it. Texts are code page 950.
class DialogWindow {
 public:
  virtual void SetCaption(std::string_view text) = 0;
  // The countdown control keeps its colours when its text changes.
  virtual void SetControlText(int id, std::string_view text) = 0;
  virtual void EnableControl(int id, bool enabled) = 0;
  virtual void ShowControl(int id, bool shown) = 0;

  // Window timers: a started timer delivers OnTimer(id) every period until
  // stopped; starting a running id restarts it. Stopping an idle id does
  // nothing.
  virtual void StartTimer(std::uint32_t id, std::uint32_t periodMs) = 0;
  virtual void StopTimer(std::uint32_t id) = 0;

  // A modal message box owned by the dialog (flags and answer as
  // plat::ShowMessageBox); returns when it is closed.
  virtual int ShowMessage(std::string_view text, std::string_view caption, std::uint32_t flags) = 0;

  // Asks the modal loop to end with result once the event being handled
  // returns; a later call in the same event replaces the result.
  virtual void EndDialog(int result) = 0;

  // The click check's view of the pointer: whether the left button is down
  // or was pressed since the previous query, the cursor position, and a
  // control's window rectangle (false when there is none).
  virtual bool LeftButtonPressed() = 0;
  virtual ScreenPoint CursorPosition() = 0;
  virtual bool ControlScreenRect(int id, ScreenRect& rect) = 0;

  // The two drawing steps of the initialisation: colours, fonts and the
  // illustration; then the layout that fits the template to the content.
  virtual void DecorateControls() = 0;
  virtual void ApplyLayout(const DialogLayout& layout) = 0;

 protected:
  ~DialogWindow() = default;
};

// The dialog's logic, called by the modal loop.
class DialogClient {
 public:
  // The window and its controls exist, with the template's texts; the
  // client fills and arranges them. false ends the dialog with -1.
  virtual bool OnInitDialog(DialogWindow& window) = 0;
  virtual void OnTimer(std::uint32_t id) = 0;
  // The confirm button clicked, or the default-button key, while that
  // button is enabled.
  virtual void OnOK() = 0;
  // The cancel button clicked, or the Esc key.
  virtual void OnCancel() = 0;

 protected:
  ~DialogClient() = default;
};

// Creates dialog 1000 without owner, runs its modal loop and answers the
// result given to EndDialog; -1 when the dialog cannot be created (or the
// platform has no way to show it).
int RunModalDialog(DialogClient& client);

}  // namespace ui
