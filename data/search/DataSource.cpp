/*
 * Passes the query's state changes and scrolls to the views as dataSetChanged and recordChanged,
 * and drops them while controls are disabled.
 */
#include "data/search/DataSource.h"

#include "data/search/Query.h"

DataSource::DataSource(Query *dataSet, QObject *parent) : QObject(parent), m_dataSet(dataSet)
{
    connect(dataSet, &Query::stateChanged, this, [this] {
        if (!controlsDisabled())
            Q_EMIT dataSetChanged();
    });
    connect(dataSet, &Query::afterScroll, this, [this] {
        if (!controlsDisabled())
            Q_EMIT recordChanged();
    });
}

void DataSource::disableControls()
{
    ++m_disabled;
}

void DataSource::enableControls()
{
    // An unmatched resume is ignored, and only the outermost resume sends both signals, once each.
    if (m_disabled == 0 || --m_disabled > 0)
        return;
    Q_EMIT dataSetChanged();
    Q_EMIT recordChanged();
}
