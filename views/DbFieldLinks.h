#pragma once

#include <QList>
#include <QObject>

class DataSource;
class QWidget;

// Binds every child of a window that carries a "dataField" property to that
// column of the data source's current row: read-only line edits and text
// boxes showing its text, empty while the row set is closed.
class DbFieldLinks final : public QObject
{
    Q_OBJECT

public:
    DbFieldLinks(DataSource *source, QWidget *form);

private:
    void refresh();

    DataSource *m_source;
    QList<QWidget *> m_fields;
};
