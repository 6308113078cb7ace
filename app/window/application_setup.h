#pragma once

class QApplication;
class QWidget;

namespace kelvarro {

// Japanese standard buttons (Qt's own translation), a font with Japanese
// glyphs, the application's names and icon.
void setUpApplication(QApplication& app);

// With KELVARRO_REPORT_FIRST_PAINT set, prints the wall-clock time of the
// window's first paint ("first-paint <ns since the epoch>") and quits: the
// start-up benchmark reads it.
void installFirstPaintProbe(QWidget& window);

}  // namespace kelvarro
