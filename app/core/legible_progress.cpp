/*
 * Makes a progress bar paint its disabled state with its active colours, role by role, in its own
 * palette.
 */
#include "legible_progress.h"

#include <QPalette>
#include <QProgressBar>

namespace kelvarro {

void keepLegibleWhenDisabled(QProgressBar& bar) {
    QPalette palette = bar.palette();
    for (const QPalette::ColorRole role :
         {QPalette::Highlight, QPalette::HighlightedText, QPalette::Base, QPalette::Window,
          QPalette::WindowText, QPalette::Text, QPalette::Button, QPalette::Mid, QPalette::Dark,
          QPalette::Shadow, QPalette::Light, QPalette::Midlight}) {
        palette.setBrush(QPalette::Disabled, role, palette.brush(QPalette::Active, role));
    }
    // palette() returned a copy, so the changed roles reach the bar only once the palette is set
    // back.
    bar.setPalette(palette);
}

}  // namespace kelvarro
