/*
 * Presents the named fields of the data source's row set as a flat table. dataSetChanged resets
 * the whole model, caching the row count, each field's index in the row set and the current row.
 * data reads a cell's text from the query only when asked. recordChanged only repaints the
 * vertical header rows the indicator left and entered.
 */
#include "views/DbGridModel.h"

#include "data/search/DataSource.h"
#include "data/search/Query.h"
#include "data/store/QuorvaneError.h"

DbGridModel::DbGridModel(DataSource *source, const QStringList &fields, QObject *parent)
    : QAbstractTableModel(parent), m_source(source), m_fields(fields)
{
    connect(source, &DataSource::dataSetChanged, this, &DbGridModel::dataSetChanged);
    connect(source, &DataSource::recordChanged, this, &DbGridModel::recordChanged);
    // Runs once here so the caches match the row set before any view asks for them.
    dataSetChanged();
}

int DbGridModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int DbGridModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_fields.size());
}

QVariant DbGridModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= m_rows)
        return {};
    try {
        // A field the row set lacks keeps -1 from dataSetChanged, and a column past the list also
        // yields -1 through value().
        return m_source->dataSet()->text(index.row(), m_columns.value(index.column(), -1));
    } catch (const QuorvaneError &) {
        // A row that cannot be read while painting: the connection reports
        // the damage through the event loop, and the row shows nothing.
        return {};
    }
}

QVariant DbGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal)
        return m_fields.value(section);
    // Every other row's header is empty, so only the current row shows the indicator.
    return section == m_indicatorRow ? QStringLiteral("▶") : QString();
}

void DbGridModel::dataSetChanged()
{
    // Bracketing the cache updates in a reset keeps views from reading a half-updated row count.
    beginResetModel();
    const Query *query = m_source->dataSet();
    m_rows = query->isOpen() ? query->recordCount() : 0;
    m_columns.clear();
    for (const QString &field : std::as_const(m_fields))
        m_columns << query->fieldIndex(field);
    m_indicatorRow = query->currentRow();
    endResetModel();
}

void DbGridModel::recordChanged()
{
    const int previous = m_indicatorRow;
    m_indicatorRow = m_source->dataSet()->currentRow();
    // Each row is checked against the count: moving from row 3 to no current row (-1) signals only
    // row 3.
    if (previous >= 0 && previous < m_rows)
        Q_EMIT headerDataChanged(Qt::Vertical, previous, previous);
    if (m_indicatorRow >= 0 && m_indicatorRow < m_rows)
        Q_EMIT headerDataChanged(Qt::Vertical, m_indicatorRow, m_indicatorRow);
}
