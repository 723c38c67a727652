#include "views/DbGrid.h"

#include "data/search/DataSource.h"
#include "data/search/Query.h"
#include "views/DbGridModel.h"
#include "views/ErrorHandler.h"
#include "views/MatchHighlight.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolTip>

#include <algorithm>
#include <vector>

namespace {

// The row indicator's column: wide enough for the ▶ and nothing more.
constexpr int indicatorWidth = 22;

// Draws each cell as the grid always has, then marks over it what the
// search's criteria matched in it.
class MatchDelegate final : public QStyledItemDelegate
{
public:
    MatchDelegate(DataSource *source, QAbstractItemModel *model, QObject *parent)
        : QStyledItemDelegate(parent), m_source(source), m_model(model)
    {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
        const MatchRanges &matches = m_source->matches();
        const QString field = m_model->headerData(index.column(), Qt::Horizontal).toString();
        if (matches.isEmpty() || !matches.covers(field))
            return;
        QStyleOptionViewItem cell = option;
        initStyleOption(&cell, index);
        const QString text = cell.text;
        const std::vector<TextRange> ranges = matches.ranges(field, text);
        if (ranges.empty())
            return;
        // Where the style puts the text: its rectangle less the focus
        // frame's margin on either side.
        const QWidget *view = option.widget;
        QStyle *style = view ? view->style() : QApplication::style();
        QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &cell, view);
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, &cell, view) + 1;
        textRect.adjust(margin, 0, -margin, 0);
        MatchHighlight::paint(painter, textRect, cell.font, text, cell.displayAlignment, ranges);
    }

private:
    DataSource *m_source;
    QAbstractItemModel *m_model;
};

} // namespace

// Quoted, with its quotes doubled, when it holds a tab, a line break or a
// quote; as it is otherwise.
QString DbGrid::clipboardField(const QString &text)
{
    if (!text.contains(u'\t') && !text.contains(u'\n') && !text.contains(u'\r') &&
        !text.contains(u'"'))
        return text;
    QString quoted = text;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

DbGrid::DbGrid(QWidget *parent) : QTableView(parent) {}

void DbGrid::setDataSource(DataSource *source)
{
    m_source = source;
    m_model = new DbGridModel(source, property("dataFields").toStringList(), this);
    setModel(m_model);
    const QStringList widths = property("columnWidths").toString().split(u',');
    for (int column = 0; column < widths.size(); ++column)
        setColumnWidth(column, widths[column].toInt());
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setFixedWidth(indicatorWidth);
    verticalHeader()->setDefaultAlignment(Qt::AlignCenter);

    setItemDelegate(new MatchDelegate(source, m_model, this));
    // Sorting is the window's: the title shows the order it gives.
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setSortIndicatorShown(false);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
        ErrorHandler::dispatch([this, column] { headerClicked(column); });
    });
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            ErrorHandler::handler(this, &DbGrid::gridRowChanged));
    connect(source, &DataSource::recordChanged, this,
            ErrorHandler::handler(this, &DbGrid::recordChanged));
}

// Ctrl+Home and Ctrl+End go to the first and last company, staying in the
// column the user is reading. Ctrl+C copies the selected companies.
void DbGrid::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        ErrorHandler::dispatch([this] {
            if (m_model && m_model->rowCount() > 0)
                QApplication::clipboard()->setText(selectedRowsText());
        });
        return;
    }
    const bool toEnd = event->key() == Qt::Key_End;
    if (m_source && event->modifiers() == Qt::ControlModifier &&
        (toEnd || event->key() == Qt::Key_Home)) {
        ErrorHandler::dispatch([this, toEnd] {
            Query *rows = m_source->dataSet();
            if (rows->isOpen() && rows->recordCount() > 0)
                rows->moveTo(toEnd ? rows->recordCount() - 1 : 0);
        });
        return;
    }
    QTableView::keyPressEvent(event);
}

void DbGrid::contextMenuEvent(QContextMenuEvent *event)
{
    // A scroll area hands its viewport's context menu on in the viewport's
    // coordinates.
    const QModelIndex cell = indexAt(event->pos());
    ErrorHandler::dispatch([this, cell, event] {
        QMenu menu(this);
        QAction *copyCell = menu.addAction(QStringLiteral("复制单元格"));
        QAction *copyRows = menu.addAction(QStringLiteral("复制行"));
        const bool hasRows = m_model && m_model->rowCount() > 0;
        copyCell->setEnabled(hasRows);
        copyRows->setEnabled(hasRows);
        if (m_exportAction) {
            menu.addSeparator();
            menu.addAction(m_exportAction);
        }
        QAction *chosen = menu.exec(event->globalPos());
        if (chosen == copyCell)
            QApplication::clipboard()->setText(cellText(cell));
        else if (chosen == copyRows)
            QApplication::clipboard()->setText(selectedRowsText());
    });
}

