#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <vector>

namespace kelvarro {

// The four categories of the work tree, in node order.
namespace category {
inline const QString kGraphic = QStringLiteral("Graphic");
inline const QString kMusic = QStringLiteral("Music");
inline const QString kCompress = QStringLiteral("Compress");
inline const QString kOthers = QStringLiteral("Others");
}  // namespace category

struct WorkNode {
    QString key;
    QString text;
    int parentIndex = 0;  // 0 for a category node
};

// The files of the last drop and those added since, sorted under four
// category nodes. Node indexes are 1-based in order of adding; a file node's
// key is its category key followed by the number of nodes the tree held
// before it was added (counting removed ones, so keys never collide), and a
// key tells its node's category.
class WorkTree : public QObject {
    Q_OBJECT
public:
    explicit WorkTree(QObject* parent = nullptr);

    // Empties the tree and adds the four category nodes (indexes 1 to 4).
    void ResetWorkTree();
    // Adds a file node as the last child of the category's node.
    void AddWorkFile(const QString& categoryKey, const QString& path);
    // The texts of the file nodes of the given categories, in node order.
    QStringList collect(const QStringList& categoryKeys) const;
    // True when a file node holds path.
    bool containsFile(const QString& path) const;
    bool hasFiles() const;
    // Removes the file nodes with these keys (category keys are ignored);
    // the nodes after them move up.
    void RemoveWorkFiles(const QStringList& keys);

    int nodeCount() const { return static_cast<int>(m_nodes.size()); }
    // 1-based, as the tree control numbers its nodes.
    const WorkNode& node(int index) const { return m_nodes.at(static_cast<size_t>(index - 1)); }
    static QString captionOf(const QString& categoryKey);

signals:
    void reset();
    void nodeAdded(int index);
    // File nodes were removed; paths are their texts.
    void filesRemoved(const QStringList& paths);

private:
    int indexOfKey(const QString& key) const;
    std::vector<WorkNode> m_nodes;
    int m_nodesEverAdded = 0;  // since the last reset, removed ones included
};

// The job list: the paths a tool is about to work on, rebuilt from the work
// tree just before the tool runs.
class JobList : public QObject {
    Q_OBJECT
public:
    explicit JobList(const WorkTree& tree, QObject* parent = nullptr);

    // Rebuilds the list from the file nodes of the given categories.
    void CollectWorkList(const QStringList& categoryKeys);
    const QStringList& entries() const { return m_entries; }

signals:
    void changed();

private:
    const WorkTree& m_tree;
    QStringList m_entries;
};

}  // namespace kelvarro
