// Password archives and the contents view from the window's side: the
// unpack asks for a password until it opens the archive, the offer shows the
// entries first on request, and the compress page encrypts with a password
// typed twice. Headless through the fake prompter and fake libraries, then
// once through the real libraries.
#include "core/prompter.h"
#include "core/zip_commands.h"
#include "libs/image_library.h"
#include "libs/zip_libraries.h"
#include "support/app_fixture.h"
#include "support/jobs.h"
#include "tools/compress_page.h"
#include "worklist/drop_intake.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include <deque>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace kelvarro {
namespace {

using testing::AppFixture;

// Every image call answers 0, so DropIntake can be built without a real image library. These tests
// drop only archives and text files.
class NoImages final : public ImageLibrary {
public:
    int32_t ToDIB(const char*) override { return 0; }
    int32_t IsImageFile(const char*) override { return 0; }
    int32_t IsRLE(int32_t) override { return 0; }
    int32_t RLEtoDIB(int32_t) override { return 0; }
    int32_t DIBto8Bit(int32_t, int32_t, int32_t) override { return 0; }
    int32_t DIBtoRLE(int32_t) override { return 0; }
    int32_t DIBtoBMP(const char*, int32_t) override { return 0; }
    int32_t DIBtoJPG(const char*, int32_t, int32_t, int32_t) override { return 0; }
    int32_t DIBtoPNG(const char*, int32_t, int32_t) override { return 0; }
    int32_t DeleteDIB(int32_t) override { return 0; }
};

// Answers UnZip from a queue of results, as the library words them, and
// records the password set at each call; lists the given entries.
class PasswordUnzip final : public UnzipLibrary {
public:
    // The password in effect at each call is recorded, or "(none)" when unset, so tests can see
    // what each try used. The next result comes from the queue, and an empty queue means 0. The
    // reason text matches the result: the two password codes get fixed words, any other nonzero
    // result gets `failure`, and 0 gets an empty reason. `qstrncpy` cuts the reason to fit `size`.
    int32_t UnZip(void*, const char*, char* output, uint32_t size) override {
        seen.push_back(m_password.value_or("(none)"));
        if (!makeFolder.isEmpty()) {
            QDir().mkpath(makeFolder);
        }
        int32_t result = 0;
        if (!results.empty()) {
            result = results.front();
            results.pop_front();
        }
        const QByteArray reason = result == kPasswordRequired ? "password required"
                                  : result == kWrongPassword  ? "wrong password"
                                  : result != 0               ? failure
                                                              : QByteArray();
        qstrncpy(output, reason.constData(), size);
        return result;
    }
    // Returns false when `takesPasswords` is off, modelling a library that cannot take passwords.
    // A null or empty password leaves none set, which is what `passwordCleared` checks.
    bool setPassword(const char* password) override {
        if (!takesPasswords) {
            return false;
        }
        m_password.reset();
        if (password != nullptr && *password != '\0') {
            m_password = password;
        }
        return true;
    }
    // Records which thread called and which archive was asked for before anything else, so both
    // are known even when listing is refused. With `canList` off the base UnzipLibrary
    // implementation answers instead. Entries are reported only when `listResult` is 0, but the
    // reason is copied every time.
    int32_t UnZipList(const char* archive, const ListedEntry& entry, char* reason,
                      uint32_t reasonSize) override {
        listedOnGuiThread = QThread::currentThread() == qApp->thread();
        listed << QString::fromUtf8(archive);
        if (!canList) {
            return UnzipLibrary::UnZipList(archive, entry, reason, reasonSize);
        }
        if (listResult == 0) {
            for (const ArchiveEntry& e : entries) {
                entry(e.name.toUtf8().constData(), e.size, e.dosDateTime, e.isFolder);
            }
        }
        qstrncpy(reason, listReason.constData(), reasonSize);
        return listResult;
    }
    bool passwordCleared() const { return !m_password.has_value(); }

    // Each UnZip call consumes one result from the front of this queue.
    std::deque<int32_t> results;
    QByteArray failure = "archive is truncated";
    // Lets a test check that a folder the library made before failing is removed afterwards.
    QString makeFolder;  // made before answering, as a library may
    bool takesPasswords = true;
    // One entry per UnZip call, in call order.
    std::vector<std::string> seen;

