/*
 * Keeps the work tree as a flat vector: ResetWorkTree lays down the four category nodes, and file
 * nodes follow, each pointing at its category by 1-based index. Each change emits a signal.
 * ResetWorkTree must run before AddWorkFile, which refuses a file whose category node is missing.
 * JobList holds the tree by reference and copies the chosen categories' paths only when
 * CollectWorkList runs.
 */
#include "work_tree.h"

namespace kelvarro {

namespace {

// key refers to the category constants, which outlive this table, rather than holding a copy.
struct CategoryRow {
    const QString& key;
    QString caption;
};

const std::vector<CategoryRow>& categoryRows() {
    static const std::vector<CategoryRow> rows = {
        {category::kGraphic, QStringLiteral("画像ファイル")},
        {category::kMusic, QStringLiteral("音楽ファイル")},
        {category::kCompress, QStringLiteral("圧縮ファイル")},
        {category::kOthers, QStringLiteral("その他のファイル")},
    };
    return rows;
}

bool isFileOfCategory(const QString& key, const QString& categoryKey) {
    // The key must be strictly longer, so the category node "Music" itself is not taken while its
    // file "Music7" is.
    return key.size() > categoryKey.size() && key.startsWith(categoryKey);
}

}  // namespace

WorkTree::WorkTree(QObject* parent) : QObject(parent) {}

QString WorkTree::captionOf(const QString& categoryKey) {
    for (const auto& row : categoryRows()) {
        if (row.key == categoryKey) {
            return row.caption;
        }
    }
    return {};
}

void WorkTree::ResetWorkTree() {
    m_nodes.clear();
    for (const auto& row : categoryRows()) {
        m_nodes.push_back({row.key, row.caption, 0});
    }
    // The count is four, so the first file added after a reset gets a key such as "Graphic4".
    m_nodesEverAdded = nodeCount();
    emit reset();
}

int WorkTree::indexOfKey(const QString& key) const {
    for (size_t i = 0; i < m_nodes.size(); ++i) {
        if (m_nodes[i].key == key) {
            // The index is 1-based; 0 means no node has this key.
            return static_cast<int>(i) + 1;
        }
    }
    return 0;
}

void WorkTree::AddWorkFile(const QString& categoryKey, const QString& path) {
    const int parent = indexOfKey(categoryKey);
    // A file node's key is refused too, since its parentIndex is nonzero.
    if (parent == 0 || m_nodes[static_cast<size_t>(parent - 1)].parentIndex != 0) {
        return;  // only the four category keys are ever passed
    }
    // After a reset, adding to kMusic gives parent 2, key "Music4" and node index 5, which
    // nodeAdded reports.
    m_nodes.push_back({categoryKey + QString::number(m_nodesEverAdded++), path, parent});
    emit nodeAdded(nodeCount());
}

bool WorkTree::containsFile(const QString& path) const {
    for (const auto& node : m_nodes) {
        if (node.parentIndex != 0 && node.text == path) {
            return true;
        }
    }
    return false;
}

bool WorkTree::hasFiles() const {
    for (const auto& node : m_nodes) {
        if (node.parentIndex != 0) {
            return true;
        }
    }
    return false;
}

void WorkTree::RemoveWorkFiles(const QStringList& keys) {
    // File nodes have no children: only category nodes are parents, and
    // they stay, so the parent indexes of the rest do not change.
    QStringList removed;
    // erase_if keeps the survivors in order and gathers the removed texts in node order.
    std::erase_if(m_nodes, [&](const WorkNode& node) {
        if (node.parentIndex == 0 || !keys.contains(node.key)) {
            return false;
        }
        removed << node.text;
        return true;
    });
    if (!removed.isEmpty()) {
        emit filesRemoved(removed);
    }
}

QStringList WorkTree::collect(const QStringList& categoryKeys) const {
    QStringList paths;
    for (const auto& node : m_nodes) {
        for (const auto& categoryKey : categoryKeys) {
            if (isFileOfCategory(node.key, categoryKey)) {
                paths << node.text;
                // break keeps a repeated category key from listing the same path twice.
                break;
            }
        }
    }
    return paths;
}

JobList::JobList(const WorkTree& tree, QObject* parent) : QObject(parent), m_tree(tree) {}

void JobList::CollectWorkList(const QStringList& categoryKeys) {
    m_entries = m_tree.collect(categoryKeys);
    emit changed();
}

}  // namespace kelvarro
