/*
 * Builds the page that locks one file with a password through LockLibrary, and that restores a
 * locked file without running it. setPassFileName shows the chosen path and reveals the restore
 * button only for a file the library reports as locked. onStartClicked validates the request
 * through checkRequest, and startLock then runs the lock on a background job. onRestoreClicked
 * asks for a password and startRestore runs the unlock the same way, with tellRestoreResult
 * turning its code into a message. In both jobs the password lives in one shared byte array that
 * the completion handler wipes. Local strings are wiped as soon as those bytes exist.
 */
#include "encryption_page.h"

#include "core/busy_job.h"
#include "core/guarded_handler.h"
#include "core/library_binder.h"
#include "core/path_functions.h"
#include "core/widget_factory.h"
#include "libs/lock_library.h"
#include "tools/output_folder_row.h"

#include <QFileInfo>

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace kelvarro {

namespace {
// Both limits count characters as characterCount does, not UTF-16 units.
constexpr int kMinPasswordLength = 4;
constexpr int kMaxPasswordLength = 40;
// The lock library takes at most this many bytes of UTF-8: 33 full-width
// characters, fewer than the 40 the page allows otherwise.
constexpr qsizetype kMaxPasswordBytes = 100;

// Characters as the user counts them: a pair of surrogates is one.
qsizetype characterCount(const QString& text) {
    // Example: "abc" counts 3, and a character outside the basic plane, stored as two QChars,
    // counts 1.
    return text.toUcs4().size();
}

// Overwrites the characters in place before the string lets go of them.
void wipe(QString& text) {
    // Filling reuses the same storage, so the old characters are overwritten before clear releases
    // it.
    text.fill(QChar(0));
    text.clear();
}
// The byte version does the same for UTF-8 copies of a password.
void wipe(QByteArray& bytes) {
    bytes.fill('\0');
    bytes.clear();
}
}  // namespace

EncryptionPage::EncryptionPage(AppContext& context, LockLibrary* library, QWidget* parent)
    : QWidget(parent), m_context(context), m_library(library) {
    setObjectName(QStringLiteral("EncryptionPage"));
    auto* layout = new QVBoxLayout(this);
    auto* frame = makeFrame(this, QStringLiteral("PassFrame"), QStringLiteral("暗号化設定"));
    auto* grid = new QGridLayout(frame);
    auto* fileNote =
        makeLabel(frame, QStringLiteral("PassFileNameLavel"),
                  QStringLiteral("一度に１つのファイルだけ暗号化します。（複数のファイルをしたい場"
                                 "合には１ファイルに圧縮してから暗号化してください）"));
    fileNote->setWordWrap(true);
    grid->addWidget(fileNote, 0, 0, 1, 2);
    m_passFileName = new QLineEdit(frame);
    m_passFileName->setObjectName(QStringLiteral("PassFileName"));
    // Read-only: the path comes in only through setPassFileName.
    m_passFileName->setReadOnly(true);
    grid->addWidget(m_passFileName, 1, 0, 1, 2);
    grid->addWidget(makeLabel(frame, QStringLiteral("PasswordKeyLabel"),
                              QStringLiteral("開錠パスワード（４桁～４０桁以内）")),
                    2, 0);
    grid->addWidget(makeLabel(frame, QStringLiteral("Label1"),
                              QStringLiteral("念のためにもう一度入力してください")),
                    3, 0);
    for (int i = 0; i < 2; ++i) {
        m_passwordKey[i] = new QLineEdit(frame);
        m_passwordKey[i]->setObjectName(arrayName(QStringLiteral("PasswordKey"), i));
        m_passwordKey[i]->setEchoMode(QLineEdit::Password);
        // No cap on typing: a cut password would lock with other text than
        // the user typed. The length rule of the request warns instead.
        // One "*" per typed character, whatever the style's mask glyph.
        m_passwordKey[i]->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
        // The boxes sit in rows 2 and 3, beside the two captions.
        grid->addWidget(m_passwordKey[i], 2 + i, 1);
    }
    auto* warning = makeLabel(
        frame, QStringLiteral("Label2"),
        QStringLiteral(
            "警告：パスワードを忘れてしまうと二度と元に戻せませんので絶対に忘れないでください。"));
    warning->setWordWrap(true);
    grid->addWidget(warning, 4, 0, 1, 2);
    layout->addWidget(frame);
    m_output =
        new OutputFolderRow(context.programFolder, ProgramFolder::kCode, context.prompter, this);
    layout->addWidget(m_output);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_restore = makeButton(this, QStringLiteral("RestoreButton"), QStringLiteral("復元"));
    m_restore->setToolTip(
        QStringLiteral("暗号化されたファイルを、実行せずにパスワードで復元します"));
    // Hidden until setPassFileName finds a locked file.
    m_restore->setVisible(false);
    connect(m_restore, &QPushButton::clicked, this, &EncryptionPage::onRestoreClicked);
    buttons->addWidget(m_restore);
    m_start = makeButton(this, QStringLiteral("StartPassButton"), QStringLiteral("出力処理"));
    connect(m_start, &QPushButton::clicked, this, &EncryptionPage::onStartClicked);
    buttons->addWidget(m_start);
    layout->addLayout(buttons);
    layout->addStretch();
}

void EncryptionPage::setPassFileName(const QString& path) {
    m_passFileName->setText(path);
    bool locked = false;
    if (m_library != nullptr && !path.isEmpty()) {
        // Only the layout is read; a library that cannot be bound shows no
        // button here and is reported when a request needs it.
        try {
            // isLocked goes through the library, and binding it can throw BindError. Here that
            // only keeps the button hidden.
            locked = m_library->isLocked(path.toUtf8().constData());
        } catch (const BindError&) {
            locked = false;
        }
    }
    // An empty path or a null library also leaves the button hidden.
    m_restore->setVisible(locked);
}

QString EncryptionPage::passFileName() const {
    return m_passFileName->text();
}

}  // namespace kelvarro

