/*
 * Builds the ZIP page and runs one archive job from it. onStartClicked gathers the work list, asks
 * for confirmation, checks that both password boxes match, and hands the entries to startZip.
 * startZip refuses unusable paths, writes a list file, and starts the library on it as a
 * background job. Progress arrives in permille and drives the bar. The completion handler wipes
 * the job's password copy, removes the list file and shows the outcome through report. Before the
 * job starts, the password is moved into one shared byte array, and the string and the boxes are
 * cleared.
 */
#include "compress_page.h"

#include "core/busy_job.h"
#include "core/busy_scope.h"
#include "core/display_name.h"
#include "core/guarded_handler.h"
#include "core/stop_button.h"
#include "core/widget_factory.h"
#include "core/zip_commands.h"
#include "libs/zip_libraries.h"
#include "tools/output_folder_row.h"

#include <QFile>

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <memory>

namespace kelvarro {

namespace {
// Size of the buffer in which the library returns its reason text.
constexpr uint32_t kReasonSize = 512;
// The bar runs from 0 to 1000, matching the permille the library reports, so progress values reach
// it unscaled.
constexpr int kProgressScale = 1000;
// A result for a list file that could not be written: the library is not called.
constexpr int32_t kListFileFailed = -1;
}  // namespace

CompressPage::CompressPage(AppContext& context, ZipLibrary* library, QWidget* parent)
    : QWidget(parent), m_context(context), m_library(library) {
    setObjectName(QStringLiteral("CompressPage"));
    auto* layout = new QVBoxLayout(this);
    auto* frame =
        makeFrame(this, QStringLiteral("CompressTypeFrame"), QStringLiteral("圧縮パターン"));
    auto* frameLayout = new QVBoxLayout(frame);
    auto* zip = new QRadioButton(QStringLiteral("ZIP"), frame);
    zip->setObjectName(arrayName(QStringLiteral("CompressType"), 0));
    zip->setChecked(true);
    frameLayout->addWidget(zip);
    layout->addWidget(frame);
    layout->addWidget(
        makeLabel(this, QStringLiteral("CompressLabel"),
                  QStringLiteral("リストにある全てのファイルを圧縮ファイルにします。")));
    // The password rows, as the lock page has them: caption, masked box.
    auto* passwordGrid = new QGridLayout;
    // These three arrays are indexed by i below: 0 for the password box, 1 for the confirmation
    // box.
    const QString captions[2] = {QStringLiteral("パスワード（任意）(&P):"),
                                 QStringLiteral("念のためにもう一度入力してください")};
    const QString captionNames[2] = {QStringLiteral("CompressPasswordLabel"),
                                     QStringLiteral("CompressPasswordConfirmLabel")};
    const QString accessibleNames[2] = {QStringLiteral("圧縮パスワード"),
                                        QStringLiteral("圧縮パスワード（確認）")};
    for (int i = 0; i < 2; ++i) {
        QLabel* caption = makeLabel(this, captionNames[i], captions[i]);
        m_password[i] = new QLineEdit(this);
        m_password[i]->setObjectName(arrayName(QStringLiteral("CompressPassword"), i));
        m_password[i]->setEchoMode(QLineEdit::Password);
        // Code 42 is '*', so each typed character shows as one asterisk.
        m_password[i]->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
        m_password[i]->setAccessibleName(accessibleNames[i]);
        // The buddy lets the &P mnemonic of the first caption move focus into its box.
        caption->setBuddy(m_password[i]);
        passwordGrid->addWidget(caption, i, 0);
        passwordGrid->addWidget(m_password[i], i, 1);
    }
    auto* passwordNote =
        makeLabel(this, QStringLiteral("CompressPasswordNote"),
                  QStringLiteral("パスワードを入れると AES-256 で暗号化します。7-Zip や最近の"
                                 "解凍ソフトで開けます。空欄なら暗号化しません。"));
    passwordNote->setWordWrap(true);
    // Screen readers announce the encryption note together with the first box.
    m_password[0]->setAccessibleDescription(passwordNote->text());
    passwordGrid->addWidget(passwordNote, 2, 0, 1, 2);
    layout->addLayout(passwordGrid);
    m_output = new OutputFolderRow(context.programFolder, ProgramFolder::kCompress,
                                   context.prompter, this);
    layout->addWidget(m_output);
    m_start = makeButton(this, QStringLiteral("StartCompressButton"), QStringLiteral("出力処理"));
    connect(m_start, &QPushButton::clicked, this, &CompressPage::onStartClicked);
    layout->addWidget(m_start, 0, Qt::AlignRight);
    auto* progressRow = new QHBoxLayout;
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("WorkCompressProgress"));
    m_progress->setRange(0, kProgressScale);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    progressRow->addWidget(m_progress, 1);
    // The job started later receives this button as its stop control.
    m_stop = makeStopButton(this, QStringLiteral("StopCompressButton"));
    progressRow->addWidget(m_stop);
    layout->addLayout(progressRow);
    layout->addStretch();
}

}  // namespace kelvarro

