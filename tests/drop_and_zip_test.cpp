/*
 * Drives the window's intake of dropped and pasted files. DropIntake sorts paths into the work
 * tree's categories, offers each archive for unpacking and runs the unpack as a job. MainForm adds
 * a disabled window and a stoppable progress dialog around it, WorkTreeView fits long paths to its
 * width, and CompressPage builds a ZIP from the listed files. Fakes stand in for the libraries:
 * NameProbe takes names with "img" as images, RecordingUnzip and RecordingZip log command lines,
 * and StoppableUnzip waits to be stopped. Other tests bind the real libraries from
 * KELVARRO_BIN_DIR and use system archivers. Each action is followed by testing::finishJobs, and
 * the message boxes are read back from app.prompter.
 */
#include "core/display_name.h"
#include "core/zip_commands.h"
#include "libs/image_library.h"
#include "libs/zip_libraries.h"
#include "support/app_fixture.h"
#include "support/jobs.h"
#include "tools/compress_page.h"
#include "tools/encryption_page.h"
#include "tools/music_conversion_page.h"
#include "window/file_adding.h"
#include "window/main_form.h"
#include "worklist/drop_intake.h"
#include "worklist/work_tree_view.h"

#include <QAction>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTextDocument>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace kelvarro {
namespace {

using testing::AppFixture;

// Files whose names contain "img" are images.
class NameProbe final : public ImageLibrary {
public:
    // Loading answers as the probe does, so a name holding "img" counts as an image whichever of
    // the two calls the intake makes.
    int32_t ToDIB(const char* path) override { return IsImageFile(path); }
    int32_t IsImageFile(const char* path) override { return QString(path).contains("img") ? 1 : 0; }
    int32_t IsRLE(int32_t) override { return 0; }
    int32_t RLEtoDIB(int32_t) override { return 0; }
    int32_t DIBto8Bit(int32_t, int32_t, int32_t) override { return 0; }
    int32_t DIBtoRLE(int32_t) override { return 0; }
    int32_t DIBtoBMP(const char*, int32_t) override { return 0; }
    int32_t DIBtoJPG(const char*, int32_t, int32_t, int32_t) override { return 0; }
    int32_t DIBtoPNG(const char*, int32_t, int32_t) override { return 0; }
    int32_t DeleteDIB(int32_t) override { return 0; }
};

class RecordingUnzip final : public UnzipLibrary {
public:
    // Logs each command line. It writes a fixed failure text when result is nonzero and note
    // otherwise; the size check leaves a zero-length buffer untouched.
    int32_t UnZip(void*, const char* commandLine, char* output, uint32_t size) override {
        commands << QString::fromUtf8(commandLine);
        if (size > 0)
            qstrncpy(output, result != 0 ? "archive is truncated" : note.constData(), size);
        return result;
    }
    QStringList commands;
    int32_t result = 0;
    QByteArray note;  // what a success says
};

class RecordingZip final : public ZipLibrary {
public:
    explicit RecordingZip(QString listPath) : m_listPath(std::move(listPath)) {}
    // The list file is read during the call because the page removes it once the library returns,
    // as the compress test checks. Progress is reported once, at 500.
    int32_t Zip(void*, const char* commandLine, char*, uint32_t,
                const std::function<void(uint32_t)>& progress,
                const std::function<bool()>& = {}) override {
        commands << QString::fromUtf8(commandLine);
        QFile list(m_listPath);
        if (list.open(QIODevice::ReadOnly))
            listContent = list.readAll();
        progress(500);
        return result;
    }
    QStringList commands;
    QByteArray listContent;
    int32_t result = 0;

private:
    QString m_listPath;
};

QStringList fileTexts(const WorkTree& tree) {
    // File nodes start at index 5 and run to nodeCount inclusive; an empty tree has nodeCount 4.
    // Each entry is the node's key and path joined by a space, as "Music5 /d/song.mp3".
    QStringList texts;
    for (int i = 5; i <= tree.nodeCount(); ++i)
        texts << tree.node(i).key + " " + tree.node(i).text;
    return texts;
}

TEST(DropIntake, SortsEachItemIntoTheFirstCategoryThatFits) {
    AppFixture app;
    NameProbe images;
    RecordingUnzip unzip;
    DropIntake intake(app.context, images, unzip);
    // The categories are tried in order: image probe first, then music by extension with case
    // ignored, then archives, then others. So "cover-img.mp3" is Graphic, "Song.MP3" and
    // "take.wav" are Music, and the two archives are declined by the queued No answers, listed
    // under Compress and never unpacked.
    app.prompter.answers = {PromptAnswer::No, PromptAnswer::No};
    intake.intake({"/d/photo-img", "/d/song.mp3", "/d/notes.txt", "/d/Song.MP3", "/d/ARCHIVE.ZIP",
                   "/d/take.wav", "/d/cover-img.mp3", "/d/folder.zip", "/d/plain-folder"});
    testing::finishJobs();
    EXPECT_EQ(fileTexts(app.workTree),
              QStringList({"Graphic4 /d/photo-img", "Music5 /d/song.mp3", "Others6 /d/notes.txt",
                           "Music7 /d/Song.MP3", "Compress8 /d/ARCHIVE.ZIP", "Music9 /d/take.wav",
                           "Graphic10 /d/cover-img.mp3", "Compress11 /d/folder.zip",
                           "Others12 /d/plain-folder"}));
    ASSERT_EQ(app.prompter.asked.size(), 2) << "archives get the offer, whatever their case";
    EXPECT_EQ(app.prompter.asked[0].text,
              "ZIPファイルを解凍します。よろしいですか？[/d/ARCHIVE.ZIP]");
    EXPECT_EQ(app.prompter.asked[1].text,
              "ZIPファイルを解凍します。よろしいですか？[/d/folder.zip]");
    EXPECT_EQ(app.prompter.asked[1].title, "確認");
    EXPECT_TRUE(unzip.commands.isEmpty());
}

TEST(DropIntake, AcceptedArchivesUnpackIntoAFolderNamedAfterThemAndAreNotListed) {
    AppFixture app;
    NameProbe images;
    RecordingUnzip unzip;
    DropIntake intake(app.context, images, unzip);
    // No answers are queued, and both offers go ahead. Archives of the same stem from different
    // folders unpack into the same Compress/song/ folder, and neither is listed, so the tree keeps
    // its 4 nodes.
    intake.intake({"/in/song.zip", "/other/song.zip"});
    testing::finishJobs();
    const QString dest = app.programFolder.path() + "/Compress/song/";
    EXPECT_EQ(unzip.commands, QStringList({"-x -o -q \"/in/song.zip\" \"" + dest + "\" *.*",
                                           "-x -o -q \"/other/song.zip\" \"" + dest + "\" *.*"}));
    EXPECT_EQ(app.workTree.nodeCount(), 4);
    // mid(1, 1) picks the first archive's result box, the second box of the run.
    EXPECT_EQ(app.prompter.texts().mid(1, 1), QStringList({"解凍に成功しました。"}));
    EXPECT_EQ(app.prompter.asked[1].openFolder, dest) << "named, and offered to open";

    // A success's note (the entries a later one replaced) is shown, escaped.
    unzip.note = "entries replaced by a later entry of the same name: 1 (a\x1B[2J.txt)";
    app.prompter.asked.clear();
    intake.intake({"/in/twice.zip"});
    testing::finishJobs();
    // On success the library's note follows the message after a newline, with its escape byte
    // shown as \x1B.
    EXPECT_EQ(app.prompter.texts().mid(1),
              QStringList({"解凍に成功しました。\nentries replaced by a later entry of the same "
                           "name: 1 (a\\x1B[2J.txt)"}));

    // A nonzero result gives a failure box titled 結果, and the archive is still not listed.
    unzip.result = 5;
    app.prompter.asked.clear();
    intake.intake({"/in/broken.zip"});
    testing::finishJobs();
    ASSERT_EQ(app.prompter.asked.size(), 2);
    EXPECT_TRUE(app.prompter.asked[1].text.startsWith("解凍に失敗しました。"));
    EXPECT_EQ(app.prompter.asked[1].title, "結果");
    EXPECT_EQ(app.workTree.nodeCount(), 4);
}

TEST(DropIntake, EveryArchiveKindGetsTheSameOfferAndUnpacksIntoAFolderNamedAfterIt) {
    struct Case {
        QString dropped;
        QString kind;    // as the question names it
        QString folder;  // below Compress
    };
    // Extensions match whatever their case, and compound tar suffixes are removed whole for the
    // folder name: "photos.tar.gz" unpacks into photos, while "v1.2.tar.gz" keeps its inner dot as
    // "v1.2". Each case gets a fresh AppFixture, so boxes and commands start empty.
    const Case cases[] = {
        {"/in/a.zip", "ZIP", "a"},
        {"/in/old.LZH", "LZH", "old"},
        {"/in/old2.lha", "LZH", "old2"},
        {"/in/写真.7z", "7z", "写真"},
        {"/in/r.RAR", "RAR", "r"},
        {"/in/t.tar", "TAR", "t"},
        {"/in/photos.tar.gz", "TAR", "photos"},
        {"/in/p.TGZ", "TAR", "p"},
        {"/in/b.tar.bz2", "TAR", "b"},
        {"/in/b2.tbz2", "TAR", "b2"},
        {"/in/x.Tar.Xz", "TAR", "x"},
        {"/in/x2.txz", "TAR", "x2"},
        {"/in/z.tar.zst", "TAR", "z"},
        {"/in/setup.cab", "CAB", "setup"},
        {"/in/disc.iso", "ISO", "disc"},
        {"/in/v1.2.tar.gz", "TAR", "v1.2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dropped.toStdString());
        AppFixture app;
        NameProbe images;
        RecordingUnzip unzip;
        DropIntake intake(app.context, images, unzip);
        intake.intake({c.dropped});
        testing::finishJobs();
        ASSERT_FALSE(app.prompter.asked.isEmpty());
        EXPECT_EQ(app.prompter.asked[0].text,
                  c.kind + "ファイルを解凍します。よろしいですか？[" + c.dropped + "]");
        EXPECT_EQ(app.prompter.asked[0].title, "確認");
        const QString dest = app.programFolder.path() + "/Compress/" + c.folder + "/";
        EXPECT_EQ(unzip.commands,
                  QStringList({"-x -o -q \"" + c.dropped + "\" \"" + dest + "\" *.*"}));
        EXPECT_EQ(app.prompter.texts().value(1), "解凍に成功しました。");
        EXPECT_EQ(app.prompter.asked.value(1).openFolder, dest);
        EXPECT_EQ(app.workTree.nodeCount(), 4) << "an unpacked archive is not listed";
    }

    // Names that only look like archives, and archive names with nothing
    // before the extension, which would unpack over Compress itself.
    AppFixture app;
    NameProbe images;
    RecordingUnzip unzip;
    DropIntake intake(app.context, images, unzip);
    // ".gz" alone, a bare "tar", ".7zip" and a trailing ".txt" are not archive names: they are
    // listed under Others and nothing is offered.
    intake.intake({"/in/notes.gz", "/in/tar", "/in/x.7zip", "/in/x.tar.gz.txt"});
    testing::finishJobs();
    EXPECT_TRUE(app.prompter.asked.isEmpty());
    EXPECT_EQ(fileTexts(app.workTree),
              QStringList({"Others4 /in/notes.gz", "Others5 /in/tar", "Others6 /in/x.7zip",
                           "Others7 /in/x.tar.gz.txt"}));
    // Names whose stem is empty or only dots are offered, then refused before the library is
    // called, with the failure that names the destination folder.
    for (const QString& name : {QString("/in/.tar.gz"), QString("/in/...tgz")}) {
        app.prompter.asked.clear();
        intake.intake({name});
        testing::finishJobs();
        ASSERT_EQ(app.prompter.asked.size(), 2);
        EXPECT_TRUE(
            app.prompter.asked[1].text.startsWith("解凍に失敗しました。\n展開先のフォルダ名"))
            << app.prompter.asked[1].text.toStdString();
    }
    EXPECT_TRUE(unzip.commands.isEmpty());
}

TEST(DropIntake, EveryDropReplacesTheTreeShowsThePageAndEmptiesBothBoxes) {
    AppFixture app;
    NameProbe images;
    RecordingUnzip unzip;
    WindowLibraries libraries;
    libraries.image = &images;
    libraries.unzip = &unzip;
    MainForm window(app.context, libraries);
    ASSERT_TRUE(window.startUp());
    window.OnDragDrop({"/a/first.txt"});
    window.musicConversionPage()->setMusicFileName("/a/x.wav");
    window.encryptionPage()->setPassFileName("/a/x.wav");
    window.selectMainPage(0);
    // Even an empty drop replaces the tree, shows page 1 and clears the music and encryption name
    // boxes filled above.
    window.OnDragDrop({});
    EXPECT_EQ(app.workTree.nodeCount(), 4) << "the second drop discards the first";
    EXPECT_EQ(window.mainTabs()->currentIndex(), 1);
    EXPECT_EQ(window.musicConversionPage()->musicFileName(), "");
    EXPECT_EQ(window.encryptionPage()->passFileName(), "");
}

// The unpack runs as a job: the window stays disabled until it ends, the items
// after the archive wait for it, and the file page shows after its result.
TEST(DropIntake, AnUnpackKeepsTheWindowDisabledAndTheDropInOrder) {
    AppFixture app;
    NameProbe images;
    RecordingUnzip unzip;
    WindowLibraries libraries;
    libraries.image = &images;
    libraries.unzip = &unzip;
    MainForm window(app.context, libraries);
    ASSERT_TRUE(window.startUp());
    window.selectMainPage(0);
    app.prompter.asked.clear();
    QList<int> pageAtBox;
    // onAsk runs as each box appears; recording the tab there shows that both boxes come while
    // page 0 is still current, and page 1 shows only after the result.
    app.prompter.onAsk = [&](const PromptRequest&) {
        pageAtBox << window.mainTabs()->currentIndex();
    };
    window.OnDragDrop({"/in/song.zip", "/in/notes.txt"});
    // Straight after the drop the unpack job has not run, so the window is still disabled and
    // notes.txt is not yet in the tree.
    EXPECT_FALSE(window.isEnabled()) << "the unpack is still running";
    EXPECT_EQ(app.workTree.nodeCount(), 4) << "the item after the archive waits";
    testing::finishJobs();
    EXPECT_TRUE(window.isEnabled());
    EXPECT_EQ(app.prompter.texts(),
              QStringList({"ZIPファイルを解凍します。よろしいですか？[/in/song.zip]",
                           "解凍に成功しました。"}));
    EXPECT_EQ(pageAtBox, QList<int>({0, 0}));
    EXPECT_EQ(window.mainTabs()->currentIndex(), 1);
    EXPECT_EQ(fileTexts(app.workTree), QStringList({"Others4 /in/notes.txt"}));
}

TEST(DropIntake, AnAdditionJoinsTheTreeWhereADropReplacesIt) {
    AppFixture app;
    NameProbe images;
    RecordingUnzip unzip;
    DropIntake intake(app.context, images, unzip);
    intake.intake({"/d/a.txt", "/d/song.mp3"});
    // Add mode appends and skips a path already listed or repeated in the same batch, so b.txt
    // appears once and a.txt is not added again.
    intake.intake({"/d/b.txt", "/d/a.txt", "/d/b.txt"}, {}, IntakeMode::Add);
    EXPECT_EQ(fileTexts(app.workTree),
              QStringList({"Others4 /d/a.txt", "Music5 /d/song.mp3", "Others6 /d/b.txt"}));

    // A declined archive is listed once: added again, it is not offered again.
    app.prompter.answers = {PromptAnswer::No};
    intake.intake({"/d/kept.zip"}, {}, IntakeMode::Add);
    // The second add finds kept.zip already listed, so only one offer is asked.
    intake.intake({"/d/kept.zip"}, {}, IntakeMode::Add);
    testing::finishJobs();
    EXPECT_EQ(app.prompter.texts(),
              QStringList({"ZIPファイルを解凍します。よろしいですか？[/d/kept.zip]"}));
    EXPECT_EQ(fileTexts(app.workTree).last(), "Compress7 /d/kept.zip");

    bool done = false;
    // A drop without an archive runs its completion callback before intake returns, and a
    // replacing drop also collapses repeated paths.
    intake.intake({"/d/c.txt", "/d/c.txt"}, [&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_EQ(fileTexts(app.workTree), QStringList({"Others4 /d/c.txt"}));
}

// Two files under one long folder: each line starts with its own name and
// is fitted to the width the list has, the tooltip holds the whole path
// (escaped) and the tools take the path as it was dropped.
TEST(WorkTreeView, LongPathsShowTheFileNameFirstAndTheWholePathInTheTooltip) {
    AppFixture app;
    app.workTree.ResetWorkTree();
    WorkTreeView tree(app.workTree);
    tree.show();
    const QString folder =
        "/home/user/a very long folder name that goes on and on/and deeper "
        "still/Pictures";
    const QStringList paths = {folder + "/photo.jpg", folder + "/photo2.jpg",
                               folder + "/\u202Egpj.exe", folder + "/<b>bold.txt"};
    // The name holding U+202E is shown escaped as displayName writes it.
    const QStringList names = {"photo.jpg", "photo2.jpg", "\\u{202E}gpj.exe", "<b>bold.txt"};
    for (const QString& path : paths)
        app.workTree.AddWorkFile(category::kGraphic, path);
    QList<QTreeWidgetItem*> items;
    for (int i = 0; i < paths.size(); ++i)
        items << tree.topLevelItem(0)->child(i);

    // At each width every line must start with its file name, fit the item's rectangle and differ
    // from the other lines; only at 2000 px does "name — folder" fit whole.
    for (int width : {180, 260, 400, 2000}) {
        SCOPED_TRACE(width);
        tree.resize(width, 300);
        QCoreApplication::processEvents();
        QStringList shown;
        for (int i = 0; i < items.size(); ++i) {
            const QString text = tree.shownText(items[i]);
            EXPECT_TRUE(text.startsWith(names[i])) << text.toStdString();
            EXPECT_LE(tree.fontMetrics().horizontalAdvance(text),
                      tree.visualItemRect(items[i]).width());
            shown << text;
        }
        shown.removeDuplicates();
        EXPECT_EQ(shown.size(), paths.size()) << "every line tells its file";
        if (width == 2000) {
            EXPECT_EQ(tree.shownText(items[0]), "photo.jpg — " + folder);
        }
    }
    for (int i = 0; i < items.size(); ++i) {
        // The unescaped path stays in kPathRole and in the tree node; only the shown text and
        // tooltip escape it.
        EXPECT_EQ(items[i]->data(0, kPathRole).toString(), paths[i]);
        EXPECT_EQ(app.workTree.node(5 + i).text, paths[i]);
    }
    EXPECT_EQ(items[0]->toolTip(0), paths[0]);
    EXPECT_EQ(items[2]->toolTip(0), folder + "/\\u{202E}gpj.exe");
    QTextDocument tip;
    // Rendering the tooltip as HTML must give back "<b>" as plain text, so the tooltip escapes
    // markup.
    tip.setHtml(items[3]->toolTip(0));
    EXPECT_EQ(tip.toPlainText(), paths[3]) << "markup in a name shows as it is";

    // Where even the name does not fit, its middle gives way: its start and
    // extension stay.
    const QString narrow = fittedPathLabel(folder + "/a rather long file name of a photo.jpeg",
                                           tree.fontMetrics(), 120);
    EXPECT_TRUE(narrow.startsWith("a ra") && narrow.endsWith(".jpeg")) << narrow.toStdString();
    EXPECT_LE(tree.fontMetrics().horizontalAdvance(narrow), 120);
}

// Reports a quarter, then holds the unpack until it is asked to stop (or a
// generous deadline passes, which the test then reports).
class StoppableUnzip final : public UnzipLibrary {
public:
    int32_t UnZip(void*, const char*, char*, uint32_t) override { return 0; }
    // Reports 250, then polls shouldStop every 2 ms. If 60 s pass first it returns 0 with a note,
    // so the test fails on the result message instead of hanging. When stopped it writes the
    // counts and returns kStopped.
    int32_t UnZipWatched(void*, const char*, char* output, uint32_t size,
                         const std::function<void(uint32_t)>& progress,
                         const std::function<bool()>& shouldStop) override {
        progress(250);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!shouldStop()) {
            if (std::chrono::steady_clock::now() > deadline) {
                qstrncpy(output, "never asked to stop", size);
                return 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        qstrncpy(output, "stopped: 2 of 5 files unpacked", size);
        return kStopped;
    }
};

// The unpack shows 解凍中・・・ over the disabled window; its 中止 button, Esc
// or closing it stops the unpack, and the result names what stayed and where.
TEST(DropIntake, TheProgressWindowStopsTheUnpack) {
    AppFixture app;
    NameProbe images;
    StoppableUnzip unzip;
    WindowLibraries libraries;
    libraries.image = &images;
    libraries.unzip = &unzip;
    MainForm window(app.context, libraries);
    ASSERT_TRUE(window.startUp());
    window.show();
    struct Way {
        const char* what;
        std::function<void(QDialog&)> stop;
    };
    // Each way of stopping runs the same drop against the same window.
    const Way ways[] = {
        {"中止",
         [](QDialog& dialog) {
             QTest::mouseClick(dialog.findChild<QPushButton*>("UnzipStop"), Qt::LeftButton);
         }},
        {"Esc", [](QDialog& dialog) { QTest::keyClick(&dialog, Qt::Key_Escape); }},
        {"closing it", [](QDialog& dialog) { dialog.close(); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        app.prompter.asked.clear();
        window.OnDragDrop({"/in/big.zip", "/in/after.txt"});
        // The QPointer turns null once the dialog is deleted, which the check after the stop
        // relies on.
        QPointer<QDialog> dialog = window.findChild<QDialog*>("UnzipProgress");
        ASSERT_TRUE(dialog);
        EXPECT_FALSE(window.isEnabled());
        EXPECT_TRUE(dialog->isVisible());
        // The dialog stays enabled although the window is disabled.
        EXPECT_TRUE(dialog->isEnabled()) << "made after the window was disabled";
        EXPECT_EQ(dialog->windowTitle(), "解凍中・・・");
        auto* bar = dialog->findChild<QProgressBar*>("UnzipProgressBar");
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->accessibleName(), "解凍の進行状況");
        // Waiting for 250 on the bar shows the unpack is inside the library before the stop is
        // asked.
        EXPECT_TRUE(QTest::qWaitFor([bar] { return bar->value() == 250; }, 60000));

        way.stop(*dialog);
        testing::finishJobs();
        // A dialog removed with deleteLater is deleted only when posted DeferredDelete events run.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(dialog) << "gone with the unpack";
        EXPECT_TRUE(window.isEnabled());
        // The counts in the message, 2 of 5, come from the library's "stopped: 2 of 5 files
        // unpacked".
        EXPECT_EQ(app.prompter.texts().mid(1),
                  QStringList({"解凍を中止しました。\n展開済みのファイル 2 個（全 5 "
                               "個）は展開先に残っています。"}));
        EXPECT_EQ(app.prompter.asked.last().openFolder,
                  app.programFolder.path() + "/Compress/big/");
        EXPECT_EQ(fileTexts(app.workTree), QStringList({"Others4 /in/after.txt"}))
            << "the rest of the drop goes on";
    }
}

// Declared here for use before its definition further down.
QStringList filesBelow(const QString& root);

// The real library through its optional hooks: a stop asked at once leaves
// nothing, and the counts come back in the output.
TEST(UnzipLibrary, TheRealLibraryStopsThroughItsHooks) {
    AppFixture app;
    LibraryBinder binder(KELVARRO_BIN_DIR);
    Unzip32Library unzip(binder);
    const QString archive = app.dir.path() + "/two.zip";
    const QString source = app.dir.path() + "/src";
    QDir().mkpath(source);
    for (const char* name : {"a.txt", "b.txt"}) {
        QFile file(source + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("data\n");
    }
    QProcess zip;
    zip.setWorkingDirectory(source);
    // The system zip program writes the two-file archive from the source folder.
    zip.start("zip", {"-q", archive, "a.txt", "b.txt"});
    ASSERT_TRUE(zip.waitForFinished(60000) && zip.exitCode() == 0);
    const QString dest = app.dir.path() + "/out/";
    const QByteArray command = ("-x -o -q \"" + archive + "\" \"" + dest + "\" *.*").toUtf8();
    char output[512] = {};
    QList<uint32_t> progress;
    // A stop hook that answers true at once must give kStopped, "0 of 2" in the output, no files,
    // and only the progress value 0.
    EXPECT_EQ(unzip.UnZipWatched(
                  nullptr, command.constData(), output, sizeof output,
                  [&](uint32_t permille) { progress << permille; }, [] { return true; }),
              UnzipLibrary::kStopped);
    EXPECT_STREQ(output, "stopped: 0 of 2 files unpacked");
    EXPECT_EQ(filesBelow(dest), QStringList());
    EXPECT_EQ(progress, QList<uint32_t>({0}));

    // Hooks are cleared after the call: UnZip alone neither reports nor stops.
    progress.clear();
    // The plain UnZip call that follows must unpack both files and report nothing, so the hooks
    // are not kept from the watched call.
    EXPECT_EQ(unzip.UnZip(nullptr, command.constData(), output, sizeof output), 0) << output;
    EXPECT_EQ(filesBelow(dest), QStringList({"a.txt", "b.txt"}));
    EXPECT_TRUE(progress.isEmpty());
}

TEST(CompressPage, ListsGraphicMusicAndOthersAndRemovesTheListFile) {
    AppFixture app;
    app.workTree.ResetWorkTree();
    const QString listPath = app.programFolder.child("Com.lst");
    RecordingZip zip(listPath);
    CompressPage page(app.context, &zip);

    app.workTree.AddWorkFile(category::kCompress, "/pics/kept.zip");
    // With only an archive listed the list is empty, and nothing is asked or run.
    page.onStartClicked();
    testing::finishJobs();
    EXPECT_TRUE(app.prompter.asked.isEmpty()) << "archives alone give an empty list";

    app.workTree.AddWorkFile(category::kGraphic, "/pics/a.jpg");
    app.workTree.AddWorkFile(category::kOthers, "/pics/b c.txt");
    page.onStartClicked();
    testing::finishJobs();
    EXPECT_EQ(zip.commands, QStringList({"-r  -9 \"" + app.programFolder.path() +
                                         "/Compress/a.zip\" \"/pics/\" @" + listPath}));
    // The list lines are relative to the shared /pics/ folder, so "b c.txt" keeps its space
    // without quotes.
    EXPECT_EQ(zip.listContent, QByteArray("a.jpg\r\nb c.txt\r\n"));
    EXPECT_FALSE(QFile::exists(listPath));
    EXPECT_EQ(app.prompter.texts(),
              QStringList({"圧縮ファイルを作成します。よろしいですか？", "圧縮に成功しました。"}));

    // A nonzero result from the library gives the failure box, and the list file is removed all
    // the same.
    zip.result = 4;
    app.prompter.asked.clear();
    page.onStartClicked();
    testing::finishJobs();
    EXPECT_EQ(app.prompter.texts().last(), "圧縮に失敗しました。");
    EXPECT_FALSE(QFile::exists(listPath));
}

TEST(CompressAndDrop, RealLibrariesRoundTripJapaneseNames) {
    AppFixture app;
    app.workTree.ResetWorkTree();
    QDir().mkpath(app.programFolder.child("Compress"));
    LibraryBinder binder(KELVARRO_BIN_DIR);
    Zip32jLibrary zip(binder);
    Unzip32Library unzip(binder);
    NameProbe images;
    const QString source = app.dir.path() + "/素材";
    QDir().mkpath(source);
    for (const QString& name : {QString("写真.txt"), QString("empty.dat")}) {
        QFile file(source + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        if (name != "empty.dat")
            file.write("ファイルの中身\n");
    }
    app.workTree.AddWorkFile(category::kOthers, source + "/写真.txt");
    app.workTree.AddWorkFile(category::kOthers, source + "/empty.dat");
    CompressPage page(app.context, &zip);
    page.onStartClicked();
    testing::finishJobs();
    // The archive is named after the first entry's stem, 写真.txt.
    const QString archive = app.programFolder.child("Compress/写真.zip");
    ASSERT_TRUE(QFile::exists(archive)) << app.prompter.texts().join("|").toStdString();
    // The system unzip program tests the archive with -tq.
    EXPECT_EQ(QProcess::execute("unzip", {"-tq", archive}), 0);

    DropIntake intake(app.context, images, unzip);
    intake.intake({archive});
    testing::finishJobs();
    QFile unpacked(app.programFolder.child("Compress/写真/写真.txt"));
    ASSERT_TRUE(unpacked.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(unpacked.readAll()), "ファイルの中身\n");
    EXPECT_TRUE(QFile::exists(app.programFolder.child("Compress/写真/empty.dat")));

    QFile truncated(app.dir.path() + "/cut.zip");
    QFile whole(archive);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly) && truncated.open(QIODevice::WriteOnly));
    // The first half of the archive stands for a truncated file, which must unpack as a failure.
    truncated.write(whole.read(whole.size() / 2));
    truncated.close();
    app.prompter.asked.clear();
    intake.intake({truncated.fileName()});
    testing::finishJobs();
    EXPECT_TRUE(app.prompter.texts().last().startsWith("解凍に失敗しました。"));
}

QStringList filesBelow(const QString& root) {
    // Walks below root, hidden and system entries and folders included, and returns sorted paths
    // relative to root; a missing root gives an empty list.
    QStringList files;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    files.sort();
    return files;
}

// Archives of other kinds, written by their own programs with Japanese
// names, dropped on the real intake and unpacked by the real library.
TEST(DropIntake, RealLibraryUnpacksEveryKindWithJapaneseNames) {
    AppFixture app;
    QDir().mkpath(app.programFolder.child("Compress"));
    LibraryBinder binder(KELVARRO_BIN_DIR);
    Unzip32Library unzip(binder);
    NameProbe images;
    const QString source = app.dir.path() + "/src";
    QDir().mkpath(source + "/写真");
    QFile file(source + "/写真/日本語.txt");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("ファイルの中身\n");
    file.close();
    struct Case {
        QString archive;
        QString program;
        QStringList arguments;  // run in source
    };
    const QString in = app.dir.path() + "/in";
    QDir().mkpath(in);
    // Each archiver runs in source, so the archive holds 写真/日本語.txt below its own folder.
    const Case cases[] = {
        {in + "/photos.tar.gz", "bsdtar", {"-czf", in + "/photos.tar.gz", "写真"}},
        // jLHA reads names through the locale; "y" stores them as Shift-JIS.
        {in + "/OLD.LZH", "env", {"LC_ALL=C.UTF-8", "lha", "aqy", in + "/OLD.LZH", "写真"}},
        {in + "/seven.7z", "7z", {"a", "-bd", in + "/seven.7z", "写真"}},
        {in + "/disc.iso", "genisoimage", {"-quiet", "-J", "-R", "-o", in + "/disc.iso", "."}},
    };
    DropIntake intake(app.context, images, unzip);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive.toStdString());
        QProcess writer;
        writer.setWorkingDirectory(source);
        writer.start(c.program, c.arguments);
        ASSERT_TRUE(writer.waitForFinished(60000) && writer.exitCode() == 0)
            << writer.readAllStandardError().toStdString();
        app.prompter.asked.clear();
        intake.intake({c.archive});
        testing::finishJobs();
        ASSERT_EQ(app.prompter.asked.size(), 2);
        EXPECT_EQ(app.prompter.asked[1].text, "解凍に成功しました。");
        // archiveStem gives the folder below Compress, as "photos" for "photos.tar.gz".
        const QString stem = archiveStem(c.archive);
        QFile unpacked(app.programFolder.child("Compress/" + stem + "/写真/日本語.txt"));
        ASSERT_TRUE(unpacked.open(QIODevice::ReadOnly))
            << filesBelow(app.programFolder.child("Compress")).join(" ").toStdString();
        EXPECT_EQ(QString::fromUtf8(unpacked.readAll()), "ファイルの中身\n");
    }
}

// Dropped names that would unpack outside a folder of their own in Compress
// or change the unpack command line, through the real drop intake and the
// real libUNZIP32.so. The archive holds what would replace the program's
// own files if it landed in the program folder.
TEST(DropIntake, HostileArchiveNamesNeverUnpackOutsideTheirFolder) {
    AppFixture app;
    QDir().mkpath(app.programFolder.child("Compress"));
    LibraryBinder binder(KELVARRO_BIN_DIR);
    Zip32jLibrary zip(binder);
    Unzip32Library unzip(binder);
    NameProbe images;
    const QString source = app.dir.path() + "/src";
    QDir().mkpath(source);
    for (const QString& name : {QString("libZant.so"), QString("sfxstub"), QString(".bashrc")}) {
        QFile file(source + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("planted\n");
    }
    app.workTree.ResetWorkTree();
    app.workTree.AddWorkFile(category::kOthers, source + "/libZant.so");
    app.workTree.AddWorkFile(category::kOthers, source + "/sfxstub");
    app.workTree.AddWorkFile(category::kOthers, source + "/.bashrc");
    CompressPage page(app.context, &zip);
    page.onStartClicked();
    testing::finishJobs();
    // The archive takes the first entry's stem, libZant.
    const QString made = app.programFolder.child("Compress/libZant.zip");
    ASSERT_TRUE(QFile::exists(made)) << app.prompter.texts().join("|").toStdString();
    const QString in = app.dir.path() + "/in";
    QDir().mkpath(in);
    QFile::rename(made, in + "/q");  // the ZIP that q" "." "z.zip points at

    // Moving to an empty temporary folder catches anything the unpack writes relative to the
    // current folder.
    QTemporaryDir cwd;
    const QString previousCwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(cwd.path()));
    struct Case {
        QString name;
        QString refusal;  // empty: unpacks into Compress/<unpackedAs>/
        QString unpackedAs = {};
    };
    // Stems made only of dots, or empty, are refused by name. A quote or a newline is refused as a
    // command-line path, with the newline shown as \x0A. Names starting with "-" or holding
    // option-like words unpack into a folder named by their stem, because the path is passed
    // quoted.
    const Case cases[] = {
        {"...zip", "展開先のフォルダ名にできない名前です: " + in + "/...zip"},
        {"..zip", "展開先のフォルダ名にできない名前です: " + in + "/..zip"},
        {".zip", "展開先のフォルダ名にできない名前です: " + in + "/.zip"},
        {"q\" \".\" \"z.zip", "コマンドラインに渡せない文字（\" や制御文字）を含むパスです: " + in +
                                  "/q\" \".\" \"z.zip"},
        {"new\nline.zip", "コマンドラインに渡せない文字（\" や制御文字）を含むパスです: " + in +
                              "/new\\x0Aline.zip"},
        {"-x.zip", "", "-x"},
        {"-o -q .zip", "", "-o -q "},
    };
    // The snapshot is taken with in/q present; each case removes its copy and any unpacked folder,
    // so the snapshot must match again afterwards.
    const QStringList programFiles = filesBelow(app.dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString archive = in + "/" + c.name;
        ASSERT_TRUE(QFile::copy(in + "/q", archive));
        app.prompter.asked.clear();
        DropIntake intake(app.context, images, unzip);
        intake.intake({archive});
        testing::finishJobs();
        ASSERT_EQ(app.prompter.asked.size(), 2);
        if (c.refusal.isEmpty()) {
            EXPECT_EQ(app.prompter.asked[1].text, "解凍に成功しました。");
            EXPECT_EQ(app.prompter.asked[1].openFolder,
                      app.programFolder.path() + "/Compress/" + c.unpackedAs + "/");
            EXPECT_EQ(filesBelow(app.programFolder.child("Compress/" + c.unpackedAs)),
                      QStringList({".bashrc", "libZant.so", "sfxstub"}));
            QDir(app.programFolder.child("Compress/" + c.unpackedAs)).removeRecursively();
        } else {
            EXPECT_EQ(app.prompter.asked[1].text, "解凍に失敗しました。\n" + c.refusal);
        }
        EXPECT_EQ(app.workTree.nodeCount(), 4);
        QFile::remove(archive);
        EXPECT_EQ(filesBelow(app.dir.path()), programFiles) << "nothing written beside the folder";
        EXPECT_EQ(filesBelow(cwd.path()), QStringList()) << "nothing written in the current folder";
    }
    QDir::setCurrent(previousCwd);
}

// Opens the writing end of a FIFO, again and again, from a deadline until it
// is stopped: a reader blocked in open() then gets the FIFO and its end of
// file, so a hang fails the test instead of holding it (on any thread).
class FifoWatchdog {
public:
    FifoWatchdog(const QByteArray& fifo, std::chrono::milliseconds deadline)
        : m_thread([this, fifo, deadline] {
              std::unique_lock lock(m_mutex);
              if (m_stopped.wait_for(lock, deadline, [this] { return m_stop; }))
                  return;
              m_fired = true;
              while (!m_stopped.wait_for(lock, std::chrono::milliseconds(10),
                                         [this] { return m_stop; })) {
                  const int end = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                  if (end >= 0)
                      ::close(end);
              }
          }) {}
    // Stopping in the destructor joins the thread even when an ASSERT ends the test early.
    ~FifoWatchdog() { stop(); }
    // True when the deadline passed first.
    bool stop() {
        {
            // The flag is set under the mutex so the waiting predicate cannot miss it.
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_stopped.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        // m_fired is only written by the thread, and join() makes that write visible here.
        return m_fired;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_stopped;
    bool m_stop = false;
    bool m_fired = false;
    // Declared last, so the thread starts only after the mutex, condition variable and flags are
    // constructed.
    std::thread m_thread;
};

// A FIFO named like an archive, dropped or pasted and the unpack accepted,
// must hold neither the image probe nor the unpack job (an open() waiting for
// a writer that never comes): the real libraries refuse it at once, the
// window comes back and takes the next drop.
TEST(DropIntake, AFifoNamedLikeAnArchiveFailsAndLeavesTheWindowUsable) {
    AppFixture app;
    LibraryBinder binder(KELVARRO_BIN_DIR);
    ImgctlLibrary images(binder);
    Unzip32Library unzip(binder);
    WindowLibraries libraries;
    libraries.image = &images;
    libraries.unzip = &unzip;
    MainForm window(app.context, libraries);
    ASSERT_TRUE(window.startUp());
    const QString fifo = app.dir.path() + "/x.zip";
    // A FIFO named like a ZIP: opening it for reading waits until a writer appears.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString notes = app.dir.path() + "/notes.txt";
    ASSERT_TRUE(QFile(notes).open(QIODevice::WriteOnly));

    struct Way {
        const char* what;
        std::function<void()> add;
    };
    const Way ways[] = {
        {"dropped", [&] { window.OnDragDrop({fifo}); }},
        {"pasted",
         [&] {
             // The clipboard takes ownership of the QMimeData.
             auto* mime = new QMimeData;
             mime->setUrls({QUrl::fromLocalFile(fifo)});
             QGuiApplication::clipboard()->setMimeData(mime);
             window.fileAdding()->pasteAction()->trigger();
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        // An empty drop clears the tree, since a paste would otherwise add to the previous one.
        window.OnDragDrop({});  // a paste adds: the tree starts empty either way
        app.prompter.asked.clear();
        // Generous: the refusal takes milliseconds.
        FifoWatchdog watchdog(QFile::encodeName(fifo), std::chrono::seconds(5));
        way.add();
        testing::finishJobs();
        // stop() answering false means the deadline never passed, so nothing waited on the FIFO.
        EXPECT_FALSE(watchdog.stop()) << "opening the FIFO held the drop";
        // The FIFO is offered, then refused as not a regular file, and is never listed.
        EXPECT_EQ(app.prompter.texts(),
                  QStringList({"ZIPファイルを解凍します。よろしいですか？[" + fifo + "]",
                               "解凍に失敗しました。\nnot a regular file: " + fifo}));
        EXPECT_TRUE(window.isEnabled());
        EXPECT_EQ(fileTexts(app.workTree), QStringList());
        EXPECT_FALSE(QFileInfo::exists(app.programFolder.child("Compress/x")));

        // The window must take a later drop normally.
        window.OnDragDrop({notes});
        testing::finishJobs();
        EXPECT_EQ(fileTexts(app.workTree), QStringList({"Others4 " + notes}));
    }
}

// The archiving command line and list file cannot carry a quote in a quoted
// path or a control character anywhere: the page refuses by name and never
// calls the library.
TEST(CompressPage, PathsTheCommandLineCannotCarryAreRefusedByName) {
    AppFixture app;
    const QString listPath = app.programFolder.child("Com.lst");
    RecordingZip zip(listPath);
    CompressPage page(app.context, &zip);
    const QString folder = app.dir.path() + "/in";
    struct Case {
        QStringList entries;
        QString named;
    };
    // A quote in the first entry's name reaches the archive path, which is named. A quote in the
    // folder reaches the base folder, which is named. A newline in a listed name is named with its
    // escape, since a list line cannot hold it.
    const Case cases[] = {
        {{"/pics/a\" \"b.jpg"}, app.programFolder.path() + "/Compress/a\" \"b.zip"},
        {{"/pi\"cs/a.jpg"}, "/pi\"cs/"},
        {{"/pics/a.jpg", "/pics/line\nbreak.txt"}, "/pics/line\\x0Abreak.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named.toStdString());
        app.workTree.ResetWorkTree();
        for (const QString& entry : c.entries)
            app.workTree.AddWorkFile(category::kOthers, entry);
        app.prompter.asked.clear();
        page.onStartClicked();
        testing::finishJobs();
        EXPECT_EQ(
            app.prompter.texts().last(),
            "圧縮に失敗しました。\nコマンドラインに渡せない文字（\" や制御文字）を含むパスです: " +
                c.named);
        // The library is never called and no list file is written.
        EXPECT_TRUE(zip.commands.isEmpty());
        EXPECT_FALSE(QFile::exists(listPath));
    }
    // A quote in a listed name is fine: list lines are not quoted.
    app.workTree.ResetWorkTree();
    // List lines carry no quotes, so a quote inside a listed name is written as it is.
    app.workTree.AddWorkFile(category::kOthers, "/pics/a.jpg");
    app.workTree.AddWorkFile(category::kOthers, "/pics/say \"hi\".txt");
    page.onStartClicked();
    testing::finishJobs();
    EXPECT_EQ(zip.listContent, QByteArray("a.jpg\r\nsay \"hi\".txt\r\n"));
}

}  // namespace
}  // namespace kelvarro
