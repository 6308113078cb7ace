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
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <functional>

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

// Every UnZip call returns 1 without writing to its arguments.
class NoUnzip final : public UnzipLibrary {
public:
    int32_t UnZip(void*, const char*, char*, uint32_t) override { return 1; }
};

// Builds the main window with NoImages and NoUnzip, starts it, shows it and makes it active so key
// clicks reach it; song and notes are empty files in the fixture's folder, and prompts raised at
// start-up are cleared so tests see only their own.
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
    // Creates an empty file of that name; the file is closed when it goes out of scope.
    QString touch(const QString& name) {
        const QString path = app.dir.path() + "/" + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return path;
    }
    // Nodes 1 to 4 are the category nodes, so files start at node 5; each line is key then text,
    // e.g. "Music4 " followed by the song's path.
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
    // Each queued list answers one file dialog; the next Ctrl+O, with the queue empty, acts as a
    // cancelled dialog.
    f.app.prompter.chosenPaths.push_back({f.song, f.notes});
    QTest::keyClick(f.window.get(), Qt::Key_O, Qt::ControlModifier);
    ASSERT_EQ(f.app.prompter.pathRequests.size(), 1);
    EXPECT_EQ(f.app.prompter.pathRequests[0].kind, PathKind::ExistingFiles);
    // The .wav goes under Music and the .txt under Others; key numbers run on across categories, 4
    // then 5.
    EXPECT_EQ(f.listed(), QStringList({"Music4 " + f.song, "Others5 " + f.notes}));
    EXPECT_EQ(f.window->mainTabs()->currentIndex(), 1) << "as after a drop";
    EXPECT_EQ(f.window->encryptionPage()->passFileName(), "/old/choice.txt")
        << "an addition takes nothing away, so the choice stays";

    // A cancelled dialog changes nothing.
    QTest::keyClick(f.window.get(), Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(f.app.prompter.pathRequests.size(), 2);
    EXPECT_EQ(f.listed().size(), 2);

    // A folder is one item, as when it is dropped; it joins the files.
    f.app.prompter.chosenPaths.push_back({f.app.dir.path()});
    // Ctrl+Shift+O asks for a folder rather than files.
    QTest::keyClick(f.window.get(), Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(f.app.prompter.pathRequests.last().kind, PathKind::Folder);
    EXPECT_EQ(f.listed(), QStringList({"Music4 " + f.song, "Others5 " + f.notes,
                                       "Others6 " + f.app.dir.path()}));

    // Files already listed are not listed twice; a drop still replaces all.
    f.app.prompter.chosenPaths.push_back({f.notes, f.song});
    QTest::keyClick(f.window.get(), Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(f.listed(), QStringList({"Music4 " + f.song, "Others5 " + f.notes,
                                       "Others6 " + f.app.dir.path()}));
    // A drop replaces the whole list, so the numbering starts again at 4.
    f.window->OnDragDrop({f.notes});
    EXPECT_EQ(f.listed(), QStringList({"Others4 " + f.notes}));
}

TEST(FileAdding, PastingFileUrlsInTheWorkTreeAddsTheFilesThatExist) {
    WindowFixture f;
    f.window->selectMainPage(1);
    auto* tree = f.window->fileConversionPage()->tree();
    tree->setFocus();
    auto* mime = new QMimeData;
    // Of four URLs only the two existing local files are added, in clipboard order; the missing
    // file and the web URL are skipped.
    mime->setUrls({QUrl::fromLocalFile(f.notes),
                   QUrl::fromLocalFile(f.app.dir.path() + "/gone.txt"),
                   QUrl("https://example.invalid/a.wav"), QUrl::fromLocalFile(f.song)});
    QGuiApplication::clipboard()->setMimeData(mime);
    QTest::keyClick(tree, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(f.listed(), QStringList({"Others4 " + f.notes, "Music5 " + f.song}));

    // File URLs copied as text, one a line. (A paste adds: each shape is
    // pasted into an emptied tree.)
    f.window->OnDragDrop({});
    QGuiApplication::clipboard()->setText(QUrl::fromLocalFile(f.song).toString() + "\n");
    QTest::keyClick(tree, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(f.listed(), QStringList({"Music4 " + f.song}));

    // Plain absolute paths, one a line, as "copy path" and terminals give them.
    QGuiApplication::clipboard()->setText("  " + f.notes + "\r\n" + f.song + "\n");
    QTest::keyClick(tree, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(f.listed(), QStringList({"Music4 " + f.song, "Others5 " + f.notes}))
        << "joined the tree, the song not listed twice";
    // The list is set back to the song alone so the next checks start from a known list.
    f.window->OnDragDrop({});
    QGuiApplication::clipboard()->setText(QUrl::fromLocalFile(f.song).toString() + "\n");
    QTest::keyClick(tree, Qt::Key_V, Qt::ControlModifier);

    // Text without files changes nothing; a text box pastes its own text.
    QGuiApplication::clipboard()->setText("just words");
    QTest::keyClick(tree, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(f.listed(), QStringList({"Music4 " + f.song}));
    // Tool tab 3 shows the password field; with it focused, Ctrl+V goes into the text and the list
    // keeps only the song.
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
    // With ActionsContextMenu the tree's own action list is the menu, so its order is the menu's
    // order: add files, add folder, paste, remove, clear.
    EXPECT_EQ(tree->contextMenuPolicy(), Qt::ActionsContextMenu);
    FileAdding* adding = f.window->fileAdding();
    EXPECT_EQ(tree->actions(),
              QList<QAction*>({adding->addFilesAction(), adding->addFolderAction(),
                               adding->pasteAction(), tree->removeAction(), tree->clearAction()}));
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
    // Runs once the popup's event loop is spinning: it takes the open menu's actions and closes it
    // so keyClick can return; if no menu opened, offered stays empty and the comparison fails.
    QTimer::singleShot(0, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            offered = menu->actions();
            menu->close();
        }
    });
    QTest::keyClick(tree, Qt::Key_F10, Qt::ShiftModifier);
    FileAdding* adding = f.window->fileAdding();
    EXPECT_EQ(offered,
              QList<QAction*>({adding->addFilesAction(), adding->addFolderAction(),
                               adding->pasteAction(), tree->removeAction(), tree->clearAction()}));
}

// Finds a file's item by its path in kPathRole under any category node; on a miss it records a
// failure and returns a static item outside any tree, so callers can still call setSelected.
QTreeWidgetItem* itemOf(WorkTreeView& tree, const QString& path) {
    for (int category = 0; category < tree.topLevelItemCount(); ++category) {
        QTreeWidgetItem* node = tree.topLevelItem(category);
        for (int i = 0; i < node->childCount(); ++i) {
            if (node->child(i)->data(0, kPathRole).toString() == path) {
                return node->child(i);
            }
        }
    }
    ADD_FAILURE() << "not listed: " << path.toStdString();
    static QTreeWidgetItem stray;
    return &stray;
}

TEST(WorkTree, DeleteRemovesTheSelectedFilesAndCtrlDeleteEmptiesTheList) {
    WindowFixture f;
    const QString third = f.touch("third.txt");
    f.app.prompter.chosenPaths.push_back({f.song, f.notes, third});
    QTest::keyClick(f.window.get(), Qt::Key_O, Qt::ControlModifier);
    auto* tree = f.window->fileConversionPage()->tree();
    // Adding by dialog leaves the focus on the tree, so the Delete keys below go to it.
    ASSERT_TRUE(tree->hasFocus());
    // Each page holds one of the files, to see which choices survive the deletion.
    f.window->musicConversionPage()->setMusicFileName(f.song);
    f.window->encryptionPage()->setPassFileName(third);

    // Two files and a category node selected: the files go, the node stays.
    tree->clearSelection();
    itemOf(*tree, f.song)->setSelected(true);
    itemOf(*tree, f.notes)->setSelected(true);
    tree->topLevelItem(0)->setSelected(true);
    QTest::keyClick(tree, Qt::Key_Delete);
    EXPECT_EQ(f.listed(), QStringList({"Others6 " + third}));
    EXPECT_EQ(f.app.workTree.nodeCount(), 5);
    EXPECT_EQ(f.window->musicConversionPage()->musicFileName(), "") << "its file is gone";
    EXPECT_EQ(f.window->encryptionPage()->passFileName(), third) << "its file is still listed";
    // Collecting over all three categories shows the deleted files are gone from what the tools
    // read as well.
    f.app.jobList.CollectWorkList({category::kGraphic, category::kMusic, category::kOthers});
    EXPECT_EQ(f.app.jobList.entries(), QStringList({third})) << "what the tools take";

    // Category nodes alone: Delete does nothing.
    tree->clearSelection();
    tree->topLevelItem(3)->setSelected(true);
    QTest::keyClick(tree, Qt::Key_Delete);
    EXPECT_EQ(f.listed(), QStringList({"Others6 " + third}));

    // Ctrl+Delete empties the list, from the keyboard or the menu.
    QTest::keyClick(tree, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(f.listed(), QStringList());
    EXPECT_EQ(f.app.workTree.nodeCount(), 4) << "the categories stay";
    f.app.prompter.chosenPaths.push_back({f.notes});
    QTest::keyClick(f.window.get(), Qt::Key_O, Qt::ControlModifier);
    // The menu's clear action does the same after a file has been added back.
    tree->clearAction()->trigger();
    EXPECT_EQ(f.listed(), QStringList());

    // In a text box, Delete and Ctrl+Delete edit the text, not the list.
    f.app.prompter.chosenPaths.push_back({f.notes});
    QTest::keyClick(f.window.get(), Qt::Key_O, Qt::ControlModifier);
    f.window->fileConversionPage()->toolTabs()->setCurrentIndex(3);
    auto* password = f.window->findChild<QLineEdit*>("PasswordKey_0");
    password->setFocus();
    password->setText("abc def");
    password->setCursorPosition(0);
    // The cursor is at 0, so Delete removes the "a"; Ctrl+Delete then removes a word forward, and
    // the list keeps notes throughout.
    QTest::keyClick(password, Qt::Key_Delete);
    EXPECT_EQ(password->text(), "bc def");
    QTest::keyClick(password, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_FALSE(password->text().startsWith("bc")) << "a word went";
    EXPECT_EQ(f.listed(), QStringList({"Others4 " + f.notes}));
}

// The hint is painted into the empty area of the tree: the lower part of an
// empty tree has text in it, that of a tree with a file is blank.
TEST(WorkTree, AnEmptyTreeShowsHowToFillIt) {
    AppFixture app;
    app.workTree.ResetWorkTree();
    WorkTreeView tree(app.workTree);
    tree.resize(320, 400);
    tree.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));
    EXPECT_EQ(WorkTreeView::emptyHint(), "ここにファイルをドロップ、または Ctrl+O");
    // Grabs the viewport and compares the lower half, bar its last row, with the colour near the
    // bottom-right corner, where no text is expected; any other pixel counts as ink.
    auto lowerHalfHasInk = [&tree] {
        const QImage image = tree.viewport()->grab().toImage();
        const QRgb background = image.pixel(image.width() - 2, image.height() - 2);
        for (int y = image.height() / 2; y < image.height() - 1; ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixel(x, y) != background) {
                    return true;
                }
            }
        }
        return false;
    };
    EXPECT_TRUE(lowerHalfHasInk()) << "the hint under the categories";
    app.workTree.AddWorkFile(category::kOthers, "/d/a.txt");
    EXPECT_FALSE(lowerHalfHasInk());
    tree.clearAction()->trigger();
    EXPECT_TRUE(lowerHalfHasInk());
}

// The job list: a caption that names it and takes the focus to it (Alt+L),
// and it never shows what an earlier work list held.
TEST(JobList, IsCaptionedAndEmptiedWhenTheFilesChange) {
    WindowFixture f;
    FileConversionPage* page = f.window->fileConversionPage();
    QListWidget* list = page->workList();
    EXPECT_EQ(page->workListCaption()->buddy(), list);
    EXPECT_EQ(page->workListCaption()->text(), "処理リスト(&L):");
    EXPECT_EQ(list->accessibleName(), "処理リスト");

    f.window->OnDragDrop({f.song, f.notes});
    // Reads each row's path from kPathRole.
    auto shown = [list] {
        QStringList texts;
        for (int i = 0; i < list->count(); ++i) {
            texts << list->item(i)->data(kPathRole).toString();
        }
        return texts;
    };
    // Fills the job list and checks, before each change, that it shows exactly the collected
    // entries and is not empty.
    auto collect = [&] {
        f.app.jobList.CollectWorkList({category::kMusic, category::kOthers});
        ASSERT_EQ(shown(), f.app.jobList.entries());
        ASSERT_FALSE(shown().isEmpty());
    };
    const QString third = f.touch("third.txt");
    struct Change {
        const char* what;
        std::function<void()> make;
    };
    const Change changes[] = {
        {"a drop",
         [&] {
             f.window->OnDragDrop({f.song, f.notes});
         }},
        {"an addition",
         [&] {
             f.app.prompter.chosenPaths.push_back({third});
             page->tree()->setFocus();
             QTest::keyClick(f.window.get(), Qt::Key_O, Qt::ControlModifier);
         }},
        {"a removal",
         [&] {
             page->tree()->clearSelection();
             itemOf(*page->tree(), third)->setSelected(true);
             page->tree()->removeAction()->trigger();
         }},
        {"clearing", [&] { page->tree()->clearAction()->trigger(); }},
    };
    // Each change must empty a filled job list; when the previous change left no files, the tree
    // is filled again first.
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        if (!f.app.workTree.hasFiles()) {
            f.window->OnDragDrop({f.song, f.notes});
        }
        collect();
        change.make();
        EXPECT_EQ(shown(), QStringList());
    }
    f.window->show();
    f.window->selectMainPage(1);
    // Alt+L, the caption's mnemonic, moves the focus to its buddy list.
    QTest::keyClick(f.window.get(), Qt::Key_L, Qt::AltModifier);
    EXPECT_TRUE(list->hasFocus());
}

TEST(Accessibility, EveryControlThatTakesTheFocusHasAName) {
    WindowFixture f;
    int checked = 0;
    for (QWidget* widget : f.window->findChildren<QWidget*>()) {
        // Only widgets that Tab stops at are checked; a widget with a focus proxy passes its focus
        // on and is skipped.
        if (!(widget->focusPolicy() & Qt::TabFocus) || widget->focusProxy() != nullptr) {
            continue;
        }
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        ASSERT_NE(accessible, nullptr);
        EXPECT_FALSE(accessible->text(QAccessible::Name).trimmed().isEmpty())
            << widget->metaObject()->className() << " " << widget->objectName().toStdString();
        ++checked;
    }
    // More than 30 checked guards against a loop that found nothing to check.
    EXPECT_GT(checked, 30);
    EXPECT_EQ(f.window->findChild<QWidget*>("MusicBack")->accessibleName(), "前の曲");
    EXPECT_EQ(f.window->findChild<QWidget*>("PasswordKey_1")->accessibleName(),
              "開錠パスワード（確認）");
}

TEST(Accessibility, TabGoesThroughTheImageOptionsRowByRow) {
    WindowFixture f;
    QStringList chain;
    QWidget* widget = f.window->findChild<QWidget*>("ImageType_0");
    // Follows the focus chain from ImageType_0, skipping widgets Tab never stops at, and records
    // the first 16 stops: each type's radio button is followed by its own options, then come the
    // output folder row and the start button.
    for (int i = 0; i < 16; ++i, widget = widget->nextInFocusChain()) {
        while (!(widget->focusPolicy() & Qt::TabFocus)) {
            widget = widget->nextInFocusChain();
        }
        chain << widget->objectName();
    }
    EXPECT_EQ(chain, QStringList({"ImageType_0", "BMP_RLE_Check", "ImageType_1", "JPG_Progression",
                                  "JPG_Quality_Slider", "ImageType_2", "PNG_Interlacing",
                                  "ImageType_3", "WEBP_Lossless", "WEBP_Quality_Slider",
                                  "ImageType_4", "AVIF_Quality_Slider", "GraphicOutputFolder",
                                  "GraphicOutputChoose", "GraphicOutputReset", "StartGrfButton"}));
}

// The password rows sit between the archive kind and the output folder.
TEST(Accessibility, TabGoesThroughTheCompressPageRowByRow) {
    WindowFixture f;
    QStringList chain;
    QWidget* widget = f.window->findChild<QWidget*>("CompressType_0");
    // Seven stops from CompressType_0, gathered the same way.
    for (int i = 0; i < 7; ++i, widget = widget->nextInFocusChain()) {
        while (!(widget->focusPolicy() & Qt::TabFocus)) {
            widget = widget->nextInFocusChain();
        }
        chain << widget->objectName();
    }
    EXPECT_EQ(chain, QStringList({"CompressType_0", "CompressPassword_0", "CompressPassword_1",
                                  "CompressOutputFolder", "CompressOutputChoose",
                                  "CompressOutputReset", "StartCompressButton"}));
    EXPECT_EQ(f.window->findChild<QWidget*>("CompressPassword_1")->accessibleName(),
              "圧縮パスワード（確認）");
}

}  // namespace
}  // namespace kelvarro