namespace kelvarro {

void CompressPage::onStartClicked() {
    if (m_library == nullptr) {
        return;
    }
    // Only graphic, music and other files are listed; the compress category is not among them.
    m_context.jobList.CollectWorkList({category::kGraphic, category::kMusic, category::kOthers});
    const QStringList entries = m_context.jobList.entries();
    // An empty list returns without any question or message.
    if (entries.isEmpty()) {
        return;
    }
    if (!m_context.prompter.confirm(QStringLiteral("圧縮ファイルを作成します。よろしいですか？"),
                                    QStringLiteral("確認"))) {
        return;
    }
    // The mismatch check runs only after the confirmation, so the user answers the question before
    // hearing about the mismatch.
    if (m_password[0]->text() != m_password[1]->text()) {
        m_context.prompter.tell(QStringLiteral("入力したパスワードが統一していません！"),
                                QStringLiteral("確認"));
        return;
    }
    QString password = m_password[0]->text();
    // password is passed by reference, and startZip wipes it once the bytes exist. The wipe below
    // also covers the paths on which startZip returns early.
    runGuarded(m_context.prompter, [&] { startZip(entries, password); });
    wipePassword(password);
}

void CompressPage::clearPasswords() {
    for (QLineEdit* box : m_password) {
        box->clear();
    }
}

void CompressPage::startZip(const QStringList& entries, QString& password) {
    // Binding happens before any file is written or any library call is made.
    m_library->bindAll();
    const bool encrypted = !password.isEmpty();
    // A library that cannot encrypt must not write the files in the clear.
    if (encrypted && !m_library->setPassword(nullptr)) {
        m_context.prompter.tell(
            QStringLiteral("圧縮に失敗しました。\n圧縮ライブラリがパスワードに対応していません。"),
            QStringLiteral("結果"));
        return;
    }
    const QString listPath = m_context.programFolder.child(QStringLiteral("Com.lst"));
    const QString baseFolder = archiveBaseFolder(entries);
    const QString folder = m_output->path();
    const QString archive = archivePath(folder, entries);
    // Nothing is written and the library is not called for a path the
    // command line or the list file cannot carry.
    if (QString refusal = zipRefusal(archive, baseFolder, listPath, entries); !refusal.isEmpty()) {
        report(kListFileFailed, refusal, folder);
        return;
    }
    m_progress->setValue(0);
    bool written = false;
    {
        // The window is busy only while the list file is written.
        BusyScope busy(m_context.mainWindow);
        QFile list(listPath);
        if (list.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            const QByteArray content = archiveListContent(entries, baseFolder);
            // A short write counts as failure: written is true only when every byte of the content
            // went out.
            written = list.write(content) == content.size();
            list.close();
        }
    }
    if (!written) {
        // A partial list file is deleted, and the failure is reported with no note.
        QFile::remove(listPath);
        m_progress->setValue(0);
        report(kListFileFailed, {}, folder);
        return;
    }
    const QByteArray command = zipCommand(archive, baseFolder, listPath).toUtf8();
    ZipLibrary* library = m_library;
    void* window = m_context.mainWindow;
    // Shared with the job and wiped when it ends, however it ends.
    std::shared_ptr<QByteArray> passwordBytes;
    if (encrypted) {
        passwordBytes = std::make_shared<QByteArray>(password.toUtf8());
    }
    // From here the shared bytes are the only copy: the string and both boxes are cleared before
    // the job starts.
    wipePassword(password);
    clearPasswords();
    Job* job = startBusyJob(
        this, m_context.mainWindow,
        [library, window, command, passwordBytes](JobControl& control) {
            char reason[kReasonSize] = {};
            // The library forgets the password after the call, however it ends.
            struct Forget {
                ZipLibrary* library;
                ~Forget() {
                    if (library != nullptr) {
                        library->setPassword(nullptr);
                    }
                }
            } forget{passwordBytes ? library : nullptr};
            if (passwordBytes) {
                library->setPassword(passwordBytes->constData());
            }
            // The progress callback forwards permille to the job, and the stop callback lets the
            // library poll for a stop request.
            const int32_t result = library->Zip(
                window, command.constData(), reason, kReasonSize,
                [&control](uint32_t permille) {
                    control.reportProgress(static_cast<int>(permille));
                },
                [&control] { return control.stopRequested(); });
            // The result code and the reason text travel together as a two-item list.
            return QVariant(QVariantList{result, QString::fromUtf8(reason)});
        },
        [this, listPath, folder, passwordBytes](Job& done, const QVariant& outcome) {
            if (passwordBytes) {
                // The shared password bytes are wiped first, before the result is handled.
                wipePassword(*passwordBytes);
            }
            // The list file is removed whatever the result.
            QFile::remove(listPath);
            m_progress->setValue(0);
            runGuardedAfter(m_context.prompter, done, [&] {
                const QVariantList parts = outcome.toList();
                report(parts.value(0).toInt(), parts.value(1).toString(), folder,
                       passwordBytes != nullptr);
            });
        },
        m_stop);
    // Permille progress goes straight into the bar's 0 to 1000 range.
    connect(job, &Job::progress, m_progress, &QProgressBar::setValue);
}

void CompressPage::report(int32_t result, const QString& note, const QString& folder,
                          bool encrypted) {
    // A stopped job gets its own message and skips both the success and the failure wording.
    if (result == ZipLibrary::kZipStopped) {
        m_context.prompter.tellResult(
            QStringLiteral("圧縮を中止しました。作成途中の圧縮ファイルは残していません。"), folder);
        return;
    }
    QString text = result == 0 ? QStringLiteral("圧縮に成功しました。")
                               : QStringLiteral("圧縮に失敗しました。");
    // The AES line is added only for an archive that succeeded and was encrypted.
    if (result == 0 && encrypted) {
        text += QStringLiteral("\nファイルはパスワードで暗号化しています（AES-256）。");
    }
    if (!note.isEmpty()) {
        // The library's reason text goes through displayName before it is shown.
        text += QLatin1Char('\n') + displayName(note);
    }
    m_context.prompter.tellResult(text, folder);
}

}  // namespace kelvarro