    bool canList = true;
    QList<ArchiveEntry> entries;
    int32_t listResult = 0;
    QByteArray listReason;
    QStringList listed;
    bool listedOnGuiThread = false;

private:
    std::optional<std::string> m_password;
};

// The texts the prompter is expected to show for `/in/secret.zip`: the unpack question, the first
// password request, and the request after a wrong password.
const QString kQuestion = "ZIPファイルを解凍します。よろしいですか？[/in/secret.zip]";
const QString kFirstAsk =
    "パスワードで保護された書庫です。\n解凍するパスワードを入力してください。\n[/in/secret.zip]";
const QString kAgain = "パスワードが間違っています。\nもう一度入力してください。\n[/in/secret.zip]";

// Collects the text of each password request in the order they were made.
QStringList passwordTexts(const testing::FakePrompter& prompter) {
    QStringList texts;
    for (const PasswordRequest& request : prompter.passwordRequests) {
        texts << request.text;
    }
    return texts;
}

TEST(UnpackPassword, AsksUntilThePasswordOpensTheArchiveAndClearsItAfterEachTry) {
    AppFixture app;
    NoImages images;
    PasswordUnzip unzip;
    // The scripted run goes: a try with no password is told a password is required, "wrong" is
    // refused, then "合言葉 pass" opens the archive. That gives three UnZip calls and two password
    // boxes.
    unzip.results = {UnzipLibrary::kPasswordRequired, UnzipLibrary::kWrongPassword, 0};
    app.prompter.passwords = {"wrong", "合言葉 pass"};
    DropIntake intake(app.context, images, unzip);
    intake.intake({"/in/secret.zip", "/in/after.txt"});
    testing::finishJobs();

    EXPECT_EQ(unzip.seen, std::vector<std::string>({"(none)", "wrong", "合言葉 pass"}));
    // The library must hold no password once the unpack is over.
    EXPECT_TRUE(unzip.passwordCleared()) << "the library forgets it after the call";
    EXPECT_EQ(passwordTexts(app.prompter), QStringList({kFirstAsk, kAgain}));
    EXPECT_EQ(app.prompter.passwordRequests.value(0).title, "パスワードの入力");
    EXPECT_EQ(app.prompter.texts(), QStringList({kQuestion, "解凍に成功しました。"}));
    // The success message offers to open the folder named after the archive's base name, here
    // `secret`, under Compress.
    EXPECT_EQ(app.prompter.asked.last().openFolder, app.programFolder.path() + "/Compress/secret/");
    // A fifth node holding the text file shows that the drop went on past the archive.
    EXPECT_EQ(app.workTree.nodeCount(), 5) << "the item after the archive is taken in";
    EXPECT_EQ(app.workTree.node(5).text, "/in/after.txt");
}

// Cancelling the password box is no failure: nothing is said, nothing is left
// in Compress that was not there before, the archive is listed as a declined
// one is and the drop goes on.
TEST(UnpackPassword, CancellingLeavesNothingBehindAndSaysNothingWentWrong) {
    // `results` feeds the fake library and `passwords` feeds the prompter. When the passwords run
    // out the box is cancelled.
    struct Case {
        const char* what;
        std::deque<int32_t> results;
        std::deque<QString> passwords;  // then the box is cancelled
        QStringList boxes;
        QStringList told;  // after the question
        bool folderExisted;
    };
    // In the "after an empty one" case, the empty answer brings a warning and the first request
    // again. Because the box is then cancelled, only one UnZip call happens.
    const Case cases[] = {
        {"at the first box", {8}, {}, {kFirstAsk}, {}, false},
        {"after a wrong one", {8, 9}, {"nope"}, {kFirstAsk, kAgain}, {}, false},
        {"after an empty one",
         {8},
         {""},
         {kFirstAsk, kFirstAsk},
         {"パスワードが入力されていません！"},
         false},
        {"into a folder unpacked before", {8}, {}, {kFirstAsk}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AppFixture app;
        NoImages images;
        PasswordUnzip unzip;
        unzip.results = c.results;
        const QString destination = app.programFolder.child("Compress/secret");
        // The fake library makes the destination before answering, so the test can see whether the
        // cancel removes it. A folder that existed beforehand, with its `earlier` contents, must
        // be kept.
        unzip.makeFolder = destination;
        if (c.folderExisted) {
            QDir().mkpath(destination + "/earlier");
        }
        app.prompter.passwords = c.passwords;
        DropIntake intake(app.context, images, unzip);
        intake.intake({"/in/secret.zip", "/in/after.txt"});
        testing::finishJobs();
        EXPECT_EQ(passwordTexts(app.prompter), c.boxes);
        EXPECT_EQ(app.prompter.texts(), QStringList({kQuestion}) + c.told);
        // The number of UnZip calls equals the number of scripted results, so no try follows the
        // cancel.
        EXPECT_EQ(unzip.seen.size(), c.results.size()) << "no try after the cancel";
        EXPECT_TRUE(unzip.passwordCleared());
        EXPECT_EQ(QFileInfo::exists(destination), c.folderExisted);
        EXPECT_EQ(QFileInfo::exists(destination + "/earlier"), c.folderExisted);
        // The archive is filed as node 5 under key Compress4 and the text file follows as node 6.
        ASSERT_EQ(app.workTree.nodeCount(), 6);
        EXPECT_EQ(app.workTree.node(5).key + " " + app.workTree.node(5).text,
                  "Compress4 /in/secret.zip");
        EXPECT_EQ(app.workTree.node(6).text, "/in/after.txt");
    }
}

// Encryption the library cannot open, and a library that asks for a password
// it cannot take, fail clearly; the entry's name is escaped.
TEST(UnpackPassword, UnsupportedEncryptionFailsWithAClearMessage) {
    struct Case {
        const char* what;
        QByteArray failure;
        bool takesPasswords;
        int32_t result;
        QString told;
    };
    const Case cases[] = {
        {"strong encryption", "encryption not supported: dir/sec\x1B[2Jret\xE2\x80\xAE.txt", true,
         3,
         "解凍に失敗しました。\nこの種類の暗号化には対応していません: "
         "dir/sec\\x1B[2Jret\\u{202E}.txt"},
        {"no password setter", "", false, UnzipLibrary::kPasswordRequired,
         "解凍に失敗しました。\nパスワードで保護された書庫ですが、解凍ライブラリがパスワードに"
         "対応していません。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AppFixture app;
        NoImages images;
        PasswordUnzip unzip;
        unzip.results = {c.result};
        unzip.failure = c.failure;
        unzip.takesPasswords = c.takesPasswords;
        // A password is queued so that any box shown by mistake would be answered and the unpack
        // would go on. The test then relies on `passwordRequests` staying empty.
        app.prompter.passwords = {"unused"};
        DropIntake intake(app.context, images, unzip);
        intake.intake({"/in/secret.zip"});
        testing::finishJobs();
        EXPECT_EQ(app.prompter.texts(), QStringList({kQuestion, c.told}));
        EXPECT_TRUE(app.prompter.passwordRequests.isEmpty());
        EXPECT_EQ(unzip.seen.size(), 1u);
    }
}

// 内容を表示 lists the archive on a job, shows the entries, and the same
// question comes back; a listing that fails says why and asks again too.
TEST(UnpackContents, ShowsTheEntriesThenAsksTheSameQuestionAgain) {
    AppFixture app;
    NoImages images;
    PasswordUnzip unzip;
    // Two entries are listed: a folder and a file inside it, sharing one DOS timestamp.
    unzip.entries = {{"photos/", 0, 0x58A1645C, true}, {"photos/夏.jpg", 1234, 0x58A1645C, false}};
    // More asks for the contents, then Yes unpacks. That makes three prompts: the question twice
    // and the success message.
    app.prompter.answers = {PromptAnswer::More, PromptAnswer::Yes};
    DropIntake intake(app.context, images, unzip);
    intake.intake({"/in/secret.zip"});
    testing::finishJobs();

    ASSERT_EQ(app.prompter.asked.size(), 3);
    for (int i : {0, 1}) {
        EXPECT_EQ(app.prompter.asked[i].text, kQuestion) << "the designed text, both times";
        EXPECT_EQ(app.prompter.asked[i].buttons, PromptButtons::YesNo);
        EXPECT_EQ(app.prompter.asked[i].moreButton, "内容を表示(&V)");
    }
    EXPECT_EQ(app.prompter.asked[2].text, "解凍に成功しました。");
    EXPECT_EQ(unzip.listed, QStringList({"/in/secret.zip"}));
    // Listing has to run on a job thread. The fake records whether it was called from the
    // application's main thread.
    EXPECT_FALSE(unzip.listedOnGuiThread) << "a long listing must not freeze the window";
    ASSERT_EQ(app.prompter.contents.size(), 1);
    EXPECT_EQ(app.prompter.contents[0].title, "書庫の内容");
    EXPECT_EQ(app.prompter.contents[0].archive, "/in/secret.zip");
    ASSERT_EQ(app.prompter.contents[0].entries.size(), 2);
    EXPECT_EQ(app.prompter.contents[0].entries[1].name, "photos/夏.jpg");
    EXPECT_EQ(app.prompter.contents[0].entries[1].size, 1234u);
    // Only the Yes answer unpacks; listing calls UnZip zero times.
    EXPECT_EQ(unzip.seen.size(), 1u);

    struct Failure {
        const char* what;
        bool canList;
        int32_t result;
        QByteArray reason;
        QString told;
    };
    const Failure failures[] = {
        {"unreadable", true, 2, "not a valid archive: a\x1B.zip",
         "書庫の内容を読み込めませんでした。\nnot a valid archive: a\\x1B.zip"},
        {"encrypted headers", true, 3, "encryption not supported: (headers)",
         "書庫の内容を読み込めませんでした。\nこの種類の暗号化には対応していません: (headers)"},
        {"no lister", false, 0, "",
         "書庫の内容を読み込めませんでした。\n解凍ライブラリが内容の一覧に対応していません。"},
    };
    // The same app and intake are reused, so every recorded piece of state is cleared first. The
    // answers are More, Ok to dismiss the listing error, and No to decline the question asked
    // again.
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.what);
        app.prompter.asked.clear();
        app.prompter.contents.clear();
        app.workTree.ResetWorkTree();
        unzip.canList = f.canList;
        unzip.listResult = f.result;
        unzip.listReason = f.reason;
        unzip.seen.clear();
        app.prompter.answers = {PromptAnswer::More, PromptAnswer::Ok, PromptAnswer::No};
        intake.intake({"/in/secret.zip"});
        testing::finishJobs();
        EXPECT_EQ(app.prompter.texts(), QStringList({kQuestion, f.told, kQuestion}));
        // A failed listing shows no contents dialog.
        EXPECT_TRUE(app.prompter.contents.isEmpty());
        EXPECT_TRUE(unzip.seen.empty()) << "declined after all";
        // A declined archive is still filed under Compress4.
        EXPECT_EQ(app.workTree.node(5).key + " " + app.workTree.node(5).text,
                  "Compress4 /in/secret.zip");
    }
}

TEST(ArchiveContents, DosTimesReadAsArchiversWroteThem) {
    const struct {
        uint32_t value;
        const char* text;
    } cases[] = {
        {0x58A1645C, "2024/05/01 12:34:56"},
        {0x00210000, "1980/01/01 00:00:00"},
        {0xFF9FBF7D, "2107/12/31 23:59:58"},
        {0, ""},           // no date stored
        {0x58A0645C, ""},  // day 0
        {0x59A1645C, ""},  // month 13
        {0x58A1C000, ""},  // hour 24
    };
    // A zero value or any out-of-range field produces an empty string rather than a wrong date.
    for (const auto& c : cases) {
        EXPECT_EQ(dosDateTimeText(c.value), QString::fromUtf8(c.text)) << std::hex << c.value;
    }
}

TEST(ArchiveContents, EntriesBecomeATreeWithEveryFolderOnce) {
    // Both folders are implied by a file path and also listed later, once without its trailing
    // slash. The `./` and `//` prefixes must fold into `top`, and the bare `/` entry must vanish.
    const QList<ArchiveEntry> entries = {
        {"top/sub/deep.txt", 5, 0x58A1645C, false},  // folders only implied
        {"top/", 0, 0x00210000, true},               // listed after its files
        {"./top//a.txt", 7, 0, false},
        {"loose\x1B[2J.txt", 9, 0, false},
        {"top/sub", 0, 0, true},  // a folder without its trailing '/'
        {"/", 0, 0, true},
    };
    const QList<ContentsNode> nodes = contentsTree(entries);
    QStringList rows;
    for (const ContentsNode& node : nodes) {
        // `parent` is an index into the returned list, with -1 for the top level. The time is
        // printed in hex to match the input values.
        rows << QStringLiteral("%1 <%2> %3 %4 %5")
                    .arg(node.name)
                    .arg(node.parent)
                    .arg(node.size)
                    .arg(node.dosDateTime, 0, 16)
                    .arg(node.isFolder ? "folder" : "file");
    }
    // `top` takes the date of its later explicit entry (210000), while `sub` stays 0. The escape
    // in the loose file's name comes back escaped, and `/` yields no row.
    EXPECT_EQ(rows, QStringList({"top <-1> 0 210000 folder", "sub <0> 0 0 folder",
                                 "deep.txt <1> 5 58a1645c file", "a.txt <0> 7 0 file",
                                 "loose\\x1B[2J.txt <-1> 9 0 file"}));
}

// The real dialog: folders as a tree with sizes and dates; Close returns.
TEST(ArchiveContents, TheDialogShowsFoldersAsATree) {
    MessageBoxPrompter prompter;
    QStringList topLevel;
    QStringList inside;
    QString caption;
    // A zero timer fires once the dialog's modal loop is running. The callback reads the tree and
    // then clicks Close so that `showContents` returns. An ASSERT inside it ends only the lambda.
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        auto* tree = dialog->findChild<QTreeWidget*>("ArchiveContentsTree");
        ASSERT_NE(tree, nullptr);
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            topLevel << tree->topLevelItem(i)->text(0);
        }
        QTreeWidgetItem* folder = tree->topLevelItem(0);
        for (int i = 0; folder != nullptr && i < folder->childCount(); ++i) {
            QTreeWidgetItem* item = folder->child(i);
            inside << item->text(0) + "|" + item->text(1) + "|" + item->text(2);
        }
        caption = dialog->findChild<QLabel*>("ArchiveContentsName")->text();
        auto* close = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Close);
        close->click();
    });
    prompter.showContents({"書庫の内容",
                           "/in/a\u202Eb.zip",
                           {{"写真/", 0, 0x58A1645C, true},
                            {"写真/夏.jpg", 1234567, 0x58A1645C, false},
                            {"写真/冬/", 0, 0, true},
                            {"readme.txt", 0, 0, false}}});
    EXPECT_EQ(topLevel, QStringList({"写真/", "readme.txt"}));
    // File sizes follow the current locale's grouping. The subfolder, with no size and a zero
    // date, shows both columns empty.
    EXPECT_EQ(inside, QStringList({"夏.jpg|" + QLocale().toString(1234567) + "|2024/05/01 12:34:56",
                                   "冬/||"}));
    // The archive path shown in the caption has its right-to-left override escaped.
    EXPECT_EQ(caption, "/in/a\\u{202E}b.zip");
}

