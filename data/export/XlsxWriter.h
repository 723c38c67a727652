#pragma once

#include "data/export/Writer.h"
#include "data/store/EnterpriseTable.h"

#include <QString>

#include <memory>

namespace TableExport {

// A worksheet holds 1,048,576 rows; one is the header.
inline constexpr qint64 maxXlsxRows = 1048575;

// The message for a result too long for a worksheet.
QString tooManyRowsMessage(qint64 rows);

// An .xlsx workbook of one sheet named after the table: every value a
// text cell (so codes keep their leading zeros and long numbers all their
// digits), the header bold and frozen with an autofilter, columns as wide
// as their content. The sheet's XML is written here and deflated as the
// rows come, so that the rows' progress is the work's; libzip makes the
// archive of it in the temporary folder when finishing, and the archive
// is then copied to the device.
class XlsxWriter final : public Writer
{
public:
    // How the sheet is compressed. ISA-L is the program's; zlib's levels are
    // there to be measured against it.
    enum class Deflate { IsaL1, Zlib1, Zlib6 };

    explicit XlsxWriter(QIODevice *device, const QString &sheetName = EnterpriseTable::name,
                        Deflate deflate = Deflate::IsaL1);
    ~XlsxWriter() override;

    void writeHeader(const QStringList &names) override;
    void writeRow(std::span<const FieldView> row) override;
    bool finish(const Progress &progress = {}) override;

private:
    struct Workbook;
    std::unique_ptr<Workbook> d;
};

} // namespace TableExport
