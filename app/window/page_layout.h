#pragma once

#include <QSize>

namespace kelvarro {

inline constexpr int kTwipsPerPixel = 15;

// Window outer size (twips) and main tab size (pixels) for a main page.
struct PageLayout {
    int windowWidthTwips;
    int windowHeightTwips;
    int tabWidthPx;
    int tabHeightPx;
};

PageLayout layoutForMainPage(int page);

// The client area for an outer window size: the design's frame is 6 pixels
// wide and 25 pixels tall (title bar and borders).
QSize clientSizeFor(const PageLayout& layout);
QSize designFrameSize();

// How the client area meets the screen. Where the design's size fits the room
// the screen leaves, the window has that fixed size; where it does not (a
// small screen, or a large scale), it takes what fits and may be resized up to
// the design's size, its pages scrolling, so every control stays reachable.
struct WindowFit {
    QSize size;
    bool fixed = true;
    QSize minimum;
};

WindowFit fitToRoom(const QSize& designClient, const QSize& room);

}  // namespace kelvarro
