/*
 * Shows the work tree in a tree widget that mirrors WorkTree through its reset, filesRemoved and
 * nodeAdded signals, keeping m_items in the tree's node order so node index n is m_items[n-1].
 * File items carry their full path in kPathRole, and PathLabelDelegate paints them with a label
 * shortened to the row's width instead of scrolling. The Delete and Ctrl+Delete actions edit the
 * tree, and nodeClicked reports the chosen node both when the current item changes and when the
 * current item is clicked again.
 */
#include "work_tree_view.h"

#include "core/display_name.h"

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QTextDocument>

namespace kelvarro {

// Keeps the whole label when it fits; otherwise the name stays whole and the folder is elided in
// the middle, and when even "/…/" has no room beside the name, only the name is shown, elided.
QString fittedPathLabel(const QString& path, const QFontMetrics& metrics, int width) {
    const ShownPath parts = shownPathParts(path);
    const QString whole = shownPath(path);
    // A path with no folder part goes straight to middle elision of the whole label, which leaves
    // a label that fits unchanged.
    if (metrics.horizontalAdvance(whole) <= width || parts.folder.isEmpty()) {
        return parts.folder.isEmpty() ? metrics.elidedText(whole, Qt::ElideMiddle, width) : whole;
    }
    const QString lead = parts.name + kShownPathSeparator;
    const int folderRoom = width - metrics.horizontalAdvance(lead);
    if (folderRoom >= metrics.horizontalAdvance(QStringLiteral("/…/"))) {
        return lead + metrics.elidedText(parts.folder, Qt::ElideMiddle, folderRoom);
    }
    return metrics.elidedText(parts.name, Qt::ElideMiddle, width);
}

// Qt renders a tooltip that looks like rich text as HTML; escaping it inside a pre-whitespace
// paragraph shows the characters and line breaks as written.
QString plainToolTip(const QString& text) {
    if (!Qt::mightBeRichText(text)) {
        return text;
    }
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

// The display text is the shown path, the tooltip the escaped display name, and kPathRole the raw
// path, whose presence is what makes the delegate shorten the label.
void setPathItemData(QAbstractItemModel& model, const QModelIndex& index, const QString& path) {
    model.setData(index, shownPath(path), Qt::DisplayRole);
    model.setData(index, plainToolTip(displayName(path)), Qt::ToolTipRole);
    model.setData(index, path, kPathRole);
}

QString PathLabelDelegate::shownText(const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    const QString path = index.data(kPathRole).toString();
    // Items without a path, the category nodes, keep the style's own text.
    if (path.isEmpty()) {
        return item.text;
    }
    const QWidget* widget = item.widget;
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &item, widget);
    // The style keeps a margin inside the text rectangle on either side.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    // Subtracting both margins keeps the elided label inside the part the style actually draws.
    return fittedPathLabel(path, item.fontMetrics, textRect.width() - 2 * margin);
}

void PathLabelDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    if (index.data(kPathRole).toString().isEmpty()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    item.text = shownText(option, index);
    const QWidget* widget = item.widget;
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);
}

QSize PathLabelDelegate::sizeHint(const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    QSize hint = QStyledItemDelegate::sizeHint(option, index);
    if (!index.data(kPathRole).toString().isEmpty()) {
        hint.setWidth(0);  // it fits whatever width the view has
    }
    return hint;
}

WorkTreeView::WorkTreeView(WorkTree& tree, QWidget* parent) : QTreeWidget(parent), m_tree(tree) {
    setObjectName(QStringLiteral("FileList_Tree"));
    setHeaderHidden(true);
    setColumnCount(1);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Together with the delegate's zero width hint, this makes long paths shorten to the view
    // instead of scrolling.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_delegate = new PathLabelDelegate(this);
    setItemDelegate(m_delegate);

    m_remove = new QAction(QStringLiteral("リストから削除"), this);
    m_remove->setObjectName(QStringLiteral("RemoveFilesAction"));
    m_remove->setShortcut(QKeySequence(Qt::Key_Delete));
    m_clear = new QAction(QStringLiteral("リストを消去"), this);
    m_clear->setObjectName(QStringLiteral("ClearListAction"));
    m_clear->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Delete));
    for (QAction* action : {m_remove, m_clear}) {
        // The text boxes keep Delete and Ctrl+Delete for their text.
        action->setShortcutContext(Qt::WidgetShortcut);
        addAction(action);
    }
    connect(m_remove, &QAction::triggered, this, &WorkTreeView::removeSelectedFiles);
    connect(m_clear, &QAction::triggered, this, [this] { m_tree.ResetWorkTree(); });
    connect(this, &QTreeWidget::itemSelectionChanged, this, &WorkTreeView::updateActions);

    connect(&m_tree, &WorkTree::reset, this, &WorkTreeView::rebuild);
    connect(&m_tree, &WorkTree::filesRemoved, this, &WorkTreeView::rebuild);
    connect(&m_tree, &WorkTree::nodeAdded, this, &WorkTreeView::addNode);
    // The rule follows the current node however it was reached; a click on
    // the node that is already current chooses it again.
    connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        // Any item listed in m_items yields an index of at least 1, category or file alike; a null
        // item yields 0 and is not reported.
        if (const int index = indexOf(item); index > 0) {
            emit nodeClicked(index);
        }
    });
    connect(this, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int) {
        // A click that changed the current item was already reported by currentItemChanged, so
        // only a click on the item that was current at press emits again.
        if (item != m_currentAtPress) {
            return;
        }
        if (const int index = indexOf(item); index > 0) {
            emit nodeClicked(index);
        }
    });
    rebuild();
}

