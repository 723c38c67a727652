/*
 * Fills a form's bound widgets from the data source's current record. The constructor collects
 * each child carrying a "dataField" property once, then refresh runs again on every data-set and
 * record change. Each run writes the field's text into the widget and marks what the search
 * matched in it.
 */
#include "views/DbFieldLinks.h"

#include "data/search/DataSource.h"
#include "data/search/Query.h"
#include "data/store/QuorvaneError.h"
#include "views/MatchHighlight.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>

DbFieldLinks::DbFieldLinks(DataSource *source, QWidget *form) : QObject(form), m_source(source)
{
    // findChildren searches the whole widget tree, but only once: children added to the form later
    // are never bound.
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
        const QString column = field->property("dataField").toString();
        QString text;
        try {
            // A closed row set leaves text empty, so every bound widget is cleared rather than
            // keeping the old record.
            if (query->isOpen())
                text = query->fieldText(column);
        } catch (const QuorvaneError &) {
            // Refreshed from signals, even from a destructor: the connection
            // reports the damage itself.
        }
        // What the search matched in the value, marked as in the grid.
        const std::vector<TextRange> matched = m_source->matches().ranges(column, text);
        if (auto *edit = qobject_cast<QLineEdit *>(field)) {
            edit->setText(text);
            // Moves the cursor back to the start so a long value shows its beginning rather than
            // its end.
            edit->setCursorPosition(0);
            MatchHighlight::mark(edit, matched);
        } else if (auto *memo = qobject_cast<QPlainTextEdit *>(field)) {
            memo->setPlainText(text);
            MatchHighlight::mark(memo, matched);
        }
    }
}
