/*
 * Tests the main window: start-up and shut-down of the player and encoder libraries, the names and
 * captions of its pages and controls, resizing on a page change, and how choosing a work-tree node
 * fills the selected-file boxes of the tool pages. FakePlayer and FakeEncoder write to one shared
 * log, so the call order across both libraries can be compared. MainForm takes an AppFixture's
 * AppContext and the two libraries; startUp must succeed before the pages are examined, and close
 * runs the shut-down. Nodes are numbered from 1 with the four category nodes first, so files added
 * after start-up take 5, 6 and on.
 */
#include "core/library_binder.h"
#include "libs/encoder_library.h"
#include "libs/player_library.h"
#include "support/app_fixture.h"
#include "tools/encryption_page.h"
#include "tools/music_conversion_page.h"
#include "window/file_conversion_page.h"
#include "window/main_form.h"
#include "window/output_folders.h"
#include "window/page_layout.h"
#include "worklist/selected_file_rule.h"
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

class FakePlayer : public PlayerLibrary {
public:
    // Keeps a reference to the caller's log, which must outlive the fake.
    explicit FakePlayer(QStringList& log) : m_log(log) {}
    void init() override { m_log << "vexmur_init"; }
    void setOption(const std::array<int32_t, 4>& option) override {
        m_log << QString("vexmur_setVexmurOption %1 %2 %3 %4")
                     .arg(option[0])
                     .arg(option[1])
                     .arg(option[2])
                     .arg(option[3]);
    }
    void close() override { m_log << "vexmur_close"; }
    void free() override { m_log << "vexmur_free"; }
    // Playback is not exercised here.
    void open(const char*, TrackInfo*) override {}
    void play() override {}
    void pause() override {}
    void restart() override {}
    void seek(int32_t) override {}
    // One assignment reports both position 0 and state 0.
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
    int32_t encodeOpen(const char*, const char*, EncodeInfo*, const WmaOptions*) override {
        return 0;
    }
    int32_t encodeStart() override { return 0; }
    // One assignment reports both 0 bytes and state 0.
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
        EXPECT_EQ(log,
                  QStringList({"vexmur_init", "dsko_init", "vexmur_setVexmurOption 128 30 5 0"}));
        EXPECT_EQ(window.windowTitle(), "Kelvarro Ver 0.70");
        EXPECT_EQ(window.mainTabs()->currentIndex(), 0);
        EXPECT_EQ(window.fileConversionPage()->categoryCount(), 4);
        EXPECT_EQ(app.workTree.nodeCount(), 4);
        // Page 0 shows at start, so the window takes its width of 693 and its tab height of 293.
        EXPECT_EQ(window.size(), QSize(693, 293));
        log.clear();
        window.close();
        EXPECT_EQ(log,
                  QStringList({"vexmur_close", "vexmur_free", "dsko_encodeStop", "dsko_free"}));
        log.clear();
    }
    // The destructor, running after close, calls no library again.
    EXPECT_TRUE(log.isEmpty()) << "shut-down runs once";
}

TEST(MainForm, PagesAndControlsCarryTheirNamesAndCaptions) {
    AppFixture app;
    // An empty library list: start-up still succeeds with no library to call.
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
    for (const char* name : {"Frame_CPU",
                             "CPU_ReNew",
                             "Obj_CPU_Type",
                             "Obj_CPU_Res_Input_UD",
                             "Obj_CPU_Res_EDX",
                             "FileList_Tree",
                             "WorkList",
                             "ImageType_2",
                             "JPG_Quality_Slider",
                             "StartGrfButton",
                             "MusicType_0",
                             "MusicFileName",
                             "StartMusic",
                             "Timer2",
                             "StartCompressButton",
                             "CompressType_0",
                             "PassFileName",
                             "PasswordKey_0",
                             "PasswordKey_1",
                             "StartPassButton",
                             "MusicDrive",
                             "MusicDir",
                             "MusicFileList",
                             "MusicPlay",
                             "MusicRe",
                             "MusicStop",
                             "MusicBack",
                             "MusicNext",
                             "MusicPositionSlider",
                             "MusicNowSec",
                             "MusicAllSec",
                             "MusicInfo_Albam",
                             "Timer1"}) {
        // Each control is looked up by object name anywhere under the window.
        EXPECT_NE(window.findChild<QObject*>(name), nullptr) << name;
    }
    auto* password = window.findChild<QLineEdit*>("PasswordKey_0");
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    // The music start button stays disabled until a .wav file is chosen.
    EXPECT_FALSE(window.findChild<QPushButton*>("StartMusic")->isEnabled());
}

