#pragma once

#include "data/search/Search.h"

#include <QObject>
#include <QTimer>

#include <vector>

class DbGrid;
class QLineEdit;

// The grid's filter row (控制 → 筛选行): an edit under each column's title,
// inside the column title bar made taller for it, and one for 企业代码,
// which the grid does not show, above the grid's left end. Each follows its column as it is
// resized, moved or scrolled. What is typed is read as filters on those
// columns; a pause in the typing says the filters changed.
class FilterRow final : public QObject
{
    Q_OBJECT

public:
    explicit FilterRow(DbGrid *grid);

    void setVisible(bool visible);
    bool isVisible() const { return m_visible; }
    // The filters typed, none while the row is hidden.
    std::vector<SearchFilter> filters() const;
    // The edit of a column (企业代码 included), made on first show.
    QLineEdit *edit(const QString &column) const;

Q_SIGNALS:
    void filtersChanged();

private:
    void makeEdits();
    void place();

    DbGrid *m_grid;
    bool m_visible = false;
    // The enterprise code's first, then the grid's columns in their order.
    std::vector<std::pair<QString, QLineEdit *>> m_edits;
    QTimer m_pause;
    int m_plainHeaderHeight = 0;
    Qt::Alignment m_plainAlignment;
};
