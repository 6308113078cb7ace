#include "drop_intake.h"

#include "core/audio_formats.h"
#include "core/busy_job.h"
#include "core/display_name.h"
#include "core/guarded_handler.h"
#include "core/path_functions.h"
#include "core/zip_commands.h"
#include "libs/image_library.h"
#include "libs/zip_libraries.h"

#include <QCloseEvent>
#include <QDialog>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <memory>
#include <utility>

namespace kelvarro {

namespace {
constexpr uint32_t kReasonSize = 512;

// 解凍中・・・: the unpack's bar and its 中止 button. Esc and closing the
// window ask to stop too; only the end of the unpack closes it.
class UnpackProgress final : public QDialog {
public:
    UnpackProgress(QWidget* owner, std::function<void()> stop)
        : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                             Qt::WindowCloseButtonHint),
          m_stop(std::move(stop)) {
        setObjectName(QStringLiteral("UnzipProgress"));
        setWindowTitle(QStringLiteral("解凍中・・・"));
        auto* layout = new QVBoxLayout(this);
        m_bar = new QProgressBar(this);
        m_bar->setObjectName(QStringLiteral("UnzipProgressBar"));
        m_bar->setAccessibleName(QStringLiteral("解凍の進行状況"));
        m_bar->setRange(0, 1000);
        m_bar->setValue(0);
        m_bar->setTextVisible(false);
        m_bar->setMinimumWidth(258);
        layout->addWidget(m_bar);
        m_button = new QPushButton(QStringLiteral("中止"), this);
        m_button->setObjectName(QStringLiteral("UnzipStop"));
        m_button->setToolTip(QStringLiteral("解凍を中止します (Esc)"));
        m_button->setAutoDefault(false);
        layout->addWidget(m_button, 0, Qt::AlignRight);
        connect(m_button, &QPushButton::clicked, this, &UnpackProgress::askStop);
    }

    void setPermille(int permille) { m_bar->setValue(permille); }

    void finish() {
        m_finishing = true;
        close();
    }

protected:
    void reject() override { askStop(); }  // Esc

    void closeEvent(QCloseEvent* event) override {
        if (m_finishing) {
            event->accept();
            return;
        }
        event->ignore();
        askStop();
    }

private:
    void askStop() {
        if (m_stop) {
            m_stop();
        }
        m_button->setEnabled(false);  // asked once; the end of the unpack follows
    }

    std::function<void()> m_stop;
    QProgressBar* m_bar = nullptr;
    QPushButton* m_button = nullptr;
    bool m_finishing = false;
};

// "stopped: <n> of <m> files unpacked", as UnZip words a stop.
const QRegularExpression& stoppedPattern() {
    static const QRegularExpression pattern(
        QStringLiteral("^stopped: (\\d+) of (\\d+) files unpacked$"));
    return pattern;
}

}  // namespace

DropIntake::DropIntake(AppContext& context, ImageLibrary& images, UnzipLibrary& unzip)
    : m_context(context), m_images(images), m_unzip(unzip) {}

void DropIntake::intake(const QStringList& paths, std::function<void()> then, IntakeMode mode) {
    if (mode == IntakeMode::Replace || m_context.workTree.nodeCount() == 0) {
        m_context.workTree.ResetWorkTree();
    }
    m_waiting = paths;
    m_then = std::move(then);
    takeInRest();
}

void DropIntake::takeInRest() {
    bool waitingForJob = false;
    const bool ok = runGuarded(m_context.prompter, [&] {
        while (!m_waiting.isEmpty()) {
            const QString path = m_waiting.takeFirst();
            if (m_context.workTree.containsFile(path)) {
                continue;  // listed already (an addition, or named twice)
            }
            // The header probe answers as loading would for well-formed
            // files, without decoding every dropped photo.
            if (m_images.IsImageFile(path.toUtf8().constData()) != 0) {
                m_context.workTree.AddWorkFile(category::kGraphic, path);
                continue;
            }
            if (isMusicFile(path)) {
                m_context.workTree.AddWorkFile(category::kMusic, path);
            } else if (!archiveKind(path).isEmpty()) {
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
    if (!m_context.prompter.confirm(archiveKind(archive) +
                                        QStringLiteral("ファイルを解凍します。よろしいですか？[") +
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
    const QString destination = unpackDestination(m_context.programFolder, archive);
    const QByteArray command = unpackCommand(m_context.programFolder, archive).toUtf8();
    UnzipLibrary* unzip = &m_unzip;
    void* window = m_context.mainWindow;
    auto progressWindow = std::make_shared<QPointer<UnpackProgress>>();
    // Unpacking a large archive must not freeze the window.
    Job* job = startBusyJob(
        this, m_context.mainWindow,
        [unzip, window, command](JobControl& control) {
            char reason[kReasonSize] = {};
            const int32_t result = unzip->UnZipWatched(
                window, command.constData(), reason, kReasonSize,
                [&control](uint32_t permille) {
                    control.reportProgress(static_cast<int>(permille));
                },
                [&control] { return control.stopRequested(); });
            return QVariant(QVariantList{result, QString::fromUtf8(reason)});
        },
        [this, progressWindow, destination](Job& done, const QVariant& outcome) {
            if (UnpackProgress* shown = *progressWindow) {
                shown->finish();
                shown->deleteLater();
            }
            const bool ok = runGuardedAfter(m_context.prompter, done, [&] {
                const QVariantList parts = outcome.toList();
                reportUnpack(parts.value(0).toInt(), parts.value(1).toString(), destination);
            });
            if (ok) {
                takeInRest();
            } else {
                finish();
            }
        });
    // Closing the window asks before it stops an unpack.
    job->setUserWork(true);
    // Made after the busy scope disabled the main window: a window made
    // after its parent was disabled stays enabled, so it can be stopped.
    QPointer<Job> running(job);
    auto* shown = new UnpackProgress(m_context.mainWindow, [running] {
        if (running) {
            running->requestStop();
        }
    });
    *progressWindow = shown;
    connect(job, &Job::progress, shown, &UnpackProgress::setPermille);
    // A job dropped with its owner takes its window along.
    connect(job, &QObject::destroyed, shown, &QObject::deleteLater);
    shown->show();
    return true;
}

void DropIntake::reportUnpack(int32_t result, const QString& reason, const QString& destination) {
    // A result names the destination and offers to open it, as the tools' do.
    QString text;
    if (result == UnzipLibrary::kStopped) {
        text = QStringLiteral("解凍を中止しました。");
        const QRegularExpressionMatch counts = stoppedPattern().match(reason);
        if (counts.hasMatch()) {
            text += QStringLiteral("\n展開済みのファイル %1 個（全 %2 個）は展開先に残っています。")
                        .arg(counts.captured(1), counts.captured(2));
        } else if (!reason.isEmpty()) {
            text += QLatin1Char('\n') + displayName(reason);
        }
        m_context.prompter.tellResult(text, destination);
        return;
    }
    if (result == 0) {
        // A success may carry a note too: the entries a later one replaced.
        text = QStringLiteral("解凍に成功しました。");
        if (!reason.isEmpty()) {
            text += QLatin1Char('\n') + displayName(reason);
        }
        m_context.prompter.tellResult(text, destination);
        return;
    } else {
        text = QStringLiteral("解凍に失敗しました。");
        if (!reason.isEmpty()) {
            text += QLatin1Char('\n') + displayName(reason);
        }
    }
    m_context.prompter.tell(text, QStringLiteral("結果"));
}

}  // namespace kelvarro
