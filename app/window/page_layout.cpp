#include "page_layout.h"

namespace kelvarro {

namespace {
constexpr int kFrameWidthPx = 6;
constexpr int kFrameHeightPx = 25;
}  // namespace

PageLayout layoutForMainPage(int page) {
    if (page == 0) {
        return {10485, 4770, 693, 293};
    }
    return {10485, 5985, 693, 373};
}

QSize clientSizeFor(const PageLayout& layout) {
    return {layout.windowWidthTwips / kTwipsPerPixel - kFrameWidthPx,
            layout.windowHeightTwips / kTwipsPerPixel - kFrameHeightPx};
}

}  // namespace kelvarro
