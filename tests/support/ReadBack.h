#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// Reads a written table back with readers that are not ours: openpyxl for
// .xlsx, Python's csv module for .csv. An empty cell of a workbook reads as
// a null QString.
struct ReadBack
{
    QList<QStringList> rows;
    // xlsx: title, freeze, filter, bold (header), widths, types (of the data
    // cells); csv: bom.
    QJsonObject info;
    QString error; // empty when the file was read
};

ReadBack readBack(const QString &path);
