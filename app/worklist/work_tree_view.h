#pragma once

#include "core/work_tree.h"

#include <QTreeWidget>

namespace kelvarro {

// FileList_Tree: shows the work tree and reports the chosen node by index.
class WorkTreeView : public QTreeWidget {
    Q_OBJECT
public:
    explicit WorkTreeView(const WorkTree& tree, QWidget* parent = nullptr);

    // Clicks the node with the given 1-based index, as the user would.
    void clickNode(int index);

signals:
    // A node was chosen: it became the current node (by mouse, keyboard or
    // code), or the current node was clicked again. Once per choice.
    void nodeClicked(int index);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void rebuild();
    void addNode(int index);
    int indexOf(QTreeWidgetItem* item) const;

    const WorkTree& m_tree;
    QList<QTreeWidgetItem*> m_items;  // by node index - 1
    // The current node when the mouse went down: a click on it changes no
    // current node, so the click itself reports the choice.
    QTreeWidgetItem* m_currentAtPress = nullptr;
};

}  // namespace kelvarro
