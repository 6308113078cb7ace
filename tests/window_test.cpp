#include "core/library_binder.h"
#include "libs/encoder_library.h"
#include "libs/player_library.h"
#include "support/app_fixture.h"
#include "tools/encryption_page.h"
#include "tools/music_conversion_page.h"
#include "window/main_form.h"
#include "window/output_folders.h"
#include "window/page_layout.h"
#include "worklist/selected_file_rule.h"
#include "window/file_conversion_page.h"
#include "worklist/work_tree_view.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace kelvarro {
namespace {

using testing::AppFixture;

QString announcement(const QString& folder, const QString& name, const char* what) {
    return QString::fromUtf8(what) + "[" + folder + "/" + name + "]";
}

TEST(OutputFolders, FreshFolderAnnouncesAndCreatesAllFourInOrder) {
    AppFixture app;
    ensureOutputFolders(app.programFolder, app.prompter);
    const QString root = app.programFolder.path();
    EXPECT_EQ(app.prompter.texts(),
              QStringList({announcement(root, "Graphic", "画像関連ファイル用のフォルダを作成します。"),
                           announcement(root, "Music", "音楽関連ファイル用のフォルダを作成します。"),
                           announcement(root, "Compress", "圧縮解凍関連ファイル用のフォルダを作成します。"),
                           announcement(root, "Code", "暗号関連ファイル用のフォルダを作成します。")}));
    for (const auto& request : app.prompter.asked) {
        EXPECT_EQ(request.title, "報告");
        EXPECT_EQ(request.buttons, PromptButtons::Ok);
        EXPECT_EQ(request.icon, PromptIcon::None);
    }
    for (const char* name : {"Graphic", "Music", "Compress", "Code"}) {
        EXPECT_TRUE(QFileInfo(root + "/" + name).isDir()) << name;
    }

    app.prompter.asked.clear();
    ensureOutputFolders(app.programFolder, app.prompter);
    EXPECT_TRUE(app.prompter.asked.isEmpty()) << "second start must be silent";
}

TEST(OutputFolders, OnlyMissingFoldersAreAnnounced) {
    AppFixture app;
    const QString root = app.programFolder.path();
    QDir().mkpath(root + "/Graphic");
    QDir().mkpath(root + "/Compress");
    ensureOutputFolders(app.programFolder, app.prompter);
    ASSERT_EQ(app.prompter.asked.size(), 2);
    EXPECT_TRUE(app.prompter.asked[0].text.endsWith("/Music]"));
    EXPECT_TRUE(app.prompter.asked[1].text.endsWith("/Code]"));
}

TEST(OutputFolders, AFileInTheWayIsReportedAndStartUpGoesOn) {
    AppFixture app;
    const QString root = app.programFolder.path();
    QFile blocker(root + "/Graphic");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.write("not a folder");
    blocker.close();

    ensureOutputFolders(app.programFolder, app.prompter);
    ASSERT_EQ(app.prompter.asked.size(), 5);
    EXPECT_EQ(app.prompter.asked[1].title, "エラー");
    EXPECT_TRUE(app.prompter.asked[1].text.contains(root + "/Graphic"));
    EXPECT_TRUE(QFileInfo(root + "/Graphic").isFile()) << "the file is left as it was";
    EXPECT_TRUE(QFileInfo(root + "/Code").isDir());
}

TEST(PageLayout, WindowFollowsTheSelectedMainPage) {
    EXPECT_EQ(layoutForMainPage(0).windowHeightTwips, 4770);
    EXPECT_EQ(layoutForMainPage(1).windowHeightTwips, 5985);
    EXPECT_EQ(layoutForMainPage(2).windowHeightTwips, 5985);
    for (int page = 0; page < 3; ++page) {
        EXPECT_EQ(layoutForMainPage(page).windowWidthTwips, 10485);
        EXPECT_EQ(layoutForMainPage(page).tabWidthPx, 693);
    }
    EXPECT_EQ(layoutForMainPage(0).tabHeightPx, 293);
    EXPECT_EQ(layoutForMainPage(1).tabHeightPx, 373);
    // The client area at start: 693 x 374 pixels.
    EXPECT_EQ(clientSizeFor(layoutForMainPage(1)), QSize(693, 374));
}

TEST(PageLayout, AWindowTooLargeForTheScreenTakesWhatFitsAndMayBeResized) {
    const QSize design(693, 374);
    struct Case {
        QSize room;
        QSize size;
        bool fixed;
    };
    const Case cases[] = {
        {QSize(1274, 775), design, true},           // 100 % on 1280 x 800
        {QSize(693, 374), design, true},            // exactly enough
        {QSize(), design, true},                    // no screen known yet
        {QSize(634, 375), QSize(634, 374), false},  // 200 % on 1280 x 800
        {QSize(474, 270), QSize(474, 270), false},  // 300 % on 1440 x 900
        {QSize(100, 80), QSize(240, 160), false},   // never below a usable size
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.room.width() << "x" << c.room.height());
        const WindowFit fit = fitToRoom(design, c.room);
        EXPECT_EQ(fit.size, c.size);
        EXPECT_EQ(fit.fixed, c.fixed);
        EXPECT_LE(fit.minimum.width(), fit.size.width());
        EXPECT_LE(fit.minimum.height(), fit.size.height());
    }
}

