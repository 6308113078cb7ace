#include "work_tree_view.h"

#include <QHeaderView>
#include <QMouseEvent>

namespace kelvarro {

WorkTreeView::WorkTreeView(const WorkTree& tree, QWidget* parent)
    : QTreeWidget(parent), m_tree(tree) {
    setObjectName(QStringLiteral("FileList_Tree"));
    setHeaderHidden(true);
    setColumnCount(1);
    connect(&m_tree, &WorkTree::reset, this, &WorkTreeView::rebuild);
    connect(&m_tree, &WorkTree::nodeAdded, this, &WorkTreeView::addNode);
    // The rule follows the current node however it was reached; a click on
    // the node that is already current chooses it again.
    connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (const int index = indexOf(item); index > 0) {
            emit nodeClicked(index);
        }
    });
    connect(this, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int) {
        if (item != m_currentAtPress) {
            return;
        }
        if (const int index = indexOf(item); index > 0) {
            emit nodeClicked(index);
        }
    });
    rebuild();
}

void WorkTreeView::mousePressEvent(QMouseEvent* event) {
    m_currentAtPress = currentItem();
    QTreeWidget::mousePressEvent(event);
}

int WorkTreeView::indexOf(QTreeWidgetItem* item) const {
    return item == nullptr ? 0 : static_cast<int>(m_items.indexOf(item)) + 1;
}

void WorkTreeView::rebuild() {
    // The items go first, so the change of current node that clear() reports
    // names no node.
    m_items.clear();
    m_currentAtPress = nullptr;
    clear();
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
    QTreeWidgetItem* item = m_items[index - 1];
    m_currentAtPress = currentItem();
    setCurrentItem(item);
    emit itemClicked(item, 0);
}

}  // namespace kelvarro