// The further button of a real message box answers More.
TEST(ArchiveContents, TheQuestionsFurtherButtonAnswersMore) {
    MessageBoxPrompter prompter;
    // Finds the question's extra button by its object name and clicks it, so `ask` must return
    // More.
    QTimer::singleShot(0, [] {
        QWidget* box = QApplication::activeModalWidget();
        ASSERT_NE(box, nullptr);
        box->findChild<QPushButton*>("MoreButton")->click();
    });
    EXPECT_EQ(
        prompter.ask(
            {kQuestion, "確認", PromptButtons::YesNo, PromptIcon::None, {}, "内容を表示(&V)"}),
        PromptAnswer::More);
}

// Takes Zip's password as set at the call; writes the list's reading.
class PasswordZip final : public ZipLibrary {
public:
    // Records the password in effect at each Zip call, or "(none)" when none is set.
    int32_t Zip(void*, const char*, char*, uint32_t, const std::function<void(uint32_t)>&,
                const std::function<bool()>& = {}) override {
        seen.push_back(m_password.value_or("(none)"));
        return 0;
    }
    // Returns false when `encrypts` is off, modelling a zip library with no password support.
    bool setPassword(const char* password) override {
        if (!encrypts) {
            return false;
        }
        m_password.reset();
        if (password != nullptr && *password != '\0') {
            m_password = password;
        }
        return true;
    }
    bool passwordCleared() const { return !m_password.has_value(); }
    bool encrypts = true;
    std::vector<std::string> seen;

private:
    std::optional<std::string> m_password;
};

