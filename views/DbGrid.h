#pragma once

#include <QTableView>

class DataSource;
class DbGridModel;
class QAction;

// The data-aware grid: shows the columns named by its "dataFields" property,
// at the widths of its "columnWidths" property, and keeps its current row and
// the row set's current record one, whichever of them moves. Ctrl+C and its
// context menu copy what it shows, for pasting into a spreadsheet or a mail.
class DbGrid final : public QTableView
{
    Q_OBJECT

public:
    explicit DbGrid(QWidget *parent = nullptr);

    void setDataSource(DataSource *source);
    DataSource *dataSource() const { return m_source; }
    // The window's export command, offered at the end of the context menu.
    void setExportAction(QAction *action) { m_exportAction = action; }

    // The selected rows (the current one when none is selected), top to
    // bottom, as tab-separated text under a line of column names.
    QString selectedRowsText() const;
    // The cell's text, or the current cell's when index is invalid.
    QString cellText(const QModelIndex &index = {}) const;

    // The whole text of a cell the column's width cuts; empty when it shows whole.
    QString cutText(const QModelIndex &index) const;

    // The column the rows are shown sorted by, with its indicator; an empty
    // field shows the table's order, without one.
    void showSort(const QString &field, Qt::SortOrder order);
    QString sortField() const;
    Qt::SortOrder sortOrder() const { return m_sortOrder; }
    // The fields the columns show, left to right.
    QStringList fields() const;

    // A field as spreadsheets put it on the clipboard.
    static QString clipboardField(const QString &text);

Q_SIGNALS:
    // A column title was clicked: ascending, then descending, then the
    // table's order (an empty field) again.
    void sortRequested(const QString &field, Qt::SortOrder order);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void updateGeometries() override;

private:
    void gridRowChanged();
    void recordChanged();
    void alignTopRow();
    void headerClicked(int column);

    DataSource *m_source = nullptr;
    DbGridModel *m_model = nullptr;
    QAction *m_exportAction = nullptr;
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
};
