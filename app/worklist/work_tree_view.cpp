#include "work_tree_view.h"

#include <QHeaderView>

namespace kelvarro {

WorkTreeView::WorkTreeView(const WorkTree& tree, QWidget* parent)
    : QTreeWidget(parent), m_tree(tree) {
    setObjectName(QStringLiteral("FileList_Tree"));
    setHeaderHidden(true);
    setColumnCount(1);
    connect(&m_tree, &WorkTree::reset, this, &WorkTreeView::rebuild);
    connect(&m_tree, &WorkTree::nodeAdded, this, &WorkTreeView::addNode);
    connect(this, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int) {
        const int index = static_cast<int>(m_items.indexOf(item)) + 1;
        if (index > 0) {
            emit nodeClicked(index);
        }
    });
    rebuild();
}

void WorkTreeView::rebuild() {
    clear();
    m_items.clear();
    for (int index = 1; index <= m_tree.nodeCount(); ++index) {
        addNode(index);
    }
}

void WorkTreeView::addNode(int index) {
    const WorkNode& node = m_tree.node(index);
    QTreeWidgetItem* item = nullptr;
    if (node.parentIndex == 0) {
        item = new QTreeWidgetItem(this, QStringList{node.text});
    } else {
        QTreeWidgetItem* parent = m_items.value(node.parentIndex - 1);
        item = new QTreeWidgetItem(parent, QStringList{node.text});
        parent->setExpanded(true);
    }
    item->setData(0, Qt::UserRole, node.key);
    m_items.append(item);
}

void WorkTreeView::clickNode(int index) {
    if (index < 1 || index > m_items.size()) {
        return;
    }
    setCurrentItem(m_items[index - 1]);
    emit nodeClicked(index);
}

}  // namespace kelvarro