TEST(CompressPassword, EncryptsOnlyWithTheSamePasswordTwiceAndForgetsIt) {
    const QString made = "圧縮ファイルを作成します。よろしいですか？";
    struct Case {
        const char* what;
        QString first;
        QString second;
        bool encrypts;
        std::vector<std::string> zipped;  // the password at each Zip call
        QString told;
    };
    // Mismatched entries and a missing confirmation stop before any Zip call. A library without
    // password support still zips when both fields are empty, but fails without zipping once a
    // password is typed.
    const Case cases[] = {
        {"none", "", "", true, {"(none)"}, "圧縮に成功しました。"},
        {"the same twice",
         "秘密の pass",
         "秘密の pass",
         true,
         {"秘密の pass"},
         "圧縮に成功しました。\nファイルはパスワードで暗号化しています（AES-256）。"},
        {"no password writer, no password", "", "", false, {"(none)"}, "圧縮に成功しました。"},
        {"mismatch", "abcd", "abce", true, {}, "入力したパスワードが統一していません！"},
        {"confirmation missing", "abcd", "", true, {}, "入力したパスワードが統一していません！"},
        {"no password writer",
         "abcd",
         "abcd",
         false,
         {},
         "圧縮に失敗しました。\n圧縮ライブラリがパスワードに対応していません。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AppFixture app;
        app.workTree.ResetWorkTree();
        // A single file is put in the work tree so the page has exactly one item to compress.
        app.workTree.AddWorkFile(category::kOthers, "/pics/a.txt");
        PasswordZip zip;
        zip.encrypts = c.encrypts;
        CompressPage page(app.context, &zip);
        auto* first = page.findChild<QLineEdit*>("CompressPassword_0");
        auto* second = page.findChild<QLineEdit*>("CompressPassword_1");
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->echoMode(), QLineEdit::Password);
        EXPECT_EQ(second->echoMode(), QLineEdit::Password);
        first->setText(c.first);
        second->setText(c.second);
        page.onStartClicked();
        testing::finishJobs();
        EXPECT_EQ(zip.seen, c.zipped);
        EXPECT_TRUE(zip.passwordCleared());
        EXPECT_EQ(app.prompter.texts(), QStringList({made, c.told}));
        // The list file written for the zip library must not be left behind, whether the run fails
        // or succeeds.
        EXPECT_FALSE(QFile::exists(app.programFolder.child("Com.lst")));
        if (!c.zipped.empty()) {
            // The fields are wiped only when a Zip call was made. After a mismatch they are left
            // as typed.
            EXPECT_TRUE(first->text().isEmpty() && second->text().isEmpty()) << "wiped";
        }
        QSettings settings;
        // Every stored setting is scanned to check that no value holds the typed password.
        for (const QString& key : settings.allKeys()) {
            EXPECT_FALSE(!c.first.isEmpty() && settings.value(key).toString().contains(c.first))
                << key.toStdString();
        }
    }
}

