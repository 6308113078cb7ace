#pragma once

class QWidget;

namespace kelvarro {

// Gives the controls that show no caption of their own (lists, boxes,
// sliders, progress bars, symbol buttons) the name a screen reader speaks,
// found by the design's control names. Captioned controls speak their caption.
// Caption labels are tied to what they caption: a control that takes the
// focus becomes the label's buddy (Qt's Label/Labelled relations), a
// read-only value is related to its caption and described by it, and notes
// beside a control become its description. A combo box speaks its current
// entry as its name (Qt's way on Linux) and its caption through the relation.
void nameControlsForAssistiveTechnology(QWidget& window);

}  // namespace kelvarro
