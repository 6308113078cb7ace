/*
 * Creates the output folders the tools write into, in a fixed order from one table, telling the
 * user before each creation and raising a critical box for any that cannot be made.
 */
#include "output_folders.h"

#include <QDir>
#include <QFileInfo>

namespace kelvarro {

namespace {

struct OutputFolder {
    // Refers to the ProgramFolder constant instead of holding a copy; the table lives only for
    // this call.
    const QString& name;
    QString announcement;
};

}  // namespace

void ensureOutputFolders(const ProgramFolder& folder, Prompter& prompter) {
    const OutputFolder folders[] = {
        {ProgramFolder::kGraphic, QStringLiteral("画像関連ファイル用のフォルダを作成します。")},
        {ProgramFolder::kMusic, QStringLiteral("音楽関連ファイル用のフォルダを作成します。")},
        {ProgramFolder::kCompress,
         QStringLiteral("圧縮解凍関連ファイル用のフォルダを作成します。")},
        {ProgramFolder::kCode, QStringLiteral("暗号関連ファイル用のフォルダを作成します。")},
    };
    for (const auto& output : folders) {
        const QString path = folder.child(output.name);
        // A folder already there is passed over without any box.
        if (QFileInfo(path).isDir()) {
            continue;
        }
        prompter.tell(output.announcement + QLatin1Char('[') + path + QLatin1Char(']'),
                      QStringLiteral("報告"));
        if (!QDir().mkpath(path) || !QFileInfo(path).isDir()) {
            prompter.tell(
                QStringLiteral("フォルダを作成できませんでした。[") + path + QLatin1Char(']'),
                QStringLiteral("エラー"), PromptIcon::Critical);
        }
    }
}

}  // namespace kelvarro
