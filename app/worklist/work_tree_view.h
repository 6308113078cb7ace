#pragma once

#include "core/work_tree.h"

#include <QStyledItemDelegate>
#include <QTreeWidget>

class QAction;
class QFontMetrics;

namespace kelvarro {

// The item data role that holds a listed file's full path.
inline constexpr int kPathRole = Qt::UserRole + 1;

// A listed path fitted to width pixels, file name first (see shownPath): the
// folder gives way first, elided in its middle, then the name, elided in its
// middle so that its start and its extension stay.
QString fittedPathLabel(const QString& path, const QFontMetrics& metrics, int width);

// A tooltip that shows text as it is: Qt takes text that looks like markup
// for rich text, so a file named "<b>x</b>" would show in bold.
QString plainToolTip(const QString& text);

// Gives an item that holds a path (kPathRole) its file-first text, its
// tooltip with the whole path, and the path itself.
void setPathItemData(QAbstractItemModel& model, const QModelIndex& index, const QString& path);

// Paints items that hold a path as fittedPathLabel fits them to the width
// the view gives them, so two files under one long folder never look alike.
// Their size hint asks no width, so the view never scrolls sideways.
class PathLabelDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The text paint() shows for the item in option.rect.
    QString shownText(const QStyleOptionViewItem& option, const QModelIndex& index) const;
};

// FileList_Tree: shows the work tree and reports the chosen node by index.
// Delete removes the selected files, Ctrl+Delete (リストを消去) every file;
// both are in its context menu. An empty tree shows how to fill it.
class WorkTreeView : public QTreeWidget {
    Q_OBJECT
public:
    explicit WorkTreeView(WorkTree& tree, QWidget* parent = nullptr);

    // Clicks the node with the given 1-based index, as the user would.
    void clickNode(int index);

    QAction* removeAction() const { return m_remove; }
    QAction* clearAction() const { return m_clear; }
    // The text the tree shows while it lists no file.
    static QString emptyHint();
    // The text the item is painted with at the tree's current width.
    QString shownText(QTreeWidgetItem* item) const;

signals:
    // A node was chosen: it became the current node (by mouse, keyboard or
    // code), or the current node was clicked again. Once per choice.
    void nodeClicked(int index);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();
    void addNode(int index);
    int indexOf(QTreeWidgetItem* item) const;
    void removeSelectedFiles();
    void updateActions();

    WorkTree& m_tree;
    QList<QTreeWidgetItem*> m_items;  // by node index - 1
    // The current node when the mouse went down: a click on it changes no
    // current node, so the click itself reports the choice.
    QTreeWidgetItem* m_currentAtPress = nullptr;
    PathLabelDelegate* m_delegate = nullptr;
    QAction* m_remove = nullptr;
    QAction* m_clear = nullptr;
};

}  // namespace kelvarro
