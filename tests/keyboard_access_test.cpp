// The window without a mouse: adding files by dialog and paste, the names
// assistive technology reads, the tab order, and Enter in the player's list.
#include "libs/image_library.h"
#include "libs/zip_libraries.h"
#include "support/app_fixture.h"
#include "tools/encryption_page.h"
#include "tools/music_conversion_page.h"
#include "window/file_adding.h"
#include "window/file_conversion_page.h"
#include "window/main_form.h"
#include "worklist/work_tree_view.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

namespace kelvarro {
namespace {

using testing::AppFixture;

// Nothing is an image; archives are declined in the tests.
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

class NoUnzip final : public UnzipLibrary {
public:
    int32_t UnZip(void*, const char*, char*, uint32_t) override { return 1; }
};

struct WindowFixture {
    AppFixture app;
    NoImages images;
    NoUnzip unzip;
    std::unique_ptr<MainForm> window;
    QString song;
    QString notes;

    WindowFixture() {
        WindowLibraries libraries;
        libraries.image = &images;
        libraries.unzip = &unzip;
        window = std::make_unique<MainForm>(app.context, libraries);
        EXPECT_TRUE(window->startUp());
        window->show();
        QApplication::setActiveWindow(window.get());
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        song = touch("take 1.wav");
        notes = touch("notes.txt");
        app.prompter.asked.clear();
    }
    QString touch(const QString& name) {
        const QString path = app.dir.path() + "/" + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return path;
    }
    QStringList listed() const {
        QStringList texts;
        for (int i = 5; i <= app.workTree.nodeCount(); ++i) {
            texts << app.workTree.node(i).key + " " + app.workTree.node(i).text;
        }
        return texts;
    }
};

TEST(FileAdding, CtrlOFeedsTheChosenFilesToTheDropIntake) {
    WindowFixture f;
    f.window->encryptionPage()->setPassFileName("/old/choice.txt");
    f.app.prompter.chosenPaths.push_back({f.song, f.notes});
    QTest::keyClick(f.window.get(), Qt::Key_O, Qt::ControlModifier);
    ASSERT_EQ(f.app.prompter.pathRequests.size(), 1);
    EXPECT_EQ(f.app.prompter.pathRequests[0].kind, PathKind::ExistingFiles);
    EXPECT_EQ(f.listed(), QStringList({"Music4 " + f.song, "Others5 " + f.notes}));
    EXPECT_EQ(f.window->mainTabs()->currentIndex(), 1) << "as after a drop";
    EXPECT_EQ(f.window->encryptionPage()->passFileName(), "");

    // A cancelled dialog changes nothing.
    QTest::keyClick(f.window.get(), Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(f.app.prompter.pathRequests.size(), 2);
    EXPECT_EQ(f.listed().size(), 2);

    // A folder is one item, as when it is dropped.
    f.app.prompter.chosenPaths.push_back({f.app.dir.path()});
    QTest::keyClick(f.window.get(), Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(f.app.prompter.pathRequests.last().kind, PathKind::Folder);
    EXPECT_EQ(f.listed(), QStringList({"Others4 " + f.app.dir.path()}));
}

TEST(FileAdding, PastingFileUrlsInTheWorkTreeAddsTheFilesThatExist) {
    WindowFixture f;
    f.window->selectMainPage(1);
    auto* tree = f.window->fileConversionPage()->tree();
    tree->setFocus();
    auto* mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile(f.notes),
                   QUrl::fromLocalFile(f.app.dir.path() + "/gone.txt"),
                   QUrl("https://example.invalid/a.wav"), QUrl::fromLocalFile(f.song)});
    QGuiApplication::clipboard()->setMimeData(mime);
    QTest::keyClick(tree, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(f.listed(), QStringList({"Others4 " + f.notes, "Music5 " + f.song}));

    // File URLs copied as text, one a line.
    QGuiApplication::clipboard()->setText(QUrl::fromLocalFile(f.song).toString() + "\n");
    QTest::keyClick(tree, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(f.listed(), QStringList({"Music4 " + f.song}));

    // Plain absolute paths, one a line, as "copy path" and terminals give them.
    QGuiApplication::clipboard()->setText("  " + f.notes + "\r\n" + f.song + "\n");
    QTest::keyClick(tree, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(f.listed(), QStringList({"Others4 " + f.notes, "Music5 " + f.song}));
    QGuiApplication::clipboard()->setText(QUrl::fromLocalFile(f.song).toString() + "\n");
    QTest::keyClick(tree, Qt::Key_V, Qt::ControlModifier);

    // Text without files changes nothing; a text box pastes its own text.
    QGuiApplication::clipboard()->setText("just words");
    QTest::keyClick(tree, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(f.listed(), QStringList({"Music4 " + f.song}));
    auto* password = f.window->findChild<QLineEdit*>("PasswordKey_0");
    f.window->fileConversionPage()->toolTabs()->setCurrentIndex(3);
    password->setFocus();
    QTest::keyClick(password, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(password->text(), "just words");
    EXPECT_EQ(f.listed(), QStringList({"Music4 " + f.song}));
}

TEST(FileAdding, TheWorkTreeContextMenuOffersAllThreeWays) {
    WindowFixture f;
    auto* tree = f.window->fileConversionPage()->tree();
    EXPECT_EQ(tree->contextMenuPolicy(), Qt::ActionsContextMenu);
    FileAdding* adding = f.window->fileAdding();
    EXPECT_EQ(tree->actions(), QList<QAction*>({adding->addFilesAction(), adding->addFolderAction(),
                                                adding->pasteAction()}));
    f.app.prompter.chosenPaths.push_back({f.notes});
    adding->addFilesAction()->trigger();
    EXPECT_EQ(f.listed(), QStringList({"Others4 " + f.notes}));
}

TEST(FileAdding, ShiftF10OpensTheWorkTreeMenuAsTheMenuKeyDoes) {
    WindowFixture f;
    f.window->show();
    f.window->selectMainPage(1);
    auto* tree = f.window->fileConversionPage()->tree();
    tree->setFocus();
    QList<QAction*> offered;
    QTimer::singleShot(0, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            offered = menu->actions();
            menu->close();
        }
    });
    QTest::keyClick(tree, Qt::Key_F10, Qt::ShiftModifier);
    FileAdding* adding = f.window->fileAdding();
    EXPECT_EQ(offered, QList<QAction*>({adding->addFilesAction(), adding->addFolderAction(),
                                        adding->pasteAction()}));
}

TEST(Accessibility, EveryControlThatTakesTheFocusHasAName) {
    WindowFixture f;
    int checked = 0;
    for (QWidget* widget : f.window->findChildren<QWidget*>()) {
        if (!(widget->focusPolicy() & Qt::TabFocus) || widget->focusProxy() != nullptr) {
            continue;
        }
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        ASSERT_NE(accessible, nullptr);
        EXPECT_FALSE(accessible->text(QAccessible::Name).trimmed().isEmpty())
            << widget->metaObject()->className() << " " << widget->objectName().toStdString();
        ++checked;
    }
    EXPECT_GT(checked, 30);
    EXPECT_EQ(f.window->findChild<QWidget*>("MusicBack")->accessibleName(), "前の曲");
    EXPECT_EQ(f.window->findChild<QWidget*>("PasswordKey_1")->accessibleName(),
              "開錠パスワード（確認）");
}

TEST(Accessibility, TabGoesThroughTheImageOptionsRowByRow) {
    WindowFixture f;
    QStringList chain;
    QWidget* widget = f.window->findChild<QWidget*>("ImageType_0");
    for (int i = 0; i < 8; ++i, widget = widget->nextInFocusChain()) {
        while (!(widget->focusPolicy() & Qt::TabFocus)) {
            widget = widget->nextInFocusChain();
        }
        chain << widget->objectName();
    }
    EXPECT_EQ(chain, QStringList({"ImageType_0", "BMP_RLE_Check", "ImageType_1", "JPG_Progression",
                                  "JPG_Quality_Slider", "ImageType_2", "PNG_Interlacing",
                                  "StartGrfButton"}));
}

}  // namespace
}  // namespace kelvarro