TEST(SelectedFileRule, NodeClicksByToolPage) {
    struct Case {
        int toolPage;
        int nodeIndex;
        std::optional<QString> music;
        std::optional<QString> pass;
    };
    const QString path = "/d/a.wav";
    const Case cases[] = {
        {kMusicToolPage, 5, path, QString()},      {kMusicToolPage, 2, QString(), QString()},
        {kLockToolPage, 5, QString(), path},       {kLockToolPage, 4, QString(), QString()},
        {kImageToolPage, 5, std::nullopt, std::nullopt},
        {kCompressToolPage, 1, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "page " << c.toolPage << " node " << c.nodeIndex);
        const SelectedFiles files = selectedFilesForClick(c.toolPage, c.nodeIndex, 4, path);
        EXPECT_EQ(files.musicFileName, c.music);
        EXPECT_EQ(files.passFileName, c.pass);
    }
}

class FakePlayer : public PlayerLibrary {
public:
    explicit FakePlayer(QStringList& log) : m_log(log) {}
    void init() override { m_log << "vexmur_init"; }
    void setOption(const std::array<int32_t, 4>& option) override {
        m_log << QString("vexmur_setVexmurOption %1 %2 %3 %4")
                     .arg(option[0]).arg(option[1]).arg(option[2]).arg(option[3]);
    }
    void close() override { m_log << "vexmur_close"; }
    void free() override { m_log << "vexmur_free"; }
    // Playback is not exercised here.
    void open(const char*, TrackInfo*) override {}
    void play() override {}
    void pause() override {}
    void restart() override {}
    void seek(int32_t) override {}
    int32_t getState(int32_t* position) override { return *position = 0; }
    void getFileInfo(const char*, TagInfo*, FormatInfo*) override {}

private:
    QStringList& m_log;
};

class FakeEncoder : public EncoderLibrary {
public:
    explicit FakeEncoder(QStringList& log) : m_log(log) {}
    void init() override { m_log << "dsko_init"; }
    void encodeStop() override { m_log << "dsko_encodeStop"; }
    void free() override { m_log << "dsko_free"; }
    // Encoding is not exercised here.
    int32_t encodeOpen(const char*, const char*, EncodeInfo*, const WmaOptions*) override { return 0; }
    int32_t encodeStart() override { return 0; }
    int32_t getEncodeState(uint32_t* bytes) override { return *bytes = 0; }
    int32_t getEncodeResult() override { return 0; }

private:
    QStringList& m_log;
};

TEST(MainForm, StartUpAndShutDownCallTheLibrariesInOrder) {
    AppFixture app;
    QStringList log;
    FakePlayer player(log);
    FakeEncoder encoder(log);
    {
        MainForm window(app.context, {&player, &encoder});
        ASSERT_TRUE(window.startUp());
        EXPECT_EQ(log, QStringList({"vexmur_init", "dsko_init", "vexmur_setVexmurOption 128 30 5 0"}));
        EXPECT_EQ(window.windowTitle(), "Kelvarro Ver 0.70");
        EXPECT_EQ(window.mainTabs()->currentIndex(), 0);
        EXPECT_EQ(window.fileConversionPage()->categoryCount(), 4);
        EXPECT_EQ(app.workTree.nodeCount(), 4);
        EXPECT_EQ(window.size(), QSize(693, 293));
        log.clear();
        window.close();
        EXPECT_EQ(log, QStringList({"vexmur_close", "vexmur_free", "dsko_encodeStop", "dsko_free"}));
        log.clear();
    }
    EXPECT_TRUE(log.isEmpty()) << "shut-down runs once";
}