namespace kelvarro {

// Returns the first problem as a message, or an empty string when the request may go on. The
// checks run in a fixed order: file chosen, boxes match, at least 4 characters, at most 40, at
// most 100 UTF-8 bytes, and not a folder. Example: 34 full-width characters pass the 40-character
// test but make 102 bytes, so they get the 33-character message.
QString EncryptionPage::checkRequest() const {
    const QString path = m_passFileName->text();
    const QString password = m_passwordKey[0]->text();
    if (path.isEmpty()) {
        return QStringLiteral("暗号化するファイルが選択されていません！");
    }
    if (m_passwordKey[1]->text() != password) {
        return QStringLiteral("入力したパスワードが統一していません！");
    }
    const qsizetype characters = characterCount(password);
    if (characters < kMinPasswordLength) {
        return QStringLiteral("パスワードは4桁以上必要です！");
    }
    if (characters > kMaxPasswordLength) {
        return QStringLiteral("パスワードは40桁以内で入力してください！");
    }
    QByteArray bytes = password.toUtf8();
    const bool tooManyBytes = bytes.size() > kMaxPasswordBytes;
    // The UTF-8 copy is wiped before the verdict is used, on both the passing and the failing
    // path.
    wipe(bytes);
    if (tooManyBytes) {
        return QStringLiteral("パスワードは40桁以内で入力してください！（全角文字は33桁以内）");
    }
    // Many ordinary files have no extension here: ask the file system.
    if (QFileInfo(path).isDir()) {
        return QStringLiteral("フォルダを暗号化することはできません！");
    }
    return {};
}

void EncryptionPage::onStartClicked() {
    if (m_library == nullptr) {
        return;
    }
    // Compressed files count here too. The list is only tested for emptiness; the file that gets
    // locked is the one in PassFileName.
    m_context.jobList.CollectWorkList(
        {category::kGraphic, category::kMusic, category::kCompress, category::kOthers});
    if (m_context.jobList.entries().isEmpty()) {
        return;
    }
    if (!m_context.prompter.confirm(QStringLiteral("ファイルを暗号化します。よろしいですか？"),
                                    QStringLiteral("確認"))) {
        return;
    }
    // Validation comes after confirmation, so a bad request is reported only once the user has
    // said yes.
    const QString problem = checkRequest();
    if (!problem.isEmpty()) {
        m_context.prompter.tell(problem, QStringLiteral("確認"));
        return;
    }
    const QString source = m_passFileName->text();
    const QString folder = m_output->path();
    // Example: folder /out and a source whose GetFileBaseName is report give /out/report.exe.
    const QString output =
        folder + QLatin1Char('/') + GetFileBaseName(source) + QStringLiteral(".exe");
    runGuarded(m_context.prompter, [&] { startLock(source, output, folder); });
    // The boxes are cleared once the guarded call returns, whatever it did.
    clearPasswords();
}

void EncryptionPage::startLock(const QString& source, const QString& output,
                               const QString& folder) {
    m_library->bindAll();
    // The password is read from the first box here, after checkRequest has accepted it.
    QString password = m_passwordKey[0]->text();
    // Shared with the job and wiped when it ends, however it ends.
    auto passwordBytes = std::make_shared<QByteArray>(password.toUtf8());
    // Once the shared bytes exist, the string copy is wiped.
    wipe(password);
    const QByteArray sourceBytes = source.toUtf8();
    const QByteArray outputBytes = output.toUtf8();
    // The worker gets plain copies of the pointers and byte arrays, so it needs nothing from the
    // page.
    LockLibrary* library = m_library;
    QWidget* window = m_context.mainWindow;
    // The password hash and the cipher run off the GUI thread; the library
    // brings its own windows to the GUI thread, its 中止 button among them.
    Job* job = startBusyJob(
        this, m_context.mainWindow,
        [library, window, sourceBytes, outputBytes, passwordBytes](JobControl& control) {
            return QVariant(library->ZantStoppable(
                window, sourceBytes.constData(), outputBytes.constData(),
                passwordBytes->constData(), [&control] { return control.stopRequested(); }));
        },
        [this, passwordBytes, folder](Job& done, const QVariant& result) {
            wipe(*passwordBytes);
            runGuardedAfter(m_context.prompter, done, [&] {
                // 0 is success and kLockStopped is a user stop. Any other code gets the generic
                // failure box, shown with tell and without the folder.
                switch (result.toInt()) {
                    case 0:
                        m_context.prompter.tellResult(QStringLiteral("暗号化に成功しました。"),
                                                      folder);
                        break;
                    case LockLibrary::kLockStopped:
                        m_context.prompter.tellResult(
                            QStringLiteral(
                                "暗号化を中止しました。作成途中のファイルは残していません。"),
                            folder);
                        break;
                    default:
                        m_context.prompter.tell(
                            QStringLiteral("暗号化に失敗しました。（原因不明のエラーです）"),
                            QStringLiteral("結果"));
                }
            });
        });
    job->setUserWork(true);
}

void EncryptionPage::onRestoreClicked() {
    const QString locked = m_passFileName->text();
    // Nothing happens without a library or a chosen file.
    if (m_library == nullptr || locked.isEmpty()) {
        return;
    }
    QString password;
    const bool entered = m_context.prompter.requestPassword(
        {QStringLiteral("復元するファイルのパスワードを入力してください。"),
         QStringLiteral("パスワードの入力")},
        password);
    // A cancelled prompt still wipes whatever was typed.
    if (!entered) {
        wipe(password);
        return;
    }
    // An empty password is refused before any library call, and there is nothing in it to wipe.
    if (password.isEmpty()) {
        m_context.prompter.tell(QStringLiteral("パスワードが入力されていません！"),
                                QStringLiteral("確認"));
        return;
    }
    const QString folder = m_output->path();
    runGuarded(m_context.prompter, [&] { startRestore(locked, folder, password); });
    // Wiped again here for the case where startRestore leaves before reaching its own wipe.
    wipe(password);
}

void EncryptionPage::startRestore(const QString& locked, const QString& folder, QString& password) {
    m_library->bindAll();
    // Shared with the job and wiped when it ends, however it ends.
    auto passwordBytes = std::make_shared<QByteArray>(password.toUtf8());
    wipe(password);
    const QByteArray lockedBytes = locked.toUtf8();
    const QByteArray folderBytes = folder.toUtf8();
    LockLibrary* library = m_library;
    QWidget* window = m_context.mainWindow;
    // The locked file is read as data, never run; the library shows its own
    // overwrite question and progress window (with 中止) on the GUI thread.
    Job* job = startBusyJob(
        this, m_context.mainWindow,
        [library, window, lockedBytes, folderBytes, passwordBytes](JobControl& control) {
            return QVariant(library->ZantUnlockStoppable(
                window, lockedBytes.constData(), folderBytes.constData(),
                passwordBytes->constData(), [&control] { return control.stopRequested(); }));
        },
        [this, passwordBytes, locked, folder](Job& done, const QVariant& result) {
            // The bytes are wiped before the result is handled.
            wipe(*passwordBytes);
            runGuardedAfter(m_context.prompter, done,
                            [&] { tellRestoreResult(result.toInt(), locked, folder); });
        });
    job->setUserWork(true);
}

void EncryptionPage::tellRestoreResult(int32_t result, const QString& locked,
                                       const QString& folder) {
    Prompter& prompter = m_context.prompter;
    const QString title = QStringLiteral("結果");
    switch (result) {
        case LockLibrary::kUnlockOk:
            prompter.tellResult(QStringLiteral("復元に成功しました。"), folder);
            return;
        case LockLibrary::kUnlockWrongPassword:
        case LockLibrary::kUnlockPasswordTooLong:  // no lock takes one so long
            // Another try asks for the password again, on the same file.
            if (prompter.confirm(QStringLiteral("パスワードが間違っています。\n"
                                                "もう一度入力しますか？"),
                                 QStringLiteral("確認")) &&
                m_passFileName->text() == locked) {
                // singleShot(0) runs onRestoreClicked from the event loop after this handler
                // returns, so the new prompt is not nested inside the job's completion. The path
                // check stops a retry if the chosen file changed in the meantime.
                QTimer::singleShot(0, this, &EncryptionPage::onRestoreClicked);
            }
            return;
        case LockLibrary::kUnlockStopped:
            prompter.tellResult(
                QStringLiteral("復元を中止しました。作成途中のファイルは残していません。"), folder);
            return;
        case LockLibrary::kUnlockDeclined:
            prompter.tell(
                QStringLiteral("同じ名前のファイルを上書きしなかったため、復元していません。"),
                title);
            return;
        case LockLibrary::kUnlockNotLocked:
            prompter.tell(QStringLiteral("このファイルは暗号化されたファイルではありません。"),
                          title);
            return;
        case LockLibrary::kUnlockDamaged:
            prompter.tell(QStringLiteral("ファイルが壊れているため、復元できません。"), title);
            return;
        case LockLibrary::kUnlockCostOutOfRange:
            prompter.tell(QStringLiteral("ファイルの設定が不正なため、復元できません。"
                                         "（改ざんされた可能性があります）"),
                          title);
            return;
        // A missing locked file and an unreadable one share one message.
        case LockLibrary::kUnlockLockedMissing:
        case LockLibrary::kUnlockLockedUnreadable:
            prompter.tell(QStringLiteral("暗号化されたファイルを読み込めません。"), title);
            return;
        // A missing output folder and a failed output share one message.
        case LockLibrary::kUnlockOutputFolderMissing:
        case LockLibrary::kUnlockOutputFailed:
            prompter.tell(QStringLiteral("出力先にファイルを作成できません。"), title);
            return;
        case LockLibrary::kUnlockSameFile:
            prompter.tell(QStringLiteral("暗号化されたファイル自身を上書きすることはできません。"),
                          title);
            return;
        case LockLibrary::kUnlockNoMemory:
            prompter.tell(QStringLiteral("メモリが不足しています。"), title);
            return;
        default:
            prompter.tell(QStringLiteral("復元に失敗しました。（原因不明のエラーです）"), title);
    }
}

// Clears both lock password boxes; the restore password never passes through them.
void EncryptionPage::clearPasswords() {
    for (QLineEdit* box : m_passwordKey) {
        box->clear();
    }
}

}  // namespace kelvarro
