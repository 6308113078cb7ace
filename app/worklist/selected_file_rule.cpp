/*
 * Decides what a click on a work-tree node puts in the music and password file boxes, by the tool
 * page shown.
 */
#include "selected_file_rule.h"

namespace kelvarro {

SelectedFiles selectedFilesForClick(int toolPage, int nodeIndex, int categoryCount,
                                    const QString& nodeText) {
    // Indices up to categoryCount are category nodes; a click on one empties the box instead of
    // leaving it.
    const bool fileNode = nodeIndex > categoryCount;
    switch (toolPage) {
        case kMusicToolPage:
            return fileNode ? SelectedFiles{nodeText, QString()}
                            : SelectedFiles{QString(), QString()};
        case kLockToolPage:
            return fileNode ? SelectedFiles{QString(), nodeText}
                            : SelectedFiles{QString(), QString()};
        default:
            return {};
    }
}

}  // namespace kelvarro