TEST(MainForm, PagesAndControlsCarryTheirNamesAndCaptions) {
    AppFixture app;
    MainForm window(app.context, {});
    ASSERT_TRUE(window.startUp());
    const QStringList mainCaptions = {"システム情報", "ファイル変換", "音楽プレイヤー"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(window.mainTabs()->tabText(i), mainCaptions[i]);
    }
    auto* subTab = window.findChild<QTabWidget*>("SubTab_Select");
    ASSERT_NE(subTab, nullptr);
    const QStringList toolCaptions = {"画像一括変換", "音楽変換", "ファイル圧縮", "ファイル暗号化"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(subTab->tabText(i), toolCaptions[i]);
    }
    for (const char* name :
         {"Frame_CPU", "CPU_ReNew", "Obj_CPU_Type", "Obj_CPU_Res_Input_UD", "Obj_CPU_Res_EDX",
          "FileList_Tree", "WorkList", "ImageType_2", "JPG_Quality_Slider", "StartGrfButton",
          "MusicType_0", "MusicFileName", "StartMusic", "Timer2", "StartCompressButton",
          "CompressType_0", "PassFileName", "PasswordKey_0", "PasswordKey_1", "StartPassButton",
          "MusicDrive", "MusicDir", "MusicFileList", "MusicPlay", "MusicRe", "MusicStop",
          "MusicBack", "MusicNext", "MusicPositionSlider", "MusicNowSec", "MusicAllSec",
          "MusicInfo_Albam", "Timer1"}) {
        EXPECT_NE(window.findChild<QObject*>(name), nullptr) << name;
    }
    auto* password = window.findChild<QLineEdit*>("PasswordKey_0");
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(window.findChild<QPushButton*>("StartMusic")->isEnabled());
}

TEST(MainForm, PageChangesResizeTheWindow) {
    AppFixture app;
    MainForm window(app.context, {});
    ASSERT_TRUE(window.startUp());
    window.selectMainPage(1);
    EXPECT_EQ(window.size(), QSize(693, 374));
    EXPECT_EQ(window.mainTabs()->size(), QSize(693, 373));
    window.selectMainPage(0);
    EXPECT_EQ(window.size(), QSize(693, 293));
    window.selectMainPage(2);
    EXPECT_EQ(window.size(), QSize(693, 374));
    EXPECT_EQ(window.minimumSize(), window.maximumSize()) << "fixed single border";
}

TEST(MainForm, NodeClicksFillTheSelectedFileBoxOfTheShowingToolPage) {
    AppFixture app;
    MainForm window(app.context, {});
    ASSERT_TRUE(window.startUp());
    app.workTree.AddWorkFile(category::kGraphic, "/d/photo.png");
    app.workTree.AddWorkFile(category::kMusic, "/d/take 1.wav");
    auto* page = window.fileConversionPage();
    auto* music = window.musicConversionPage();
    auto* lock = window.encryptionPage();
    auto* start = window.findChild<QPushButton*>("StartMusic");

    page->toolTabs()->setCurrentIndex(kMusicToolPage);
    page->tree()->clickNode(6);
    EXPECT_EQ(music->musicFileName(), "/d/take 1.wav");
    EXPECT_TRUE(start->isEnabled());
    page->tree()->clickNode(5);  // an image still lands in the box
    EXPECT_EQ(music->musicFileName(), "/d/photo.png");
    EXPECT_TRUE(start->isEnabled()) << "a non-.wav path leaves the button as it was";

    page->toolTabs()->setCurrentIndex(kLockToolPage);
    page->tree()->clickNode(5);
    EXPECT_EQ(music->musicFileName(), "");
    EXPECT_FALSE(start->isEnabled());
    EXPECT_EQ(lock->passFileName(), "/d/photo.png");

    page->toolTabs()->setCurrentIndex(kImageToolPage);
    page->tree()->clickNode(6);
    EXPECT_EQ(lock->passFileName(), "/d/photo.png") << "image page leaves both boxes";

    page->toolTabs()->setCurrentIndex(kLockToolPage);
    page->tree()->clickNode(1);
    EXPECT_EQ(lock->passFileName(), "");
}