TEST(MainForm, PageChangesResizeTheWindow) {
    AppFixture app;
    MainForm window(app.context, {});
    ASSERT_TRUE(window.startUp());
    window.selectMainPage(1);
    EXPECT_EQ(window.size(), QSize(693, 374));
    // Page 1 gives the 693 x 374 client size, while the tabs keep their layout height of 373.
    EXPECT_EQ(window.mainTabs()->size(), QSize(693, 373));
    window.selectMainPage(0);
    EXPECT_EQ(window.size(), QSize(693, 293));
    window.selectMainPage(2);
    EXPECT_EQ(window.size(), QSize(693, 374));
    // Equal minimum and maximum sizes keep the user from resizing the window.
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
    // Node 6 is the .wav file added second; node 5 is the image added first.
    page->tree()->clickNode(6);
    EXPECT_EQ(music->musicFileName(), "/d/take 1.wav");
    EXPECT_TRUE(start->isEnabled());
    page->tree()->clickNode(5);  // an image still lands in the box
    EXPECT_EQ(music->musicFileName(), "/d/photo.png");
    // Only a .wav path enables the button; any other path changes the box but not the button.
    EXPECT_TRUE(start->isEnabled()) << "a non-.wav path leaves the button as it was";

    page->toolTabs()->setCurrentIndex(kLockToolPage);
    page->tree()->clickNode(5);
    // On the encryption page the music box is emptied, which disables its start button, and the
    // path goes to the password box.
    EXPECT_EQ(music->musicFileName(), "");
    EXPECT_FALSE(start->isEnabled());
    EXPECT_EQ(lock->passFileName(), "/d/photo.png");

    page->toolTabs()->setCurrentIndex(kImageToolPage);
    page->tree()->clickNode(6);
    // The image page leaves both boxes unchanged, so the earlier path stays.
    EXPECT_EQ(lock->passFileName(), "/d/photo.png") << "image page leaves both boxes";

    page->toolTabs()->setCurrentIndex(kLockToolPage);
    page->tree()->clickNode(1);
    // Node 1 is a category node, so the password box is emptied.
    EXPECT_EQ(lock->passFileName(), "");
}

TEST(MainForm, TheSelectedFileFollowsTheCurrentNodeHoweverItIsChosen) {
    AppFixture app;
    MainForm window(app.context, {});
    ASSERT_TRUE(window.startUp());
    // The window is shown so the tree can take focus and key events and can give item rectangles
    // for mouse clicks.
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
    // The two steps up pass a.txt and land on the Others category node.
    EXPECT_EQ(lock->passFileName(), "") << "a category node empties both boxes";

    page->toolTabs()->setCurrentIndex(kMusicToolPage);
    // The category node had already emptied the music box; changing the tool page alone fills no
    // box.
    EXPECT_EQ(music->musicFileName(), "") << "switching pages changes no box";
    QTest::keyClick(tree, Qt::Key_Home);
    QTest::keyClick(tree, Qt::Key_Down);
    QTest::keyClick(tree, Qt::Key_Down);
    // Home goes to Graphic, then Down moves through Music to its child c.wav.
    EXPECT_EQ(music->musicFileName(), "/d/c.wav");
    EXPECT_TRUE(window.findChild<QPushButton*>("StartMusic")->isEnabled());

    // By code, and by the mouse on the current node and on another one.
    page->toolTabs()->setCurrentIndex(kLockToolPage);
    // Others is top-level item 3, and a.txt is its first child.
    tree->setCurrentItem(tree->topLevelItem(3)->child(0));
    EXPECT_EQ(lock->passFileName(), "/d/a.txt");
    // With the box emptied by hand, the next click shows whether a click on the node that is
    // already current fills it again, even though the current node does not change.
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

class UnboundPlayer : public FakePlayer {
public:
    using FakePlayer::FakePlayer;
    // Throws as a library with an unbound symbol would at start-up.
    void init() override { throw BindError("libVexmur.so", "vexmur_init", "missing"); }
};

TEST(MainForm, AMissingLibraryAtStartUpIsReportedAndEndsStartUp) {
    AppFixture app;
    QStringList log;
    UnboundPlayer player(log);
    // No encoder is given; start-up ends at the player's failure.
    MainForm window(app.context, {&player, nullptr});
    EXPECT_FALSE(window.startUp());
    ASSERT_FALSE(app.prompter.asked.isEmpty());
    EXPECT_EQ(app.prompter.asked.last().title, "エラー");
    EXPECT_TRUE(app.prompter.asked.last().text.contains("libVexmur.so"));
    EXPECT_TRUE(app.prompter.asked.last().text.contains("vexmur_init"));
    window.close();
    // Because init threw, neither setOption nor close nor free was called.
    EXPECT_TRUE(log.isEmpty()) << "nothing started, nothing released";
}

}  // namespace
}  // namespace kelvarro
