#pragma once

class QProgressBar;

namespace kelvarro {

// Jobs disable the main window while its progress bar reports them; a
// disabled bar would draw in the style's greyed colours, which some styles
// make hard to tell from the groove. The bar keeps its enabled colours.
void keepLegibleWhenDisabled(QProgressBar& bar);

}  // namespace kelvarro
