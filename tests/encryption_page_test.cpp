/*
 * Drives EncryptionPage through its lock and restore paths with a LockLibrary subclass that
 * records every call and returns scripted codes, and checks what the page shows through the
 * fixture's prompter. LockFixture builds an app, a page wired to that library and one empty work
 * file. Its request fills both password boxes, presses start and drains queued jobs, so assertions
 * see the finished outcome. RestoreFixture adds a file the library reports as locked and drains
 * jobs repeatedly, so a retry prompt and its second unlock both finish. Every case builds fresh
 * fixtures, so recorded calls and prompter queues never carry over between cases.
 */
#include "tools/encryption_page.h"
#include "core/prompter.h"
#include "libs/lock_library.h"
#include "support/app_fixture.h"
#include "support/jobs.h"
#include "support/typing.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <deque>

#include <gtest/gtest.h>

namespace kelvarro {
namespace {

using testing::AppFixture;

class RecordingLock final : public LockLibrary {
public:
    // Stores source, output and password as strings and returns whatever result holds, so a test
    // makes locking fail by setting result before calling request.
    int32_t Zant(void*, const char* source, const char* output, const char* password) override {
        calls << QStringList{QString::fromUtf8(source), QString::fromUtf8(output),
                             QString::fromUtf8(password)};
        return result;
    }
    // Records each unlock attempt and ignores the stop callback, so an unlock here is never
    // interrupted.
    int32_t ZantUnlockStoppable(void*, const char* locked, const char* outputFolder,
                                const char* password, const std::function<bool()>&) override {
        unlockCalls << QStringList{QString::fromUtf8(locked), QString::fromUtf8(outputFolder),
                                   QString::fromUtf8(password)};
        // With nothing queued the answer is 0; the restore test that queues nothing expects the
        // success message, so the page takes 0 as success.
        if (unlockResults.empty()) {
            return 0;
        }
        // Codes are consumed front first, one per attempt: {wrong password, ok} scripts a failed
        // first try and a successful second.
        const int32_t next = unlockResults.front();
        unlockResults.pop_front();
        return next;
    }
    // Exact path match against lockedFiles; this is what decides whether the restore button shows.
    bool isLocked(const char* path) override { return lockedFiles.contains(path); }
    QList<QStringList> calls;
    int32_t result = 0;
    QList<QStringList> unlockCalls;
    std::deque<int32_t> unlockResults;
    QStringList lockedFiles;
};

// Members initialise in declaration order, so app and lock exist before page is built from them;
// moving page above either would hand it unbuilt objects.
struct LockFixture {
    AppFixture app;
    RecordingLock lock;
    EncryptionPage page{app.context, &lock};
    QString file;
    LockFixture() {
        // Emptying the work tree first leaves report.txt as the only work file the page sees.
        app.workTree.ResetWorkTree();
        file = app.dir.path() + "/report.txt";
        // Opening for writing creates the empty file on disk; the open result is ignored.
        QFile f(file);
        (void)f.open(QIODevice::WriteOnly);
        app.workTree.AddWorkFile(category::kOthers, file);
    }
    // Boxes are looked up by object name, PasswordKey_0 and PasswordKey_1; a renamed box gives
    // null here and crashes the caller.
    QLineEdit* key(int i) { return page.findChild<QLineEdit*>(QString("PasswordKey_%1").arg(i)); }
    void request(const QString& path, const QString& first, const QString& second) {
        page.setPassFileName(path);
        key(0)->setText(first);
        key(1)->setText(second);
        // setText skips keyboard input, so these cases test the checks alone; finishJobs makes the
        // lock call and result prompt happen before request returns.
        page.onStartClicked();
        testing::finishJobs();
    }
};

TEST(EncryptionPage, NothingInTheWorkTreeShowsNothing) {
    LockFixture f;
    // The fixture added a work file; clearing it again makes start a no-op with neither a prompt
    // nor a lock call.
    f.app.workTree.ResetWorkTree();
    f.request(f.file, "abcd", "abcd");
    EXPECT_TRUE(f.app.prompter.asked.isEmpty());
    EXPECT_TRUE(f.lock.calls.isEmpty());
}

TEST(EncryptionPage, ChecksRunInOrderAfterTheConfirmationAndKeepThePasswords) {
    struct Case {
        QString path;
        QString first;
        QString second;
        QString message;
    };
    const QString folder = QDir::tempPath();
    // Each case breaks one rule: empty path, mismatched boxes, 3 characters, 41 characters, and a
    // folder. The first prompt expected is always the confirmation, so the checks run only after
    // it.
    const QList<Case> cases = {
        {"", "abcd", "abcd", "暗号化するファイルが選択されていません！"},
        {"/x/a.txt", "abcd", "ABCD", "入力したパスワードが統一していません！"},
        {"/x/a.txt", "abc", "abc", "パスワードは4桁以上必要です！"},
        {"/x/a.txt", QString(41, 'p'), QString(41, 'p'),
         "パスワードは40桁以内で入力してください！"},
        {folder, "abcd", "abcd", "フォルダを暗号化することはできません！"},
    };
    for (const Case& c : cases) {
        LockFixture f;
        f.request(c.path, c.first, c.second);
        SCOPED_TRACE(c.message.toStdString());
        // Exactly two prompts: the confirmation, then one refusal under the title 確認, with no lock
        // call.
        ASSERT_EQ(f.app.prompter.asked.size(), 2);
        EXPECT_EQ(f.app.prompter.asked[0].text, "ファイルを暗号化します。よろしいですか？");
        EXPECT_EQ(f.app.prompter.asked[1].text, c.message);
        EXPECT_EQ(f.app.prompter.asked[1].title, "確認");
        EXPECT_TRUE(f.lock.calls.isEmpty());
        EXPECT_EQ(f.key(0)->text(), c.first) << "a refused request keeps the passwords";
    }
}

TEST(EncryptionPage, LocksIntoTheCodeFolderAndClearsBothPasswords) {
    LockFixture f;
    f.request(f.file, "パスワード1234", "パスワード1234");
    ASSERT_EQ(f.lock.calls.size(), 1);
    // The output is programFolder/Code plus the base name with ".exe": report.txt becomes
    // report.exe.
    EXPECT_EQ(f.lock.calls[0], QStringList({f.file, f.app.programFolder.path() + "/Code/report.exe",
                                            "パスワード1234"}));
    EXPECT_TRUE(f.key(0)->text().isEmpty());
    EXPECT_TRUE(f.key(1)->text().isEmpty());
    EXPECT_EQ(f.page.passFileName(), f.file);
    LockFixture failing;
    // Any nonzero code not given its own message, here 3, ends in the generic failure text; the
    // boxes are still cleared.
    failing.lock.result = 3;
    failing.request(failing.file, "abcd", "abcd");
    EXPECT_EQ(failing.app.prompter.asked.last().text,
              "暗号化に失敗しました。（原因不明のエラーです）");
    EXPECT_EQ(failing.app.prompter.asked.last().title, "結果");
    EXPECT_TRUE(failing.key(0)->text().isEmpty());

    LockFixture ok;
    ok.request(ok.file, "abcd", "abcd");
    EXPECT_EQ(ok.app.prompter.asked.last().text, "暗号化に成功しました。");
}

TEST(EncryptionPage, FilesWithoutAnExtensionAreLockedLikeAnyOther) {
    LockFixture f;
    const QString plain = f.app.dir.path() + "/Makefile";
    QFile file(plain);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    f.request(plain, "abcd", "abcd");
    ASSERT_EQ(f.lock.calls.size(), 1);
    // The suffix is appended, not swapped for an extension, so Makefile becomes Makefile.exe.
    EXPECT_EQ(f.lock.calls[0][1], f.app.programFolder.path() + "/Code/Makefile.exe");
}

TEST(EncryptionPage, PasswordBoxesMaskEveryCharacter) {
    LockFixture f;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(f.key(i)->echoMode(), QLineEdit::Password);
        EXPECT_TRUE(f.key(i)->styleSheet().contains("lineedit-password-character: 42"));
    }
}

// What the user types reaches the length rule whole, and every password the
// page passes on fits the library's 100 bytes of UTF-8.
TEST(EncryptionPage, TypedPasswordsAreTakenWholeAndJudgedInCharactersAndBytes) {
    const QString fullWidth = QStringLiteral("鍵");  // 3 bytes of UTF-8
    const QString tooLong = "パスワードは40桁以内で入力してください！";
    struct Case {
        QString typed;
        QString refusal;  // empty when the library gets the password
    };
    // Worked numbers: 40 'p' is 40 bytes and passes, 41 breaks the character rule; 33 鍵 is 99
    // bytes and passes, 34 is 102 and 40 is 120, refused with the full-width note; 30 鍵 plus 10
    // 'p' is exactly 100 bytes and passes, 31 plus 8 is 101 and is refused though only 39
    // characters; four keys emoji are 16 bytes and count as 4 characters although QString holds 8
    // UTF-16 units.
    const QList<Case> cases = {
        {QString(40, 'p'), ""},
        {QString(41, 'p'), tooLong},
        {fullWidth.repeated(33), ""},
        {fullWidth.repeated(34), tooLong + "（全角文字は33桁以内）"},
        {fullWidth.repeated(40), tooLong + "（全角文字は33桁以内）"},
        {fullWidth.repeated(30) + QString(10, 'p'), ""},  // 100 bytes
        {fullWidth.repeated(31) + QString(8, 'p'),
         tooLong + "（全角文字は33桁以内）"},       // 101 bytes
        {QString::fromUcs4(U"🔑").repeated(4), ""},  // 4 characters, not 8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        LockFixture f;
        f.page.setPassFileName(f.file);
        // Typed through key events rather than set, so any input limit on the box would cut the
        // text and fail the next check.
        testing::typeText(f.key(0), c.typed);
        testing::typeText(f.key(1), c.typed);
        EXPECT_EQ(f.key(0)->text(), c.typed) << "the box holds what was typed";
        f.page.onStartClicked();
        testing::finishJobs();
        if (c.refusal.isEmpty()) {
            ASSERT_EQ(f.lock.calls.size(), 1);
            // The library must receive the password unchanged, not trimmed or re-encoded.
            EXPECT_EQ(f.lock.calls[0][2], c.typed);
            EXPECT_EQ(f.app.prompter.asked.last().text, "暗号化に成功しました。");
        } else {
            EXPECT_TRUE(f.lock.calls.isEmpty());
            EXPECT_EQ(f.app.prompter.asked.last().text, c.refusal);
            EXPECT_EQ(f.app.prompter.asked.last().title, "確認");
            EXPECT_EQ(f.key(0)->text(), c.typed);
        }
    }
}

// The page with a locked file picked: "mail.dat" is laid out as one.
struct RestoreFixture : LockFixture {
    QString locked;
    RestoreFixture() {
        locked = app.dir.path() + "/mail.dat";
        QFile f(locked);
        (void)f.open(QIODevice::WriteOnly);
        // Registering the path before setPassFileName lets the page decide the button's visibility
        // with the file already known as locked.
        lock.lockedFiles << locked;
        page.setPassFileName(locked);
    }
    QPushButton* restoreButton() { return page.findChild<QPushButton*>("RestoreButton"); }
    // Both the expected unlock destination and the folder the success prompt offers to open.
    QString folder() { return app.programFolder.path() + "/Code"; }
    // Runs the restore and what its end starts (another try included).
    void restore() {
        page.onRestoreClicked();
        // Finishing one job can queue the next step, a retry prompt and then a second unlock, so
        // one drain is not enough.
        for (int i = 0; i < 3; ++i) {
            testing::finishJobs();
        }
    }
};

TEST(EncryptionPage, RestoreButtonShowsOnlyForALockedFile) {
    RestoreFixture f;
    ASSERT_NE(f.restoreButton(), nullptr);
    EXPECT_EQ(f.restoreButton()->text(), "復元");
    EXPECT_FALSE(f.restoreButton()->isHidden());
    // Visibility follows each setPassFileName: hidden for an unlocked file or an empty path, shown
    // again for the locked one.
    f.page.setPassFileName(f.file);
    EXPECT_TRUE(f.restoreButton()->isHidden());
    f.page.setPassFileName(f.locked);
    EXPECT_FALSE(f.restoreButton()->isHidden());
    f.page.setPassFileName(QString());
    EXPECT_TRUE(f.restoreButton()->isHidden());

    testing::AppFixture app;
    // With no library the page cannot ask isLocked, and the button stays hidden even for a locked
    // path.
    EncryptionPage inert(app.context, nullptr);
    inert.setPassFileName(f.locked);
    EXPECT_TRUE(inert.findChild<QPushButton*>("RestoreButton")->isHidden());
}

TEST(EncryptionPage, RestoreAsksThePasswordAndRestoresIntoTheOutputFolder) {
    RestoreFixture f;
    // The prompter hands out queued passwords one per request; this one must reach the unlock call
    // unchanged and never appear in any prompt text.
    f.app.prompter.passwords = {"鍵の言葉1234"};
    f.restore();
    ASSERT_EQ(f.app.prompter.passwordRequests.size(), 1);
    EXPECT_EQ(f.app.prompter.passwordRequests[0].title, "パスワードの入力");
    ASSERT_EQ(f.lock.unlockCalls.size(), 1);
    EXPECT_EQ(f.lock.unlockCalls[0], QStringList({f.locked, f.folder(), "鍵の言葉1234"}));
    EXPECT_TRUE(f.lock.calls.isEmpty()) << "a restore locks nothing";
    ASSERT_EQ(f.app.prompter.asked.size(), 1);
    EXPECT_EQ(f.app.prompter.asked[0].text, "復元に成功しました。");
    EXPECT_EQ(f.app.prompter.asked[0].openFolder, f.folder());
    for (const auto& request : f.app.prompter.asked) {
        EXPECT_FALSE(request.text.contains("鍵の言葉")) << "the password is never shown";
    }
}

TEST(EncryptionPage, RestoreCancelledOrEmptyPasswordCallsNothing) {
    RestoreFixture cancelled;
    // With no queued password the request acts as cancelled: one password request, then no unlock
    // and no message.
    cancelled.restore();
    EXPECT_EQ(cancelled.app.prompter.passwordRequests.size(), 1);
    EXPECT_TRUE(cancelled.lock.unlockCalls.isEmpty());
    EXPECT_TRUE(cancelled.app.prompter.asked.isEmpty());

    RestoreFixture empty;
    // An empty answer is refused by the page before the library is called.
    empty.app.prompter.passwords = {""};
    empty.restore();
    EXPECT_TRUE(empty.lock.unlockCalls.isEmpty());
    ASSERT_EQ(empty.app.prompter.asked.size(), 1);
    EXPECT_EQ(empty.app.prompter.asked[0].text, "パスワードが入力されていません！");
}

TEST(EncryptionPage, WrongPasswordOffersAnotherTryOrStops) {
    RestoreFixture retry;
    retry.lock.unlockResults = {LockLibrary::kUnlockWrongPassword, LockLibrary::kUnlockOk};
    retry.app.prompter.passwords = {"wrong", "right"};
    retry.restore();
    ASSERT_EQ(retry.lock.unlockCalls.size(), 2);
    EXPECT_EQ(retry.lock.unlockCalls[0][2], "wrong");
    EXPECT_EQ(retry.lock.unlockCalls[1][2], "right");
    EXPECT_EQ(retry.app.prompter.texts(),
              QStringList({"パスワードが間違っています。\nもう一度入力しますか？",
                           "復元に成功しました。"}));
    // The retry question offers Yes and No; the default answer here leads to the second password
    // and unlock.
    EXPECT_EQ(retry.app.prompter.asked[0].buttons, PromptButtons::YesNo);

    // A password longer than any lock takes is as wrong as any other.
    for (const int32_t code :
         {LockLibrary::kUnlockWrongPassword, LockLibrary::kUnlockPasswordTooLong}) {
        SCOPED_TRACE(code);
        RestoreFixture giveUp;
        giveUp.lock.unlockResults = {code};
        giveUp.app.prompter.passwords = {"wrong", "never asked"};
        // Answering No ends the restore after one unlock, leaving the second queued password
        // unused.
        giveUp.app.prompter.answers = {PromptAnswer::No};
        giveUp.restore();
        EXPECT_EQ(giveUp.lock.unlockCalls.size(), 1);
        EXPECT_EQ(giveUp.app.prompter.passwordRequests.size(), 1);
        EXPECT_EQ(giveUp.app.prompter.texts(),
                  QStringList{"パスワードが間違っています。\nもう一度入力しますか？"});
    }
}

TEST(EncryptionPage, EveryRestoreFailureHasItsOwnMessage) {
    const QList<std::pair<int32_t, QString>> cases = {
        {LockLibrary::kUnlockStopped, "復元を中止しました。作成途中のファイルは残していません。"},
        {LockLibrary::kUnlockDeclined,
         "同じ名前のファイルを上書きしなかったため、復元していません。"},
        {LockLibrary::kUnlockNotLocked, "このファイルは暗号化されたファイルではありません。"},
        {LockLibrary::kUnlockDamaged, "ファイルが壊れているため、復元できません。"},
        {LockLibrary::kUnlockCostOutOfRange,
         "ファイルの設定が不正なため、復元できません。（改ざんされた可能性があります）"},
        {LockLibrary::kUnlockLockedUnreadable, "暗号化されたファイルを読み込めません。"},
        {LockLibrary::kUnlockOutputFailed, "出力先にファイルを作成できません。"},
        {LockLibrary::kUnlockSameFile, "暗号化されたファイル自身を上書きすることはできません。"},
        {LockLibrary::kUnlockNoMemory, "メモリが不足しています。"},
        {99, "復元に失敗しました。（原因不明のエラーです）"},
    };
    // Each code yields exactly one prompt and no retry offer; 99 falls through to the generic
    // restore failure.
    for (const auto& [code, text] : cases) {
        SCOPED_TRACE(code);
        RestoreFixture f;
        f.lock.unlockResults = {code};
        f.app.prompter.passwords = {"abcd"};
        f.restore();
        EXPECT_EQ(f.lock.unlockCalls.size(), 1);
        EXPECT_EQ(f.app.prompter.texts(), QStringList{text});
    }
}

TEST(EncryptionPage, ThePasswordBoxMasksWhatIsTyped) {
    // Uses the real prompter, so a modal input dialog actually opens.
    MessageBoxPrompter prompter;
    QLineEdit::EchoMode seen = QLineEdit::Normal;
    // The zero-delay timer fires inside the dialog's modal loop, reads its echo mode, types and
    // accepts. If another modal widget is up it is closed, so the test fails instead of hanging.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            ADD_FAILURE() << "no password box";
            if (QWidget* other = QApplication::activeModalWidget()) {
                other->close();
            }
            return;
        }
        seen = dialog->textEchoMode();
        testing::typeText(dialog->findChild<QLineEdit*>(), "himitsu");
        dialog->accept();
    });
    QString password;
    EXPECT_TRUE(prompter.requestPassword({"text", "title"}, password));
    EXPECT_EQ(seen, QLineEdit::Password);
    EXPECT_EQ(password, "himitsu");
}

}  // namespace
}  // namespace kelvarro
