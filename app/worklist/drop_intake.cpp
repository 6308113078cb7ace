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
#include <QDir>
#include <QFileInfo>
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
// window ask to stop too; only the end of the unpack closes it. Without a
// stop (the listing, which the library cannot stop) the bar only shows the
// work goes on, and there is no button.
class UnpackProgress final : public QDialog {
public:
    UnpackProgress(QWidget* owner, const QString& title, std::function<void()> stop)
        : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                             Qt::WindowCloseButtonHint),
          m_stop(std::move(stop)) {
        setObjectName(QStringLiteral("UnzipProgress"));
        setWindowTitle(title);
        auto* layout = new QVBoxLayout(this);
        m_bar = new QProgressBar(this);
        m_bar->setObjectName(QStringLiteral("UnzipProgressBar"));
        m_bar->setAccessibleName(m_stop ? QStringLiteral("解凍の進行状況")
                                        : QStringLiteral("読み込みの進行状況"));
        m_bar->setRange(0, m_stop ? 1000 : 0);
        m_bar->setValue(0);
        m_bar->setTextVisible(false);
        m_bar->setMinimumWidth(258);
        layout->addWidget(m_bar);
        m_button = new QPushButton(QStringLiteral("中止"), this);
        m_button->setObjectName(QStringLiteral("UnzipStop"));
        m_button->setToolTip(QStringLiteral("解凍を中止します (Esc)"));
        m_button->setAutoDefault(false);
        m_button->setVisible(bool(m_stop));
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
            m_button->setEnabled(false);  // asked once; the end of the unpack follows
        }
    }

    std::function<void()> m_stop;
    QProgressBar* m_bar = nullptr;
    QPushButton* m_button = nullptr;
    bool m_finishing = false;
};

// Shows the progress window of a job until it ends; made after the busy
// scope disabled the main window (a window made after its parent was
// disabled stays enabled, so it can be stopped).
std::shared_ptr<QPointer<UnpackProgress>> showProgress(Job* job, QWidget* owner,
                                                       const QString& title, bool stoppable) {
    QPointer<Job> running(job);
    std::function<void()> stop;
    if (stoppable) {
        stop = [running] {
            if (running) {
                running->requestStop();
            }
        };
    }
    auto* shown = new UnpackProgress(owner, title, std::move(stop));
    QObject::connect(job, &Job::progress, shown, &UnpackProgress::setPermille);
    // A job dropped with its owner takes its window along.
    QObject::connect(job, &QObject::destroyed, shown, &QObject::deleteLater);
    shown->show();
    return std::make_shared<QPointer<UnpackProgress>>(shown);
}

void closeProgress(const std::shared_ptr<QPointer<UnpackProgress>>& window) {
    if (UnpackProgress* shown = *window) {
        shown->finish();
        shown->deleteLater();
    }
}

const QString kNotSupportedPrefix = QStringLiteral("encryption not supported: ");

// A library reason as a message line: encryption the library cannot open is
// said in Japanese, the entry it names escaped as any name is.
QString reasonLine(const QString& reason) {
    if (reason.startsWith(kNotSupportedPrefix)) {
        return QStringLiteral("この種類の暗号化には対応していません: ") +
               displayName(reason.mid(kNotSupportedPrefix.size()));
    }
    return displayName(reason);
}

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
    Prompter& prompter = m_context.prompter;
    const PromptAnswer answer =
        prompter.closing()
            ? PromptAnswer::No
            : prompter.ask({archiveKind(archive) +
                                QStringLiteral("ファイルを解凍します。よろしいですか？[") +
                                displayName(archive) + QLatin1Char(']'),
                            QStringLiteral("確認"),
                            PromptButtons::YesNo,
                            PromptIcon::None,
                            {},
                            QStringLiteral("内容を表示(&V)")});
    if (answer == PromptAnswer::More) {
        listContents(archive);
        return true;
    }
    if (answer != PromptAnswer::Yes) {
        m_context.workTree.AddWorkFile(category::kCompress, archive);
        return false;
    }
    // A name that would unpack outside a folder of its own in Compress, or
    // change what the command line says, is refused like a failed unpack.
    if (const QString refusal = unpackRefusal(m_context.programFolder, archive);
        !refusal.isEmpty()) {
        prompter.tell(QStringLiteral("解凍に失敗しました。\n") + refusal, QStringLiteral("結果"));
        return false;
    }
    m_unzip.bindAll();
    const QString destination = unpackDestination(m_context.programFolder, archive);
    m_destinationExisted = QFileInfo::exists(destination);
    startUnpack(archive, destination, nullptr);
    return true;
}

void DropIntake::offerAgain(const QString& archive) {
    bool waitingForJob = false;
    const bool ok = runGuarded(m_context.prompter, [&] { waitingForJob = offerUnpack(archive); });
    if (!ok) {
        finish();
    } else if (!waitingForJob) {
        takeInRest();
    }
}

