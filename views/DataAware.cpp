/*
 * Shows a DataSource's query as a table and keeps on-screen widgets in step with its current
 * record. DbGridModel maps its field names to the query's column indexes on each dataSetChanged,
 * resetting the whole model, while a recordChanged only repaints the row headers so the ▶ moves.
 * DbGrid builds that model from its "dataFields" and "columnWidths" properties and links its
 * current row to the query's in both directions. DbFieldLinks collects a form's widgets that carry
 * a "dataField" property and refills them on either signal.
 */
#include "views/DataAware.h"

#include "data/DataSource.h"
#include "data/Query.h"
#include "views/ErrorHandler.h"

#include <QHeaderView>
#include <QKeyEvent>

#include <QLineEdit>
#include <QPlainTextEdit>

namespace {

// Texts shorter than this fit their column; longer ones get a tooltip.
constexpr qsizetype tooltipMinimumLength = 20;

} // namespace

DbGridModel::DbGridModel(DataSource *source, const QStringList &fields, QObject *parent)
    : QAbstractTableModel(parent), m_source(source), m_fields(fields)
{
    connect(source, &DataSource::dataSetChanged, this, &DbGridModel::dataSetChanged);
    connect(source, &DataSource::recordChanged, this, &DbGridModel::recordChanged);
    dataSetChanged();
}

int DbGridModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: only the invalid root index has rows.
    return parent.isValid() ? 0 : m_rows;
}

int DbGridModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_fields.size());
}

QVariant DbGridModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    if (!index.isValid() || index.row() >= m_rows)
        return {};
    // A column index past m_columns is passed on as -1.
    const QString text =
        m_source->dataSet()->text(index.row(), m_columns.value(index.column(), -1));
    // Long scopes are cut by the column; the tooltip shows them whole.
    if (role == Qt::ToolTipRole && text.size() < tooltipMinimumLength)
        return {};
    return text;
}

QVariant DbGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal)
        return m_fields.value(section);
    return section == m_indicatorRow ? QStringLiteral("▶") : QString();
}

void DbGridModel::dataSetChanged()
{
    beginResetModel();
    const Query *query = m_source->dataSet();
    // A closed query shows as an empty grid rather than a stale row count.
    m_rows = query->isOpen() ? query->recordCount() : 0;
    m_columns.clear();
    for (const QString &field : std::as_const(m_fields))
        m_columns << query->fieldIndex(field);
    m_indicatorRow = query->currentRow();
    endResetModel();
}

void DbGridModel::recordChanged()
{
    // Only the old and new indicator rows are repainted, and only when they are inside the table:
    // a current row of -1, or one past m_rows, emits nothing.
    const int previous = m_indicatorRow;
    m_indicatorRow = m_source->dataSet()->currentRow();
    if (previous >= 0 && previous < m_rows)
        Q_EMIT headerDataChanged(Qt::Vertical, previous, previous);
    if (m_indicatorRow >= 0 && m_indicatorRow < m_rows)
        Q_EMIT headerDataChanged(Qt::Vertical, m_indicatorRow, m_indicatorRow);
}

namespace {

// The row indicator's column: wide enough for the ▶ and nothing more.
constexpr int indicatorWidth = 22;

} // namespace

DbGrid::DbGrid(QWidget *parent) : QTableView(parent) {}

void DbGrid::setDataSource(DataSource *source)
{
    m_source = source;
    // Must be called once the designer properties are set, since the field list is read here.
    m_model = new DbGridModel(source, property("dataFields").toStringList(), this);
    setModel(m_model);
    // For example, "120,80" sizes columns 0 and 1 and leaves the rest at their default width.
    const QStringList widths = property("columnWidths").toString().split(u',');
    for (int column = 0; column < widths.size(); ++column)
        setColumnWidth(column, widths[column].toInt());
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setFixedWidth(indicatorWidth);
    verticalHeader()->setDefaultAlignment(Qt::AlignCenter);

    // These two connections form a loop. A row picked in the grid moves the query, and the query's
    // recordChanged comes back to recordChanged, which returns early because the rows already
    // match.
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            ErrorHandler::handler(this, &DbGrid::gridRowChanged));
    connect(source, &DataSource::recordChanged, this,
            ErrorHandler::handler(this, &DbGrid::recordChanged));
}

// Ctrl+Home and Ctrl+End go to the first and last company, staying in the
// column the user is reading.
void DbGrid::keyPressEvent(QKeyEvent *event)
{
    const bool toEnd = event->key() == Qt::Key_End;
    if (m_source && event->modifiers() == Qt::ControlModifier &&
        (toEnd || event->key() == Qt::Key_Home)) {
        ErrorHandler::dispatch([this, toEnd] {
            Query *rows = m_source->dataSet();
            // An empty or closed result leaves the key without effect; otherwise End goes to row
            // recordCount() - 1.
            if (rows->isOpen() && rows->recordCount() > 0)
                rows->moveTo(toEnd ? rows->recordCount() - 1 : 0);
        });
        return;
    }
    QTableView::keyPressEvent(event);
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
    // The current column is kept; with no current index, column 0 is used.
    setCurrentIndex(m_model->index(row, qMax(0, currentIndex().column())));
}

DbFieldLinks::DbFieldLinks(DataSource *source, QWidget *form) : QObject(form), m_source(source)
{
    // Widgets are gathered once, so fields added to the form later are not filled.
    for (QWidget *child : form->findChildren<QWidget *>()) {
        if (child->property("dataField").isValid())
            m_fields << child;
    }
    connect(source, &DataSource::dataSetChanged, this, &DbFieldLinks::refresh);
    connect(source, &DataSource::recordChanged, this, &DbFieldLinks::refresh);
    refresh();
}

void DbFieldLinks::refresh()
{
    const Query *query = m_source->dataSet();
    for (QWidget *field : std::as_const(m_fields)) {
        const QString text =
            query->isOpen() ? query->fieldText(field->property("dataField").toString()) : QString();
        if (auto *edit = qobject_cast<QLineEdit *>(field)) {
            edit->setText(text);
            // Shows the start of a long text rather than its end.
            edit->setCursorPosition(0);
        } else if (auto *memo = qobject_cast<QPlainTextEdit *>(field)) {
            memo->setPlainText(text);
        }
    }
}
