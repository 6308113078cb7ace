/*
 * Tests the path helpers, the work tree of category and file nodes, the job list collected from
 * it, the shown form of a path, and the rule that maps a node click to the selected-file boxes.
 * WorkTree keeps a flat list of nodes numbered from 1: the four category nodes first, then file
 * nodes in the order they were added. JobList reads that tree to build its list of paths for the
 * chosen categories.
 */
#include "core/display_name.h"
#include "core/path_functions.h"
#include "core/work_tree.h"
#include "worklist/selected_file_rule.h"

#include <gtest/gtest.h>

namespace kelvarro {
namespace {

struct PathCase {
    const char* path;
    const char* baseName;
    const char* extension;
};

// The extension starts at the last dot of the final component and includes it; a dot in a folder
// name does not count. In every case here, base name plus extension gives back the final
// component, as "b.tar" plus ".gz" does.
TEST(PathFunctions, SplitTheFinalComponentAtItsLastDot) {
    const PathCase cases[] = {
        {"/a/b.zip", "b", ".zip"},
        {"/a/b.tar.gz", "b.tar", ".gz"},
        {"/a/B.MP3", "B", ".MP3"},
        {"/a/b", "b", ""},
        {"/a/b.", "b", "."},
        {"/a/.cfg", "", ".cfg"},
        {"/x.y/b", "b", ""},
        {"/a/", "", ""},
        {"/写真/夏.休み.png", "夏.休み", ".png"},
    };
    for (const auto& c : cases) {
        const QString path = QString::fromUtf8(c.path);
        SCOPED_TRACE(c.path);
        EXPECT_EQ(GetFileBaseName(path), QString::fromUtf8(c.baseName));
        EXPECT_EQ(GetFileExtension(path), QString::fromUtf8(c.extension));
        EXPECT_EQ(GetFileBaseName(path) + GetFileExtension(path),
                  path.mid(path.lastIndexOf('/') + 1));
    }
}

class WorkTreeTest : public ::testing::Test {
protected:
    // Each test starts from the four category nodes alone.
    void SetUp() override { tree.ResetWorkTree(); }
    WorkTree tree;
    // Built on tree, so it reads the nodes this fixture adds.
    JobList jobs{tree};
};

TEST_F(WorkTreeTest, ResetLeavesTheFourCategoryNodes) {
    tree.AddWorkFile(category::kOthers, QStringLiteral("/old.txt"));
    tree.ResetWorkTree();
    ASSERT_EQ(tree.nodeCount(), 4);
    const QString keys[] = {"Graphic", "Music", "Compress", "Others"};
    const QString captions[] = {"画像ファイル", "音楽ファイル", "圧縮ファイル", "その他のファイル"};
    for (int i = 0; i < 4; ++i) {
        // Node indexes start at 1, and parent index 0 marks a top-level node.
        EXPECT_EQ(tree.node(i + 1).key, keys[i]);
        EXPECT_EQ(tree.node(i + 1).text, captions[i]);
        EXPECT_EQ(tree.node(i + 1).parentIndex, 0);
    }
}

TEST_F(WorkTreeTest, FileNodesTakeKeysFromTheNodeCountBeforeThem) {
    tree.AddWorkFile(category::kGraphic, QStringLiteral("/p/photo"));
    tree.AddWorkFile(category::kMusic, QStringLiteral("/p/Song.mp3"));
    tree.AddWorkFile(category::kOthers, QStringLiteral("/p/notes.txt"));
    ASSERT_EQ(tree.nodeCount(), 7);
    // The first file is added when four nodes exist, so its key is its category key plus 4; the
    // next two files get 5 and 6.
    EXPECT_EQ(tree.node(5).key, "Graphic4");
    EXPECT_EQ(tree.node(6).key, "Music5");
    EXPECT_EQ(tree.node(7).key, "Others6");
    EXPECT_EQ(tree.node(6).text, "/p/Song.mp3");
    // File nodes follow in the order they were added, not grouped by category, and each points at
    // its category's index.
    EXPECT_EQ(tree.node(5).parentIndex, 1);
    EXPECT_EQ(tree.node(7).parentIndex, 4);
}

TEST_F(WorkTreeTest, CollectFollowsDropOrderAndSkipsOtherCategories) {
    tree.AddWorkFile(category::kOthers, QStringLiteral("/d/a.txt"));
    tree.AddWorkFile(category::kCompress, QStringLiteral("/d/b.zip"));
    tree.AddWorkFile(category::kGraphic, QStringLiteral("/d/c.png"));
    tree.AddWorkFile(category::kMusic, QStringLiteral("/d/d.wav"));

    jobs.CollectWorkList({category::kGraphic, category::kMusic, category::kOthers});
    // Entries follow the order in which the files were added, not the order of the asked
    // categories, and b.zip is left out.
    EXPECT_EQ(jobs.entries(), QStringList({"/d/a.txt", "/d/c.png", "/d/d.wav"}));

    jobs.CollectWorkList({category::kCompress});
    // Each collect replaces the previous list rather than adding to it.
    EXPECT_EQ(jobs.entries(), QStringList({"/d/b.zip"}));
}

TEST_F(WorkTreeTest, CollectNeverListsCategoryNodesAndEmptiesTheListWhenNothingMatches) {
    jobs.CollectWorkList({category::kGraphic});
    tree.AddWorkFile(category::kOthers, QStringLiteral("/d/a.txt"));
    jobs.CollectWorkList({category::kGraphic, category::kMusic});
    // With no file in the asked categories the list is empty; category nodes never count as
    // entries.
    EXPECT_TRUE(jobs.entries().isEmpty());
}

TEST_F(WorkTreeTest, RemovingFilesKeepsCategoriesAndNeverReusesAKey) {
    tree.AddWorkFile(category::kOthers, QStringLiteral("/d/a.txt"));
    tree.AddWorkFile(category::kMusic, QStringLiteral("/d/b.wav"));
    tree.AddWorkFile(category::kOthers, QStringLiteral("/d/c.txt"));
    QStringList removed;
    QObject::connect(&tree, &WorkTree::filesRemoved,
                     [&](const QStringList& paths) { removed = paths; });
    // Category keys are not files: they stay whatever is asked.
    tree.RemoveWorkFiles({"Others4", "Others", "Music"});
    EXPECT_EQ(removed, QStringList({"/d/a.txt"}));
    ASSERT_EQ(tree.nodeCount(), 6);
    EXPECT_EQ(tree.node(4).key, "Others");
    // Nodes after the removed one move down one index, so b.wav is now node 5.
    EXPECT_EQ(tree.node(5).text, "/d/b.wav");
    EXPECT_EQ(tree.node(6).parentIndex, 4);
    EXPECT_FALSE(tree.containsFile("/d/a.txt"));
    EXPECT_TRUE(tree.containsFile("/d/c.txt"));
    EXPECT_FALSE(tree.containsFile("その他のファイル")) << "a caption is no file";

    // The next file's number continues past the removed one's.
    tree.AddWorkFile(category::kOthers, QStringLiteral("/d/e.txt"));
    QStringList keys;
    for (int i = 5; i <= tree.nodeCount(); ++i)
        keys << tree.node(i).key;
    // Keys do not follow the current node count: e.txt is added when six nodes exist yet gets 7,
    // because 6 already belongs to c.txt.
    EXPECT_EQ(keys, QStringList({"Music5", "Others6", "Others7"}));
    jobs.CollectWorkList({category::kOthers});
    EXPECT_EQ(jobs.entries(), QStringList({"/d/c.txt", "/d/e.txt"}));

    removed.clear();
    tree.RemoveWorkFiles({"Graphic9"});
    // Graphic9 names no node, so nothing is removed and filesRemoved is not emitted.
    EXPECT_TRUE(removed.isEmpty()) << "no signal when nothing matched";
    // Removing every file key leaves the four category nodes.
    tree.RemoveWorkFiles(keys);
    EXPECT_FALSE(tree.hasFiles());
    EXPECT_EQ(tree.nodeCount(), 4);
}

// File name first, folder after it, each escaped: what a line of the lists
// shows never depends on control or bidi characters in a name.
TEST(ShownPath, NameFirstThenFolderEachEscaped) {
    struct Case {
        QString path;
        QString name;
        QString folder;
    };
    const Case cases[] = {
        {"/home/user/Pictures/photo.jpg", "photo.jpg", "/home/user/Pictures"},
        {"/photo.jpg", "photo.jpg", "/"},
        {"/home/user/dropped folder/", "dropped folder", "/home/user"},
        {"/", "/", ""},
        {"relative.txt", "relative.txt", ""},
        {"/in/a\nb.txt", "a\\x0Ab.txt", "/in"},
        {QString::fromUtf8("/in/evil\u202Etxt.exe"), "evil\\u{202E}txt.exe", "/in"},
        {QString::fromUtf8("/o\u202Ed/x.txt"), "x.txt", "/o\\u{202E}d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const ShownPath parts = shownPathParts(c.path);
        EXPECT_EQ(parts.name, c.name);
        EXPECT_EQ(parts.folder, c.folder);
        // The shown line is the name, then " — " and the folder; a path with no folder shows its
        // name alone.
        EXPECT_EQ(shownPath(c.path), c.folder.isEmpty() ? c.name : c.name + " — " + c.folder);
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
        {kMusicToolPage, 5, path, QString()},
        {kMusicToolPage, 2, QString(), QString()},
        {kLockToolPage, 5, QString(), path},
        {kLockToolPage, 4, QString(), QString()},
        {kImageToolPage, 5, std::nullopt, std::nullopt},
        {kCompressToolPage, 1, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "page " << c.toolPage << " node " << c.nodeIndex);
        // All cases pass 4 as the third argument; with it, node 5 yields the path, and nodes 1, 2
        // and 4 yield empty strings or nothing.
        const SelectedFiles files = selectedFilesForClick(c.toolPage, c.nodeIndex, 4, path);
        EXPECT_EQ(files.musicFileName, c.music);
        // An empty string empties a box and std::nullopt leaves it as it is. The music page sets
        // the music box and the encryption page the password box, each emptying the other box; the
        // image and compression pages touch neither.
        EXPECT_EQ(files.passFileName, c.pass);
    }
}

}  // namespace
}  // namespace kelvarro
