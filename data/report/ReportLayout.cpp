#include "data/report/ReportLayout.h"

#include "data/store/EnterpriseTable.h"
#include "data/search/Query.h"

#include <cmath>

QString BreakIntoLines(const QString &text, int width)
{
    if (width < 1)
        return text;
    QString result;
    result.reserve(text.size() + text.size() / width);
    int inLine = 0;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype length =
            text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2
                                                                                             : 1;
        // The break goes in front of a character only once the line is full,
        // so a text of exactly n lines gets no break at its end.
        if (inLine == width) {
            result += QChar(u'\r');
            inLine = 0;
        }
        result.append(text.constData() + i, length);
        ++inLine;
        i += length;
    }
    return result;
}

namespace ReportLayout {

namespace {

using enum Alignment;
namespace T = EnterpriseTable;

// The report template. The columns: header caption box (left, width), cell
// (left, width), text box (left or centre, top, width x height; width 0 is
// sized to the text), alignment, break width.
const Template layout{
    .paperWidth = 297.0,
    .paperHeight = 210.0,
    .margin = 9.9,
    .copies = 1,
    .baseFont = {QStringLiteral("SimSun"), 9},
    .titleBandHeight = 10.6,
    .titleCaption = QStringLiteral("报表"),
    .titleTop = 1.1,
    .titleFont = {QStringLiteral("SimSun"), 20, true, true, 0x000080},
    .headerBandHeight = 5.3,
    .headerFont = {QStringLiteral("SimSun"), 10, true},
    .detailBandHeight = 16.4,
    .cellPenWidth = 0.2,
    .columns = {{
        {T::enterpriseCode, 1.9, 25.4, 0.3, 27.3, 2.6, 6.6, 0, 4.5, Left, 0},
        {T::province, 31.5, 15.3, 27.0, 22.0, 38.5, 6.6, 0, 4.5, Centre, 0},
        {T::companyName, 49.2, 35.5, 48.7, 38.4, 50.8, 1.3, 31.0, 14.3, Left, 8},
        {T::address, 84.7, 44.2, 86.8, 44.2, 88.9, 1.3, 38.4, 14.3, Left, 10},
        {T::businessScope, 129.1, 45.8, 130.7, 46.8, 131.8, 1.3, 44.2, 14.3, Left, 12},
        {T::tradeCode, 175.4, 17.5, 175.2, 17.7, 185.1, 6.6, 0, 4.5, Centre, 0},
        {T::postcode, 192.1, 15.6, 191.8, 15.9, 199.6, 6.6, 0, 4.5, Centre, 0},
        {T::trade, 207.4, 21.2, 207.4, 22.2, 208.2, 1.6, 20.6, 14.3, Left, 6},
        {T::telephone, 228.6, 24.3, 228.6, 24.6, 230.7, 2.1, 21.4, 13.0, Left, 11},
        {T::fax, 252.7, 24.3, 252.9, 24.3, 254.0, 2.1, 21.4, 13.0, Left, 11},
    }},
};

// Band heights are given to a tenth of a millimetre; the tolerance keeps a
// band that fits exactly from being lost to rounding.
constexpr double bandFitTolerance = 1e-9;

int bandsThatFit(double height, double bandHeight)
{
    return std::max(0, int(std::floor(height / bandHeight + bandFitTolerance)));
}

} // namespace

const Template &reportTemplate()
{
    return layout;
}

int rowsOnFirstPage()
{
    return bandsThatFit(layout.printableHeight() - layout.titleBandHeight - layout.headerBandHeight,
                        layout.detailBandHeight);
}

int rowsOnLaterPage()
{
    return bandsThatFit(layout.printableHeight() - layout.headerBandHeight,
                        layout.detailBandHeight);
}

int pageCount(int rowCount)
{
    const int later = std::max(0, rowCount - rowsOnFirstPage());
    return 1 + (later + rowsOnLaterPage() - 1) / rowsOnLaterPage();
}

Page pageAt(int index, int rowCount)
{
    rowCount = std::max(rowCount, 0);
    if (index < 0)
        return {};
    if (index == 0)
        return {0, std::min(rowCount, rowsOnFirstPage()), true};
    const qint64 first = rowsOnFirstPage() + qint64(index - 1) * rowsOnLaterPage();
    if (first >= rowCount)
        return {rowCount, 0, false};
    return {int(first), int(std::min<qint64>(rowCount - first, rowsOnLaterPage())), false};
}

QList<Page> paginate(int rowCount)
{
    QList<Page> pages;
    const int count = pageCount(rowCount);
    pages.reserve(count);
    for (int i = 0; i < count; ++i)
        pages.append(pageAt(i, rowCount));
    return pages;
}

Report::Report(const Query *rows, PrintHook onPrint) : m_rows(rows), m_onPrint(std::move(onPrint))
{
    m_fields.fill(-1);
    if (!m_rows || !m_rows->isOpen())
        return;
    m_rowCount = m_rows->recordCount();
    for (int c = 0; c < columnCount; ++c)
        m_fields[size_t(c)] = m_rows->fieldIndex(layout.columns[size_t(c)].field);
}

QStringList Report::texts(int row) const
{
    QStringList texts;
    texts.reserve(columnCount);
    for (int c = 0; c < columnCount; ++c) {
        const int field = m_fields[size_t(c)];
        QString text =
            field < 0 || row < 0 || row >= m_rowCount ? QString() : m_rows->text(row, field);
        if (m_onPrint)
            m_onPrint(c, text);
        texts.append(std::move(text));
    }
    return texts;
}

void walk(Query &rows)
{
    if (!rows.isOpen() || rows.recordCount() == 0)
        return;
    // Every row in between is passed without being read: the pages read
    // their rows when they are painted. Where the walk ends is what counts.
    rows.first();
    rows.moveTo(rows.recordCount() - 1);
}

} // namespace ReportLayout