QString WorkTreeView::emptyHint() {
    return QStringLiteral("ここにファイルをドロップ、または Ctrl+O");
}

void WorkTreeView::mousePressEvent(QMouseEvent* event) {
    // Recorded before the base class moves the current item, for the itemClicked check.
    m_currentAtPress = currentItem();
    QTreeWidget::mousePressEvent(event);
}

void WorkTreeView::paintEvent(QPaintEvent* event) {
    QTreeWidget::paintEvent(event);
    if (m_tree.hasFiles()) {
        return;
    }
    // Below the category nodes, or over the whole view when they fill it.
    QRect area = viewport()->rect();
    // The hint moves below the last node only when more than three lines of room remain there.
    if (!m_items.isEmpty()) {
        const int below = visualItemRect(m_items.last()).bottom() + 1;
        if (area.bottom() - below > 3 * fontMetrics().lineSpacing()) {
            area.setTop(below);
        }
    }
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(area.adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap, emptyHint());
}

int WorkTreeView::indexOf(QTreeWidgetItem* item) const {
    return item == nullptr ? 0 : static_cast<int>(m_items.indexOf(item)) + 1;
}

void WorkTreeView::rebuild() {
    // The items go first, so the change of current node that clear() reports
    // names no node.
    m_items.clear();
    // Cleared so a later click cannot match a deleted item.
    m_currentAtPress = nullptr;
    clear();
    for (int index = 1; index <= m_tree.nodeCount(); ++index) {
        addNode(index);
    }
    updateActions();
    viewport()->update();  // the hint comes or goes
}

void WorkTreeView::addNode(int index) {
    const WorkNode& node = m_tree.node(index);
    QTreeWidgetItem* item = nullptr;
    if (node.parentIndex == 0) {
        item = new QTreeWidgetItem(this, QStringList{node.text});
    } else {
        // Relies on nodes arriving in index order, so a parent's item is already in m_items.
        QTreeWidgetItem* parent = m_items.value(node.parentIndex - 1);
        item = new QTreeWidgetItem(parent);
        parent->setExpanded(true);
    }
    item->setData(0, Qt::UserRole, node.key);
    // Only child items get path data; top-level category nodes stay plain text.
    if (node.parentIndex != 0) {
        const QModelIndex at = indexFromItem(item);
        setPathItemData(*model(), at, node.text);
    }
    m_items.append(item);
    updateActions();
    viewport()->update();
}

QString WorkTreeView::shownText(QTreeWidgetItem* item) const {
    QStyleOptionViewItem option;
    // Built from the view's own option and the item's rectangle, so the label is the one paint
    // would draw.
    initViewItemOption(&option);
    option.rect = visualItemRect(item);
    return m_delegate->shownText(option, indexFromItem(item));
}

void WorkTreeView::removeSelectedFiles() {
    QStringList keys;
    for (QTreeWidgetItem* item : selectedItems()) {
        // Category items are skipped; only file items have their keys removed.
        if (item->parent() != nullptr) {
            keys << item->data(0, Qt::UserRole).toString();
        }
    }
    m_tree.RemoveWorkFiles(keys);
}

void WorkTreeView::updateActions() {
    bool fileSelected = false;
    for (QTreeWidgetItem* item : selectedItems()) {
        fileSelected = fileSelected || item->parent() != nullptr;
    }
    m_remove->setEnabled(fileSelected);
    m_clear->setEnabled(m_tree.hasFiles());
}

void WorkTreeView::clickNode(int index) {
    // An index outside 1 to m_items.size() is ignored.
    if (index < 1 || index > m_items.size()) {
        return;
    }
    QTreeWidgetItem* item = m_items[index - 1];
    // Setting this before setCurrentItem makes the emitted itemClicked report the node only when
    // it was already current; otherwise currentItemChanged has reported it.
    m_currentAtPress = currentItem();
    setCurrentItem(item);
    emit itemClicked(item, 0);
}

}  // namespace kelvarro
