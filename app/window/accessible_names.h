#pragma once

class QWidget;

namespace kelvarro {

// Gives the controls that show no caption of their own (lists, boxes,
// sliders, progress bars, symbol buttons) the name a screen reader speaks,
// found by the design's control names. Captioned controls speak their caption.
void nameControlsForAssistiveTechnology(QWidget& window);

}  // namespace kelvarro
