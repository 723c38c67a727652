#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QStringList>

class DataSource;

// The grid's view of a row set through its data source: the named columns
// of every row, read only when shown. The current row carries the row
// indicator in the vertical header.
class DbGridModel final : public QAbstractTableModel
{
    Q_OBJECT

public:
    DbGridModel(DataSource *source, const QStringList &fields, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    const QStringList &fields() const { return m_fields; }
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    void dataSetChanged();
    void recordChanged();

    DataSource *m_source;
    QStringList m_fields;
    QList<int> m_columns; // field index in the row set, -1 when absent
    int m_rows = 0;
    int m_indicatorRow = -1;
};
