/*
 * Tests the start-up step that makes the four output folders under the program folder, and the
 * pure layout functions that size the window. ensureOutputFolders is checked through
 * FakePrompter's record of boxes and through the file system. layoutForMainPage, clientSizeFor and
 * fitToRoom are checked by their returned values alone.
 */
#include "support/app_fixture.h"
#include "window/output_folders.h"
#include "window/page_layout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace kelvarro {
namespace {

using testing::AppFixture;

// Builds an expected box text: the message followed by the folder path in square brackets.
QString announcement(const QString& folder, const QString& name, const char* what) {
    return QString::fromUtf8(what) + "[" + folder + "/" + name + "]";
}

TEST(OutputFolders, FreshFolderAnnouncesAndCreatesAllFourInOrder) {
    AppFixture app;
    ensureOutputFolders(app.programFolder, app.prompter);
    const QString root = app.programFolder.path();
    // Each folder gets one announcement box, in the order Graphic, Music, Compress, Code.
    EXPECT_EQ(app.prompter.texts(),
              QStringList(
                  {announcement(root, "Graphic", "画像関連ファイル用のフォルダを作成します。"),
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
    // All four folders now exist, so a second run shows no box.
    ensureOutputFolders(app.programFolder, app.prompter);
    EXPECT_TRUE(app.prompter.asked.isEmpty()) << "second start must be silent";
}

TEST(OutputFolders, OnlyMissingFoldersAreAnnounced) {
    AppFixture app;
    const QString root = app.programFolder.path();
    QDir().mkpath(root + "/Graphic");
    QDir().mkpath(root + "/Compress");
    ensureOutputFolders(app.programFolder, app.prompter);
    // Graphic and Compress already exist, so only Music and Code are announced, still in their
    // usual order.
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
    // Four announcements plus one error: the Graphic announcement at index 0, its error at 1, then
    // Music, Compress and Code, so one failure does not stop the rest.
    ASSERT_EQ(app.prompter.asked.size(), 5);
    EXPECT_EQ(app.prompter.asked[1].title, "エラー");
    EXPECT_TRUE(app.prompter.asked[1].text.contains(root + "/Graphic"));
    EXPECT_TRUE(QFileInfo(root + "/Graphic").isFile()) << "the file is left as it was";
    EXPECT_TRUE(QFileInfo(root + "/Code").isDir());
}

TEST(PageLayout, WindowFollowsTheSelectedMainPage) {
    EXPECT_EQ(layoutForMainPage(0).windowHeightTwips, 4770);
    // Pages 1 and 2 share one height, page 0 is shorter, and all three pages share one width.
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
    // A room at least as large as the design, or no known room, keeps the design size and a fixed
    // border. Otherwise each side takes the smaller of design and room (634 x 374 for a 634 x 375
    // room), never below 240 x 160, and the window becomes resizable.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.room.width() << "x" << c.room.height());
        const WindowFit fit = fitToRoom(design, c.room);
        EXPECT_EQ(fit.size, c.size);
        EXPECT_EQ(fit.fixed, c.fixed);
        // In every case the minimum size stays within the chosen size.
        EXPECT_LE(fit.minimum.width(), fit.size.width());
        EXPECT_LE(fit.minimum.height(), fit.size.height());
    }
}

}  // namespace
}  // namespace kelvarro