TEST(MainForm, TheSelectedFileFollowsTheCurrentNodeHoweverItIsChosen) {
    AppFixture app;
    MainForm window(app.context, {});
    ASSERT_TRUE(window.startUp());
    window.show();
    app.workTree.AddWorkFile(category::kOthers, "/d/a.txt");
    app.workTree.AddWorkFile(category::kOthers, "/d/b.txt");
    app.workTree.AddWorkFile(category::kMusic, "/d/c.wav");
    window.selectMainPage(1);
    auto* page = window.fileConversionPage();
    auto* tree = page->tree();
    auto* music = window.musicConversionPage();
    auto* lock = window.encryptionPage();

    // Key order in the view: Graphic, Music, c.wav, Compress, Others, a.txt, b.txt.
    page->toolTabs()->setCurrentIndex(kLockToolPage);
    page->tree()->clickNode(5);
    EXPECT_EQ(lock->passFileName(), "/d/a.txt");
    tree->setFocus();
    QTest::keyClick(tree, Qt::Key_Down);
    EXPECT_EQ(lock->passFileName(), "/d/b.txt") << "the arrow key chose the next node";
    QTest::keyClick(tree, Qt::Key_Up);
    QTest::keyClick(tree, Qt::Key_Up);
    EXPECT_EQ(lock->passFileName(), "") << "a category node empties both boxes";

    page->toolTabs()->setCurrentIndex(kMusicToolPage);
    EXPECT_EQ(music->musicFileName(), "") << "switching pages changes no box";
    QTest::keyClick(tree, Qt::Key_Home);
    QTest::keyClick(tree, Qt::Key_Down);
    QTest::keyClick(tree, Qt::Key_Down);
    EXPECT_EQ(music->musicFileName(), "/d/c.wav");
    EXPECT_TRUE(window.findChild<QPushButton*>("StartMusic")->isEnabled());

    // By code, and by the mouse on the current node and on another one.
    page->toolTabs()->setCurrentIndex(kLockToolPage);
    tree->setCurrentItem(tree->topLevelItem(3)->child(0));
    EXPECT_EQ(lock->passFileName(), "/d/a.txt");
    lock->setPassFileName("");
    const auto centreOf = [&](QTreeWidgetItem* item) {
        return tree->visualItemRect(item).center();
    };
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, centreOf(tree->currentItem()));
    EXPECT_EQ(lock->passFileName(), "/d/a.txt") << "a click on the current node chooses it again";
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                      centreOf(tree->topLevelItem(3)->child(1)));
    EXPECT_EQ(lock->passFileName(), "/d/b.txt");
}

TEST(LibraryBinder, MissingLibraryOrFunctionIsABindErrorNamingBoth) {
    AppFixture app;
    SharedLibrary& missing = app.binder.library("libAbsent.so");
    try {
        missing.resolveSymbol("AbsentFunction");
        FAIL() << "expected a BindError";
    } catch (const BindError& error) {
        EXPECT_EQ(error.file(), "libAbsent.so");
        EXPECT_EQ(error.function(), "AbsentFunction");
        EXPECT_TRUE(error.userMessage().contains("libAbsent.so"));
        EXPECT_TRUE(error.userMessage().contains("AbsentFunction"));
    }
    EXPECT_EQ(&missing, &app.binder.library("libAbsent.so")) << "one library object per file";
}

class UnboundPlayer : public FakePlayer {
public:
    using FakePlayer::FakePlayer;
    void init() override { throw BindError("libVexmur.so", "vexmur_init", "missing"); }
};

TEST(MainForm, AMissingLibraryAtStartUpIsReportedAndEndsStartUp) {
    AppFixture app;
    QStringList log;
    UnboundPlayer player(log);
    MainForm window(app.context, {&player, nullptr});
    EXPECT_FALSE(window.startUp());
    ASSERT_FALSE(app.prompter.asked.isEmpty());
    EXPECT_EQ(app.prompter.asked.last().title, "エラー");
    EXPECT_TRUE(app.prompter.asked.last().text.contains("libVexmur.so"));
    EXPECT_TRUE(app.prompter.asked.last().text.contains("vexmur_init"));
    window.close();
    EXPECT_TRUE(log.isEmpty()) << "nothing started, nothing released";
}

}  // namespace
}  // namespace kelvarro
