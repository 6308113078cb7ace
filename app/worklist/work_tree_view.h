#pragma once

#include "worklist/work_tree.h"

#include <QTreeWidget>

namespace kelvarro {

// FileList_Tree: shows the work tree and reports clicks by node index.
class WorkTreeView : public QTreeWidget {
    Q_OBJECT
public:
    explicit WorkTreeView(const WorkTree& tree, QWidget* parent = nullptr);

    // Clicks the node with the given 1-based index, as the user would.
    void clickNode(int index);

signals:
    void nodeClicked(int index);

private:
    void rebuild();
    void addNode(int index);

    const WorkTree& m_tree;
    QList<QTreeWidgetItem*> m_items;  // by node index - 1
};

}  // namespace kelvarro