// A ZIP that zip -P wrote, dropped on the real intake: the wrong password is
// refused, the right one unpacks it. Then the compress page's encrypted
// archive opens with 7-Zip and the password only.
TEST(ArchivePasswordRealLibraries, ZipDashPArchiveUnpacksWithItsPassword) {
    AppFixture app;
    QDir().mkpath(app.programFolder.child("Compress"));
    // Loads the real unzip and zip libraries from the build's binary folder. Both are bound
    // through `binder`.
    LibraryBinder binder(KELVARRO_BIN_DIR);
    Unzip32Library unzip(binder);
    NoImages images;
    const QString source = app.dir.path() + "/src";
    QDir().mkpath(source + "/docs");
    QFile file(source + "/docs/memo.txt");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("secret text\n");
    file.close();
    const QString archive = app.dir.path() + "/locked.zip";
    QProcess writer;
    writer.setWorkingDirectory(source);
    // The external `zip` tool writes a password-protected archive of `docs`, with a space inside
    // the password.
    writer.start("zip", {"-q", "-r", "-P", "pa55 word", archive, "docs"});
    ASSERT_TRUE(writer.waitForFinished(60000) && writer.exitCode() == 0);

    app.prompter.passwords = {"wrong", "pa55 word"};
    DropIntake intake(app.context, images, unzip);
    intake.intake({archive});
    testing::finishJobs();
    EXPECT_EQ(app.prompter.passwordRequests.size(), 2);
    // The first box is the initial request; the second must be the "wrong password" text that
    // follows "wrong".
    EXPECT_TRUE(app.prompter.passwordRequests.value(1).text.startsWith("パスワードが間違って"));
    EXPECT_EQ(app.prompter.texts().last(), "解凍に成功しました。");
    QFile unpacked(app.programFolder.child("Compress/locked/docs/memo.txt"));
    ASSERT_TRUE(unpacked.open(QIODevice::ReadOnly));
    EXPECT_EQ(unpacked.readAll(), "secret text\n");

    // The contents of the encrypted archive list without a password.
    app.prompter.asked.clear();
    // More shows the listing and No declines, so nothing is unpacked a second time.
    app.prompter.answers = {PromptAnswer::More, PromptAnswer::No};
    intake.intake({archive});
    testing::finishJobs();
    ASSERT_EQ(app.prompter.contents.size(), 1);
    QStringList names;
    for (const ArchiveEntry& entry : app.prompter.contents[0].entries) {
        names << entry.name;
    }
    EXPECT_TRUE(names.contains("docs/memo.txt")) << names.join(" ").toStdString();

    // 7-Zip's own encryption, which the library cannot open, said so by name:
    // the data alone encrypted, then the names too.
    const QString sevenData = app.dir.path() + "/data.7z";
    const QString sevenHeaders = app.dir.path() + "/headers.7z";
    const std::pair<QString, QString> sevens[] = {{sevenData, "-mhe=off"},
                                                  {sevenHeaders, "-mhe=on"}};
    for (const auto& [made, headers] : sevens) {
        QProcess sevenZip;
        sevenZip.setWorkingDirectory(source + "/docs");
        sevenZip.start("7z", {"a", "-bd", "-pabc", headers, made, "memo.txt"});
        ASSERT_TRUE(sevenZip.waitForFinished(60000) && sevenZip.exitCode() == 0);
    }
    const QString notSupported = "この種類の暗号化には対応していません: ";
    app.prompter.asked.clear();
    app.prompter.answers = {};
    intake.intake({sevenData});
    testing::finishJobs();
    EXPECT_EQ(app.prompter.texts().value(1), "解凍に失敗しました。\n" + notSupported + "memo.txt");
    // Password requests have not been cleared since the first drop. A count still at 2 means no
    // new box appeared.
    EXPECT_EQ(app.prompter.passwordRequests.size(), 2) << "no further password asked for";
    app.prompter.asked.clear();
    app.prompter.answers = {PromptAnswer::More, PromptAnswer::Ok, PromptAnswer::No};
    intake.intake({sevenHeaders});
    testing::finishJobs();
    EXPECT_EQ(app.prompter.texts().value(1),
              "書庫の内容を読み込めませんでした。\n" + notSupported + "headers.7z");
    // The failed unpack of `data.7z` leaves no folder behind in Compress.
    EXPECT_FALSE(QFileInfo::exists(app.programFolder.child("Compress/data")));

    Zip32jLibrary zip(binder);
    app.workTree.ResetWorkTree();
    app.workTree.AddWorkFile(category::kOthers, source + "/docs/memo.txt");
    CompressPage page(app.context, &zip);
    page.findChild<QLineEdit*>("CompressPassword_0")->setText("七 zip");
    page.findChild<QLineEdit*>("CompressPassword_1")->setText("七 zip");
    page.onStartClicked();
    testing::finishJobs();
    // A single compressed file yields an archive named after that file.
    const QString made = app.programFolder.child("Compress/memo.zip");
    ASSERT_TRUE(QFile::exists(made)) << app.prompter.texts().join("|").toStdString();
    // 7-Zip's test command must pass with the typed password, exit 0, and fail with any other,
    // exit 2.
    const std::pair<QString, int> tries[] = {{"七 zip", 0}, {"x", 2}};
    for (const auto& [password, code] : tries) {
        QProcess sevenZip;
        sevenZip.start("7z", {"t", "-p" + password, made});
        ASSERT_TRUE(sevenZip.waitForFinished(60000));
        EXPECT_EQ(sevenZip.exitCode(), code) << password.toStdString();
    }
}

}  // namespace
}  // namespace kelvarro
