#pragma once

#include <QString>
#include <QStringList>

#include <span>
#include <vector>

class ColumnRanks;

// How many companies of a result have each value of a column: the most
// frequent first, the rest together as "其他".
struct ResultCounts
{
    struct Entry
    {
        QString label;
        qint64 count = 0;
        // The value a search can narrow to: not the blanks, not the others.
        bool isValue = true;
    };

    QString column;
    std::vector<Entry> entries; // at most shown values, then 其他 when any are left
    qint64 total = 0;

    static inline const QString othersLabel = QStringLiteral("其他");
    // NULL and empty text, which every view shows alike.
    static inline const QString blankLabel = QStringLiteral("（空）");
    static inline const QString countCaption = QStringLiteral("企业数");
    // The values shown by name.
    static constexpr int shown = 15;
    // The columns a result is counted by: 省份 and 行业.
    static const QStringList &countedColumns();

    // Counts the rows of a result by their value in the ranked column; ties
    // in the column's order. Throws QuorvaneError for a column whose values
    // are too many to keep.
    static ResultCounts of(const ColumnRanks &ranks, std::span<const qint64> rowIds,
                           int shownValues = shown);

    // The counts as lines of fields under a line of captions, each field
    // passed through quote, fields joined by separator.
    QString table(QChar separator, QString (*quote)(const QString &)) const;
};
