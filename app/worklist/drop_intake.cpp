#include "drop_intake.h"

#include "core/busy_job.h"
#include "core/display_name.h"
#include "core/guarded_handler.h"
#include "core/path_functions.h"
#include "core/zip_commands.h"
#include "libs/image_library.h"
#include "libs/zip_libraries.h"

#include <utility>

namespace kelvarro {

namespace {
constexpr uint32_t kReasonSize = 512;
}

DropIntake::DropIntake(AppContext& context, ImageLibrary& images, UnzipLibrary& unzip)
    : m_context(context), m_images(images), m_unzip(unzip) {}

void DropIntake::intake(const QStringList& paths, std::function<void()> then) {
    m_context.workTree.ResetWorkTree();
    m_waiting = paths;
    m_then = std::move(then);
    takeInRest();
}

void DropIntake::takeInRest() {
    bool waitingForJob = false;
    const bool ok = runGuarded(m_context.prompter, [&] {
        while (!m_waiting.isEmpty()) {
            const QString path = m_waiting.takeFirst();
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
                if (offerUnpack(path)) {
                    waitingForJob = true;
                    return;
                }
            } else {
                m_context.workTree.AddWorkFile(category::kOthers, path);
            }
        }
    });
    if (!ok || !waitingForJob) {
        finish();
    }
}

void DropIntake::finish() {
    // A failure ends the drop: the items after it are not taken in.
    m_waiting.clear();
    if (auto then = std::exchange(m_then, {})) {
        then();
    }
}

bool DropIntake::offerUnpack(const QString& archive) {
    if (!m_context.prompter.confirm(QStringLiteral("ZIPファイルを解凍します。よろしいですか？[") +
                                        displayName(archive) + QLatin1Char(']'),
                                    QStringLiteral("確認"))) {
        m_context.workTree.AddWorkFile(category::kCompress, archive);
        return false;
    }
    // A name that would unpack outside a folder of its own in Compress, or
    // change what the command line says, is refused like a failed unpack.
    if (const QString refusal = unpackRefusal(m_context.programFolder, archive);
        !refusal.isEmpty()) {
        m_context.prompter.tell(QStringLiteral("解凍に失敗しました。\n") + refusal,
                                QStringLiteral("結果"));
        return false;
    }
    m_unzip.bindAll();
    const QByteArray command = unpackCommand(m_context.programFolder, archive).toUtf8();
    UnzipLibrary* unzip = &m_unzip;
    void* window = m_context.mainWindow;
    // Unpacking a large archive must not freeze the window.
    startBusyJob(
        this, m_context.mainWindow,
        [unzip, window, command](JobControl&) {
            char reason[kReasonSize] = {};
            const int32_t result = unzip->UnZip(window, command.constData(), reason, kReasonSize);
            return QVariant(QVariantList{result, QString::fromUtf8(reason)});
        },
        [this](Job& done, const QVariant& outcome) {
            const bool ok = runGuardedAfter(m_context.prompter, done, [&] {
                const QVariantList parts = outcome.toList();
                reportUnpack(parts.value(0).toInt(), parts.value(1).toString());
            });
            if (ok) {
                takeInRest();
            } else {
                finish();
            }
        });
    return true;
}

void DropIntake::reportUnpack(int32_t result, const QString& reason) {
    // A success may carry a note too: the entries a later one replaced.
    QString text = result == 0 ? QStringLiteral("解凍に成功しました。")
                               : QStringLiteral("解凍に失敗しました。");
    if (!reason.isEmpty()) {
        text += QLatin1Char('\n') + displayName(reason);
    }
    m_context.prompter.tell(text, QStringLiteral("結果"));
}

}  // namespace kelvarro
