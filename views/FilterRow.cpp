#include "views/FilterRow.h"

#include "data/store/EnterpriseTable.h"
#include "views/DbGrid.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>

#include <algorithm>

namespace {

// How long typing pauses before the grid is narrowed, in milliseconds: one
// search for a word typed quickly, not one per key.
constexpr int typingPause = 150;
// The enterprise code's edit, above the grid's left end.
constexpr int codeEditWidth = 160;

} // namespace

FilterRow::FilterRow(DbGrid *grid) : QObject(grid), m_grid(grid)
{
    m_pause.setSingleShot(true);
    m_pause.setInterval(typingPause);
    connect(&m_pause, &QTimer::timeout, this, &FilterRow::filtersChanged);
    QHeaderView *header = m_grid->horizontalHeader();
    connect(header, &QHeaderView::sectionResized, this, &FilterRow::place);
    connect(header, &QHeaderView::sectionMoved, this, &FilterRow::place);
    connect(header, &QHeaderView::geometriesChanged, this, &FilterRow::place);
    connect(m_grid->horizontalScrollBar(), &QScrollBar::valueChanged, this, &FilterRow::place);
    connect(m_grid->verticalHeader(), &QHeaderView::geometriesChanged, this, &FilterRow::place);
}

void FilterRow::makeEdits()
{
    if (!m_edits.empty())
        return;
    const auto add = [this](const QString &column, QWidget *parent) {
        auto *edit = new QLineEdit(parent);
        edit->setObjectName(QStringLiteral("edtFilter_") + column);
        edit->setPlaceholderText(column);
        edit->setToolTip(column);
        edit->setClearButtonEnabled(true);
        edit->hide();
        connect(edit, &QLineEdit::textChanged, &m_pause, qOverload<>(&QTimer::start));
        m_edits.emplace_back(column, edit);
    };
    // The grid shows no column for the code: its edit stands above the grid,
    // in the margin the group box keeps there.
    add(EnterpriseTable::enterpriseCode, m_grid->parentWidget());
    for (const QString &field : m_grid->fields())
        add(field, m_grid->horizontalHeader());
}

void FilterRow::setVisible(bool visible)
{
    if (visible == m_visible)
        return;
    makeEdits();
    QHeaderView *header = m_grid->horizontalHeader();
    const int editHeight = m_edits.front().second->sizeHint().height();
    if (visible) {
        m_plainHeaderHeight = header->minimumHeight();

        m_plainAlignment = header->defaultAlignment();
        // The titles keep the top of the bar, the edits take its bottom.
        header->setMinimumHeight(header->sizeHint().height() + editHeight);
        header->setDefaultAlignment(Qt::AlignHCenter | Qt::AlignTop);

    } else {
        header->setMinimumHeight(m_plainHeaderHeight);
        header->setDefaultAlignment(m_plainAlignment);
    }
    m_visible = visible;
    for (const auto &[column, edit] : m_edits)
        edit->setVisible(visible);
    // The view lays its title bar out again for the height it now needs.
    QMetaObject::invokeMethod(m_grid, "updateGeometries");
    place();
    // What is typed applies only while the row is shown.
    if (!filters().empty() || !visible)
        Q_EMIT filtersChanged();
}

void FilterRow::place()
{
    if (!m_visible || m_edits.empty())
        return;
    QHeaderView *header = m_grid->horizontalHeader();
    const int editHeight = m_edits.front().second->sizeHint().height();
    const int top = header->height() - editHeight;
    m_edits.front().second->setGeometry(m_grid->x(), std::max(0, m_grid->y() - editHeight),
                                        codeEditWidth, std::min(editHeight, m_grid->y()));
    for (size_t i = 1; i < m_edits.size(); ++i) {
        const int logical = int(i - 1);
        QLineEdit *edit = m_edits[i].second;
        edit->setVisible(!header->isSectionHidden(logical));
        edit->setGeometry(header->sectionViewportPosition(logical), top,
                          header->sectionSize(logical), editHeight);
    }
}

std::vector<SearchFilter> FilterRow::filters() const
{
    std::vector<SearchFilter> typed;
    if (!m_visible)
        return typed;
    for (const auto &[column, edit] : m_edits) {
        if (!SearchCriteria::trimmed(edit->text()).isEmpty())
            typed.push_back({column, edit->text()});
    }
    return typed;
}

QLineEdit *FilterRow::edit(const QString &column) const
{
    for (const auto &[name, edit] : m_edits) {
        if (name == column)
            return edit;
    }
    return nullptr;
}
