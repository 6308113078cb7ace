/*
 * Turns the design's window sizes in twips into pixel client sizes, and decides whether the window
 * keeps that fixed size or shrinks to the screen.
 */
#include "page_layout.h"

namespace kelvarro {

namespace {
constexpr int kFrameWidthPx = 6;
constexpr int kFrameHeightPx = 25;
// Small enough for any screen, large enough to show a control and a scroll bar.
constexpr QSize kSmallestClient{240, 160};
}  // namespace

PageLayout layoutForMainPage(int page) {
    if (page == 0) {
        return {10485, 4770, 693, 293};
    }
    return {10485, 5985, 693, 373};
}

// Page 0 gives 10485/15-6 by 4770/15-25, that is 693 by 293 pixels; other pages give 693 by 374.
QSize clientSizeFor(const PageLayout& layout) {
    return {layout.windowWidthTwips / kTwipsPerPixel - kFrameWidthPx,
            layout.windowHeightTwips / kTwipsPerPixel - kFrameHeightPx};
}

QSize designFrameSize() {
    return {kFrameWidthPx, kFrameHeightPx};
}

// A 693 by 374 design with 600 by 300 of room becomes 600 by 300, resizable, minimum 240 by 160;
// with 200 by 100 of room it is held at 240 by 160.
WindowFit fitToRoom(const QSize& designClient, const QSize& room) {
    if (!room.isValid() ||
        (designClient.width() <= room.width() && designClient.height() <= room.height())) {
        return {designClient, true, designClient};
    }
    const QSize size =
        designClient.boundedTo(room).expandedTo(kSmallestClient.boundedTo(designClient));
    return {size, false, kSmallestClient.boundedTo(size)};
}

}  // namespace kelvarro