QString DbGrid::cellText(const QModelIndex &index) const
{
    const QModelIndex cell = index.isValid() ? index : currentIndex();
    return cell.isValid() ? m_model->data(cell).toString() : QString();
}

QString DbGrid::selectedRowsText() const
{
    if (!m_model)
        return {};
    // Rows from the selection's ranges rather than its cells: a selection
    // of many rows is a few ranges but ten times as many cells.
    std::vector<int> rows;
    for (const QItemSelectionRange &range : selectionModel()->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    if (rows.empty() && currentIndex().isValid())
        rows.push_back(currentIndex().row());

    const int columns = m_model->columnCount();
    QStringList fields;
    for (int column = 0; column < columns; ++column)
        fields << clipboardField(m_model->headerData(column, Qt::Horizontal).toString());
    QString text = fields.join(u'\t') + u'\n';
    for (const int row : rows) {
        fields.clear();
        for (int column = 0; column < columns; ++column)
            fields << clipboardField(m_model->data(m_model->index(row, column)).toString());
        text += fields.join(u'\t') + u'\n';
    }
    return text;
}

// The laid-out widths cut long names, addresses and telephone numbers; a
// cut cell shows its whole text when the pointer rests on it, an uncut one
// nothing.
bool DbGrid::viewportEvent(QEvent *event)
{
    if (event->type() != QEvent::ToolTip)
        return QTableView::viewportEvent(event);
    const auto *help = static_cast<QHelpEvent *>(event);
    const QModelIndex index = indexAt(help->pos());
    const QString whole = cutText(index);
    if (whole.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
    } else {
        QToolTip::showText(help->globalPos(), whole, viewport(), visualRect(index));
    }
    return true;
}

QString DbGrid::cutText(const QModelIndex &index) const
{
    if (!index.isValid())
        return {};
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.index = index;
    option.rect = visualRect(index);
    option.text = index.data(Qt::DisplayRole).toString();
    option.features |= QStyleOptionViewItem::HasDisplay;
    if (option.text.isEmpty())
        return {};
    // The room the style leaves the text, as it draws it: the text rectangle
    // less the focus frame's margin on either side.
    const QRect textRect = style()->subElementRect(QStyle::SE_ItemViewItemText, &option, this);
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, &option, this) + 1;
    const int room = textRect.width() - 2 * margin;
    const QString shown = option.fontMetrics.elidedText(option.text, textElideMode(), room);
    return shown == option.text ? QString() : option.text;
}

// At the end of the rows Qt aligns the last row with the bottom edge, which
// leaves the top row half under the column titles. The grid shows whole rows
// from the top down at every position, the space below the last one empty.
void DbGrid::scrollContentsBy(int dx, int dy)
{
    QTableView::scrollContentsBy(dx, dy);
    if (dy != 0)
        alignTopRow();
}

void DbGrid::updateGeometries()
{
    QTableView::updateGeometries();
    alignTopRow();
}

void DbGrid::alignTopRow()
{
    if (verticalScrollMode() != ScrollPerItem)
        return;
    QHeaderView *rows = verticalHeader();
    const int top = rows->logicalIndex(verticalScrollBar()->value());
    if (top < 0)
        return;
    const int wanted = rows->sectionPosition(top);
    if (rows->offset() != wanted) {
        rows->setOffset(wanted);
        viewport()->update();
    }
}

void DbGrid::headerClicked(int column)
{
    const QString field = m_model->headerData(column, Qt::Horizontal).toString();
    if (column != m_sortColumn)
        Q_EMIT sortRequested(field, Qt::AscendingOrder);
    else if (m_sortOrder == Qt::AscendingOrder)
        Q_EMIT sortRequested(field, Qt::DescendingOrder);
    else
        Q_EMIT sortRequested(QString(), Qt::AscendingOrder);
}

void DbGrid::showSort(const QString &field, Qt::SortOrder order)
{
    m_sortColumn = -1;
    for (int column = 0; column < m_model->columnCount(); ++column) {
        if (!field.isEmpty() && m_model->headerData(column, Qt::Horizontal).toString() == field)
            m_sortColumn = column;
    }
    m_sortOrder = order;
    horizontalHeader()->setSortIndicatorShown(m_sortColumn >= 0);
    horizontalHeader()->setSortIndicator(m_sortColumn, order);
    if (currentIndex().isValid())
        scrollTo(currentIndex());
}

QString DbGrid::sortField() const
{
    return m_sortColumn >= 0 ? m_model->headerData(m_sortColumn, Qt::Horizontal).toString()
                             : QString();
}

QStringList DbGrid::fields() const
{
    return m_model->fields();
}

void DbGrid::gridRowChanged()
{
    const QModelIndex current = currentIndex();
    if (current.isValid())
        m_source->dataSet()->moveTo(current.row());
}

void DbGrid::recordChanged()
{
    const int row = m_source->dataSet()->currentRow();
    if (row < 0 || currentIndex().row() == row)
        return;
    setCurrentIndex(m_model->index(row, qMax(0, currentIndex().column())));
}
