#pragma once

#include <QString>

#include <optional>

namespace kelvarro {

// Tool pages of the file conversion page.
enum ToolPage { kImageToolPage = 0, kMusicToolPage = 1, kCompressToolPage = 2, kLockToolPage = 3 };

// What a click on a work-tree node writes into the two selected-file boxes;
// an empty optional leaves that box as it is.
struct SelectedFiles {
    std::optional<QString> musicFileName;
    std::optional<QString> passFileName;
};

SelectedFiles selectedFilesForClick(int toolPage, int nodeIndex, int categoryCount,
                                    const QString& nodeText);

}  // namespace kelvarro