void DropIntake::listContents(const QString& archive) {
    m_unzip.bindAll();
    UnzipLibrary* unzip = &m_unzip;
    const QByteArray path = archive.toUtf8();
    auto entries = std::make_shared<QList<ArchiveEntry>>();
    auto progressWindow = std::make_shared<std::shared_ptr<QPointer<UnpackProgress>>>();
    // A large compressed tar is decompressed to be listed: off the GUI thread.
    Job* job = startBusyJob(
        this, m_context.mainWindow,
        [unzip, path, entries](JobControl&) {
            char reason[kReasonSize] = {};
            const int32_t result = unzip->UnZipList(
                path.constData(),
                [&entries](const char* name, uint64_t size, uint32_t dosDateTime, bool isFolder) {
                    entries->append({QString::fromUtf8(name), size, dosDateTime, isFolder});
                },
                reason, kReasonSize);
            return QVariant(QVariantList{result, QString::fromUtf8(reason)});
        },
        [this, progressWindow, archive, entries](Job& done, const QVariant& outcome) {
            closeProgress(*progressWindow);
            const bool ok = runGuardedAfter(m_context.prompter, done, [&] {
                const QVariantList parts = outcome.toList();
                const int32_t result = parts.value(0).toInt();
                const QString reason = parts.value(1).toString();
                if (result == 0) {
                    m_context.prompter.showContents(
                        {QStringLiteral("書庫の内容"), archive, std::move(*entries)});
                    return;
                }
                QString text = QStringLiteral("書庫の内容を読み込めませんでした。");
                if (result == UnzipLibrary::kListUnavailable) {
                    text += QStringLiteral("\n解凍ライブラリが内容の一覧に対応していません。");
                } else if (!reason.isEmpty()) {
                    text += QLatin1Char('\n') + reasonLine(reason);
                }
                m_context.prompter.tell(text, QStringLiteral("結果"));
            });
            if (ok) {
                offerAgain(archive);
            } else {
                finish();
            }
        });
    *progressWindow = showProgress(job, m_context.mainWindow, QStringLiteral("読み込み中・・・"),
                                   /*stoppable=*/false);
}

void DropIntake::startUnpack(const QString& archive, const QString& destination,
                             std::shared_ptr<QByteArray> password) {
    const QByteArray command = unpackCommand(m_context.programFolder, archive).toUtf8();
    UnzipLibrary* unzip = &m_unzip;
    void* window = m_context.mainWindow;
    auto progressWindow = std::make_shared<std::shared_ptr<QPointer<UnpackProgress>>>();
    // Unpacking a large archive must not freeze the window.
    Job* job = startBusyJob(
        this, m_context.mainWindow,
        [unzip, window, command, password](JobControl& control) {
            char reason[kReasonSize] = {};
            // The library forgets the password after the call, however it ends.
            struct Forget {
                UnzipLibrary* unzip;
                ~Forget() {
                    if (unzip != nullptr) {
                        unzip->setPassword(nullptr);
                    }
                }
            } forget{password ? unzip : nullptr};
            if (password) {
                unzip->setPassword(password->constData());
            }
            const int32_t result = unzip->UnZipWatched(
                window, command.constData(), reason, kReasonSize,
                [&control](uint32_t permille) {
                    control.reportProgress(static_cast<int>(permille));
                },
                [&control] { return control.stopRequested(); });
            return QVariant(QVariantList{result, QString::fromUtf8(reason)});
        },
        [this, progressWindow, archive, destination, password](Job& done, const QVariant& outcome) {
            closeProgress(*progressWindow);
            if (password) {
                wipePassword(*password);
            }
            bool waitingForJob = false;
            const bool ok = runGuardedAfter(m_context.prompter, done, [&] {
                const QVariantList parts = outcome.toList();
                const int32_t result = parts.value(0).toInt();
                if (result == UnzipLibrary::kPasswordRequired ||
                    result == UnzipLibrary::kWrongPassword) {
                    waitingForJob = retryWithPassword(archive, destination,
                                                      result == UnzipLibrary::kWrongPassword);
                    return;
                }
                reportUnpack(result, parts.value(1).toString(), destination);
            });
            if (!ok) {
                finish();
            } else if (!waitingForJob) {
                takeInRest();
            }
        });
    // Closing the window asks before it stops an unpack.
    job->setUserWork(true);
    *progressWindow = showProgress(job, m_context.mainWindow, QStringLiteral("解凍中・・・"),
                                   /*stoppable=*/true);
}

bool DropIntake::retryWithPassword(const QString& archive, const QString& destination,
                                   bool wasWrong) {
    Prompter& prompter = m_context.prompter;
    if (!m_unzip.setPassword(nullptr)) {
        prompter.tell(QStringLiteral("解凍に失敗しました。\nパスワードで保護された書庫ですが、"
                                     "解凍ライブラリがパスワードに対応していません。"),
                      QStringLiteral("結果"));
        return false;
    }
    const QString text =
        (wasWrong ? QStringLiteral("パスワードが間違っています。\nもう一度入力してください。")
                  : QStringLiteral("パスワードで保護された書庫です。\n"
                                   "解凍するパスワードを入力してください。")) +
        QStringLiteral("\n[") + displayName(archive) + QLatin1Char(']');
    QString password;
    for (;;) {
        if (!prompter.requestPassword({text, QStringLiteral("パスワードの入力")}, password)) {
            wipePassword(password);
            // Cancelled: not a failure. Nothing was unpacked, so the archive
            // is listed as a declined one is, and a folder this unpack made
            // goes again while it is empty.
            if (!m_destinationExisted) {
                QDir().rmdir(destination);
            }
            m_context.workTree.AddWorkFile(category::kCompress, archive);
            return false;
        }
        if (!password.isEmpty()) {
            break;
        }
        prompter.tell(QStringLiteral("パスワードが入力されていません！"), QStringLiteral("確認"));
    }
    // Shared with the job and wiped when it ends, however it ends.
    auto bytes = std::make_shared<QByteArray>(password.toUtf8());
    wipePassword(password);
    startUnpack(archive, destination, std::move(bytes));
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
            text += QLatin1Char('\n') + reasonLine(reason);
        }
    }
    m_context.prompter.tell(text, QStringLiteral("結果"));
}

}  // namespace kelvarro
