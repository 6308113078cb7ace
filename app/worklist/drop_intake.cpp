#include "drop_intake.h"

#include "core/background.h"
#include "core/busy_scope.h"
#include "core/display_name.h"
#include "core/guarded_handler.h"
#include "libs/image_library.h"
#include "libs/zip_libraries.h"
#include "core/zip_commands.h"
#include "core/path_functions.h"

namespace kelvarro {

namespace {
constexpr uint32_t kReasonSize = 512;
}

DropIntake::DropIntake(AppContext& context, ImageLibrary& images, UnzipLibrary& unzip)
    : m_context(context), m_images(images), m_unzip(unzip) {}

void DropIntake::intake(const QStringList& paths) {
    m_context.workTree.ResetWorkTree();
    runGuarded(m_context.prompter, [&] {
        for (const QString& path : paths) {
            // The header probe answers as loading would for well-formed
            // files, without decoding every dropped photo.
            if (m_images.IsImageFile(path.toUtf8().constData()) != 0) {
                m_context.workTree.AddWorkFile(category::kGraphic, path);
                continue;
            }
            const QString extension = GetFileExtension(path);
            if (extension == QLatin1String(".mp3") || extension == QLatin1String(".wav")) {
                m_context.workTree.AddWorkFile(category::kMusic, path);
            } else if (extension == QLatin1String(".zip")) {
                offerUnpack(path);
            } else {
                m_context.workTree.AddWorkFile(category::kOthers, path);
            }
        }
    });
}

void DropIntake::offerUnpack(const QString& archive) {
    if (!m_context.prompter.confirm(QStringLiteral("ZIPファイルを解凍します。よろしいですか？[") +
                                        displayName(archive) + QLatin1Char(']'),
                                    QStringLiteral("確認"))) {
        m_context.workTree.AddWorkFile(category::kCompress, archive);
        return;
    }
    // A name that would unpack outside a folder of its own in Compress, or
    // change what the command line says, is refused like a failed unpack.
    if (const QString refusal = unpackRefusal(m_context.programFolder, archive);
        !refusal.isEmpty()) {
        m_context.prompter.tell(QStringLiteral("解凍に失敗しました。\n") + refusal,
                                QStringLiteral("結果"));
        return;
    }
    m_unzip.bindAll();
    const QByteArray command = unpackCommand(m_context.programFolder, archive).toUtf8();
    char reason[kReasonSize] = {};
    int32_t result = 0;
    {
        // Unpacking a large archive must not freeze the window.
        BusyScope busy(m_context.mainWindow);
        result = runInBackground([&] {
            return m_unzip.UnZip(m_context.mainWindow, command.constData(), reason, kReasonSize);
        });
    }
    if (result == 0) {
        m_context.prompter.tell(QStringLiteral("解凍に成功しました。"), QStringLiteral("結果"));
    } else {
        QString text = QStringLiteral("解凍に失敗しました。");
        if (reason[0] != '\0') {
            text += QLatin1Char('\n') + displayName(QString::fromUtf8(reason));
        }
        m_context.prompter.tell(text, QStringLiteral("結果"));
    }
}

}  // namespace kelvarro
