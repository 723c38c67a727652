// The Jet reading layer under the connection: what the reader child makes
// of real files (both text encodings, deleted rows, other column types),
// every value kind checked against an independent Jet library's reading,
// and how the program takes a reader whose output cannot be trusted.

#include "data/jet/JetLoader.h"
#include "data/jet/JetReaderProtocol.h"
#include "data/store/QuorvaneError.h"
#include "data/store/Sqlite.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

namespace P = JetReaderProtocol;

// Fixture file names are appended directly to this path, so it ends with a slash.
const QString fixtures = QStringLiteral(QUORVANE_TEST_FIXTURES "/jet/");
// In expected rows: any text at all, for values no other source vouches for.
const QVariant anyText = QStringLiteral("\x01any");

// Reads a whole SQLite table in rowid order, as text, with NULL kept as an invalid QVariant. The
// name is quoted by doubling its double quotes, so any table name is accepted.
QList<QVariantList> tableRows(SqliteDatabase &db, const QString &table, QStringList *columns)
{
    QByteArray name = table.toUtf8();
    name.replace('"', "\"\"");
    SqliteStatement select(db.handle(), "SELECT * FROM \"" + name + "\" ORDER BY rowid");
    QList<QVariantList> rows;
    columns->clear();
    for (int c = 0; c < select.columnCount(); ++c)
        *columns << select.columnName(c);
    while (select.step()) {
        QVariantList row;
        for (int c = 0; c < select.columnCount(); ++c)
            row << (select.isNull(c) ? QVariant() : QVariant(select.text(c)));
        rows << row;
    }
    return rows;
}

// The bytes of a reader's stream, built frame by frame.
class StreamBuilder final
{
public:
    StreamBuilder() { m_bytes.append(P::magic, sizeof P::magic); }

    // The payload is the row count, the column count, and then for each name its length, its bytes
    // and a single type byte.
    StreamBuilder &header(quint32 rows, const QList<QByteArray> &names)
    {
        QByteArray payload = u32(rows) + u32(quint32(names.size()));
        for (const QByteArray &name : names)
            payload += u32(quint32(name.size())) + name + char(10); // Jet's text type
        return frame(P::Frame::Header, payload);
    }
    // A null QByteArray writes P::nullValue in place of a length and no bytes. An empty but
    // non-null one writes length 0, so NULL and empty text stay distinct.
    StreamBuilder &row(const QList<QByteArray> &values)
    {
        QByteArray payload;
        for (const QByteArray &value : values)
            payload += value.isNull() ? u32(P::nullValue) : u32(quint32(value.size())) + value;
        return frame(P::Frame::Row, payload);
    }
    // The end frame repeats the row count, which the loader compares with both the header and the
    // rows it has received.
    StreamBuilder &end(quint32 rows) { return frame(P::Frame::End, u32(rows)); }
    // The code byte is followed by the u32 7, and the "page past the end" case expects that 7 in
    // its message.
    StreamBuilder &failure(quint8 code) { return frame(P::Frame::Failure, char(code) + u32(7)); }
    StreamBuilder &frame(P::Frame kind, const QByteArray &payload)
    {
        return raw(char(kind) + u32(quint32(payload.size())) + payload);
    }
    // Appends bytes without any framing, for building streams that break the format.
    StreamBuilder &raw(const QByteArray &bytes)
    {
        m_bytes += bytes;
        return *this;
    }
    QByteArray bytes() const { return m_bytes; }

    // Every integer in the stream is four bytes, little-endian.
    static QByteArray u32(quint32 value)
    {
        QByteArray bytes(4, Qt::Uninitialized);
        qToLittleEndian(value, bytes.data());
        return bytes;
    }

private:
    QByteArray m_bytes;
};

// The page scans step through a file in pages of this size and look only at whole pages.
constexpr qsizetype pageSize = 4096;

// The caller must keep at + 2 within bytes. The same holds for u32At with 4 bytes.
quint16 u16At(const QByteArray &bytes, qsizetype at)
{
    return qFromLittleEndian<quint16>(bytes.constData() + at);
}

quint32 u32At(const QByteArray &bytes, qsizetype at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

// The independent library's reading of one table (types-jackcess.jsonl).
struct ExpectedTable
{
    QString name;
    QStringList columns;
    QStringList types;
    QList<QVariantList> rows;
};

// Every line is a JSON object. "k" set to "table" starts a new table from its "cols" pairs of name
// and type, and "row" appends its "v" array to the latest table, with JSON null becoming an
// invalid QVariant. A file that cannot be opened gives an empty list, which everyValueKind's table
// count then rejects.
QList<ExpectedTable> expectedTables(const QString &jsonl)
{
    QFile file(jsonl);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<ExpectedTable> tables;
    while (!file.atEnd()) {
        const QJsonObject line = QJsonDocument::fromJson(file.readLine()).object();
        const QString kind = line.value(QLatin1String("k")).toString();
        if (kind == QLatin1String("table")) {
            ExpectedTable table;
            table.name = line.value(QLatin1String("name")).toString();
            for (const QJsonValue &column : line.value(QLatin1String("cols")).toArray()) {
                table.columns << column.toArray().at(0).toString();
                table.types << column.toArray().at(1).toString();
            }
            tables << table;
        } else if (kind == QLatin1String("row")) {
            QVariantList row;
            for (const QJsonValue &value : line.value(QLatin1String("v")).toArray())
                row << (value.isNull() ? QVariant() : QVariant(value.toString()));
            tables.last().rows << row;
        }
    }
    return tables;
}

// The kinds of value that we write differently from the independent
// library, on purpose; the README of the fixtures names each.
struct Difference
{
    // kind is both the label and the key under which differenceFrom counts matches.
    const char *kind;
    std::function<bool(const QString &type, const QString &theirs, const QString &ours)> applies;
};

const QList<Difference> &intendedDifferences()
{
    // Built once. differenceFrom tries the entries in this order and counts a cell under the first
    // one that applies.
    static const QList<Difference> differences = {
        {"OLE object: empty text",
         [](const QString &type, const QString &, const QString &ours) {
             return type == QLatin1String("OLE") && ours.isEmpty();
         }},
        {"text cut at U+0000",
         [](const QString &type, const QString &theirs, const QString &ours) {
             // For example, their "ab", U+0000, "c" against our "ab" is intended.
             return (type == QLatin1String("TEXT") || type == QLatin1String("MEMO")) &&
                    theirs.contains(QChar(0)) && ours == theirs.left(theirs.indexOf(QChar(0)));
         }},
        {"fraction of a second rounded to the second",
         [](const QString &type, const QString &theirs, const QString &ours) {
             const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
             const QDateTime cut = QDateTime::fromString(theirs.left(19), format);
             // Their value must carry more than the 19 characters of a whole second, and ours must
             // equal that cut value or the next second. So a fraction may round either down or up.
             return type.endsWith(QLatin1String("DATE_TIME")) && theirs.size() > 19 &&
                    cut.isValid() &&
                    (ours == cut.toString(format) || ours == cut.addSecs(1).toString(format));
         }},
        {"fewer digits for the same number",
         [](const QString &type, const QString &theirs, const QString &ours) {
             const QByteArray a = theirs.toLatin1();
             const QByteArray b = ours.toLatin1();
             // The two texts must parse to the same value at the column's precision, and ours must
             // be strictly shorter. For example, "0.1000000015" and "0.1" parse to the same float.
             if (type == QLatin1String("FLOAT"))
                 return std::strtof(a.constData(), nullptr) ==
                            std::strtof(b.constData(), nullptr) &&
                        b.size() < a.size();
             return type == QLatin1String("DOUBLE") &&
                    std::strtod(a.constData(), nullptr) == std::strtod(b.constData(), nullptr) &&
                    b.size() < a.size();
         }},
    };
    return differences;
}

// Compares a table as the reader loaded it with the independent library's
// reading, cell by cell; returns the first difference not intended, or an
// empty text, and counts the intended ones by kind.
QString differenceFrom(const ExpectedTable &table, const QStringList &columns,
                       const QList<QVariantList> &rows, QMap<QString, int> *differences)
{
    // Columns and row count are checked before any cell, so a shifted table is reported once
    // rather than cell by cell.
    if (columns != table.columns)
        return QStringLiteral("%1: columns %2").arg(table.name, columns.join(u','));
    if (rows.size() != table.rows.size())
        return QStringLiteral("%1: %2 rows, not %3")
            .arg(table.name)
            .arg(rows.size())
            .arg(table.rows.size());
    for (qsizetype r = 0; r < rows.size(); ++r) {
        for (qsizetype c = 0; c < columns.size(); ++c) {
            const QVariant &theirs = table.rows[r][c];
            const QVariant &ours = rows[r][c];
            // The first column of our row serves as the row's ID in the message.
            const QString where = QStringLiteral("%1 row %2 (ID %3) column %4: %5 / %6")
                                      .arg(table.name)
                                      .arg(r)
                                      .arg(rows[r][0].toString(), columns[c],
                                           theirs.toString().left(60), ours.toString().left(60));
            // NULL must match NULL exactly, and no intended difference excuses a mismatch between
            // NULL and text.
            if (theirs.isNull() != ours.isNull())
                return where;
            if (theirs.toString() == ours.toString())
                continue;
            const auto intended = std::find_if(
                intendedDifferences().begin(), intendedDifferences().end(),
                [&](const Difference &d) {
                    return d.applies(table.types[c], theirs.toString(), ours.toString());
                });
            if (intended == intendedDifferences().end())
                return where;
            ++(*differences)[QString::fromLatin1(intended->kind)];
        }
    }
    return {};
}

// Calls f with the offset of every table definition page in bytes whose
// table has this many columns, one of them called column.
void forEachDefinition(QByteArray &bytes, int columns, const QString &column,
                       const std::function<void(qsizetype)> &f)
{
    // The name is matched as its UTF-16 code units in memory order. A page matches only if its
    // first byte is 2, the u16 at offset 45 equals columns, and the name occurs somewhere in the
    // page.
    const QByteArray name(reinterpret_cast<const char *>(column.utf16()), column.size() * 2);
    for (qsizetype at = 0; at + pageSize <= bytes.size(); at += pageSize) {
        if (bytes[at] == 2 && u16At(bytes, at + 45) == columns &&
            QByteArrayView(bytes).sliced(at, pageSize).contains(name))
            f(at);
    }
}

} // namespace

class TestJetReader final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void realFiles_data();
    void realFiles();
    void everyValueKind();
    void binaryKindWithoutName_data();
    void binaryKindWithoutName();
    void rowCoveringFewerColumns_data();
    void rowCoveringFewerColumns();
    void dateOutOfRange();
    void charactersOutsideTheBmp_data();
    void charactersOutsideTheBmp();
    void unreadableLongValue_data();
    void unreadableLongValue();

    void untrustedStream_data();
    void untrustedStream();

private:
    // Both helpers keep fixtures read-only: patches go to numbered copies in m_dir.
    QString patchedCopy(const QString &fixture, const std::function<void(QByteArray &)> &patch);
    QStringList load(const QString &path, const QString &table, QList<QVariantList> *rows);

    QTemporaryDir m_dir;
    // Numbers each copy so that several patches of the same fixture never share a file name.
    int m_copies = 0;
};

// Reads the fixture, applies the patch in memory and writes the result as copyN-fixture. It
// returns an empty path if the read or the full write fails. _data functions call it too, so
// copies can exist before their test runs.
QString TestJetReader::patchedCopy(const QString &fixture,
                                   const std::function<void(QByteArray &)> &patch)
{
    QFile source(fixtures + fixture);
    if (!source.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = source.readAll();
    patch(bytes);
    const QString path = m_dir.filePath(QStringLiteral("copy%1-%2").arg(++m_copies).arg(fixture));
    QFile copy(path);
    if (!copy.open(QIODevice::WriteOnly) || copy.write(bytes) != bytes.size())
        return {};
    return path;
}

// Loads a table; returns its column names and fills rows, or throws.
QStringList TestJetReader::load(const QString &path, const QString &table,
                                QList<QVariantList> *rows)
{
    // Each call loads into a fresh in-memory database, so tables from earlier loads never mix in.
    // A loading failure reaches the caller as a QuorvaneError.
    JetLoader loader(path);
    loader.setTableName(table);
    SqliteDatabase db = SqliteDatabase::openInMemory();
    loader.loadInto(db);
    QStringList columns;
    *rows = tableRows(db, table, &columns);
    return columns;
}

void TestJetReader::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Every loader that is not given a reader path uses the built reader set here. untrustedStream
    // passes its own.
    JetLoader::setReaderPath(QStringLiteral(QUORVANE_BIN_DIR "/quorvane-jet-reader"));
}

void TestJetReader::cleanupTestCase()
{
    // Clears the path so the setting does not outlast this test.
    JetLoader::setReaderPath(QString());
}

void TestJetReader::realFiles_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QStringList>("columns");
    QTest::addColumn<QList<QVariantList>>("rows");

    // Every code point from 1 to 0xFF. U+0000 is left out because text is cut at it, as one of the
    // intended differences shows.
    QString latin1;
    for (char16_t c = 1; c <= 0xFF; ++c)
        latin1 += QChar(c);
    // Rows 1-4 and 7-8 are stored one byte a character, row 5 as UTF-16.
    QTest::newRow("both text encodings")
        << "testUnicodeCompV2003.mdb"
        << "Table" << QStringList{"ID", "Unicode"}
        << QList<QVariantList>{{"1", "only ascii chars"},
                               {"2", "ääkkösiä"},
                               {"3", "Мир"},
                               // The file holds the oxia accents, which NFC would fold.
                               {"4", "ϰαὶ τ\u1f79τ' ἐγὼ Κ\u1f7bϰλωπα"},
                               {"5", "漢字仮名交じり文"},
                               {"6", anyText},
                               {"7", "ümlaut"},
                               {"8", latin1}};
    QTest::newRow("deleted row skipped")
        << "delTestV2000.mdb"
        << "Table" << QStringList{"a", "b"} << QList<QVariantList>{{"z", "y"}, {"v", "u"}};
    QTest::newRow("numbers and dates as text")
        << "fixedTextTestV2000.mdb"
        << "users" << QStringList{"i_user_id",   "c_user_login", "c_user_pwd",  "c_user_session",
                                  "c_user_name", "i_user_flags", "i_user_type", "i_user_merch",
                                  "c_flag_",     "d_stamp_"}
        << QList<QVariantList>{{"1", "CORE USER", anyText, "-1", "Core User", "1", "16408", "-1",
                                "N", "2009-11-05 23:41:28"},
                               {"2", "admin", anyText, "-1", "Admin User", "1", "81928", "120", "N",
                                "2009-10-22 03:57:13"}};
    QTest::newRow("password file")
        << "V2003_with-password.mdb"
        << "Table1" << QStringList{"ID", "Data"}
        << QList<QVariantList>{{"1", "One"}, {"2", "Two"}, {"3", "Three"}};
}

// Checks the loader's own column names and row count as well as the table it stored, so both views
// must agree.
void TestJetReader::realFiles()
{
    QFETCH(QString, file);
    QFETCH(QString, table);
    QFETCH(QStringList, columns);
    QFETCH(QList<QVariantList>, rows);

    JetLoader loader(fixtures + file);
    loader.setTableName(table);
    SqliteDatabase db = SqliteDatabase::openInMemory();
    loader.loadInto(db);
    QCOMPARE(loader.columnNames(), columns);
    QCOMPARE(loader.rowCount(), qint64(rows.size()));

    QStringList stored;
    QList<QVariantList> got = tableRows(db, table, &stored);
    QCOMPARE(stored, columns);
    QCOMPARE(got.size(), rows.size());
    for (qsizetype r = 0; r < rows.size(); ++r) {
        for (qsizetype c = 0; c < rows[r].size(); ++c) {
            // A cell marked anyText only has to be non-null. It is then overwritten with the
            // marker so the whole row can be compared at once.
            if (rows[r][c] == anyText) {
                QVERIFY(got[r][c].isValid());
                got[r][c] = anyText;
            }
        }
        QCOMPARE(got[r], rows[r]);
    }
}

void TestJetReader::everyValueKind()
{
    // Every table, row and cell of a file that holds every value kind with
    // its edge values, NULLs, deleted rows and moved rows, against what an
    // independent Jet library reads; rows in the table's order.
    const QList<ExpectedTable> tables = expectedTables(fixtures + "types-jackcess.jsonl");
    // The expected file must hold six tables. A missing or unreadable file gives zero and fails
    // here.
    QCOMPARE(tables.size(), 6);
    QMap<QString, int> differences;
    for (const ExpectedTable &table : tables) {
        QList<QVariantList> rows;
        // Each table is loaded by name from the same fixture, and the intended differences are
        // counted across all tables.
        const QStringList columns = load(fixtures + "types-jackcess.mdb", table.name, &rows);
        const QString difference = differenceFrom(table, columns, rows, &differences);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }
    // Each intended difference shows in the file, so the list stays true.
    for (const Difference &difference : intendedDifferences())
        QVERIFY2(differences.value(QString::fromLatin1(difference.kind)) > 0, difference.kind);
}

void TestJetReader::binaryKindWithoutName_data()
{
    QTest::addColumn<int>("type");

    // 0x11 holds objects; 0x0D, variable, holds data Access keeps for itself.
    QTest::newRow("0x11") << 0x11;
    QTest::newRow("0x0D") << 0x0D;
}

void TestJetReader::binaryKindWithoutName()
{
    QFETCH(int, type);

    // Jet's column types 0x0D and 0x11 have no name; their bytes come as
    // hexadecimal, like binary, laid out as the column's entry says. The
    // Misc table's binary column, retyped, must read the same.
    int retyped = 0;
    // In each definition page of a five-column table with a column named BIN, the entries start at
    // 63 plus 12 times the u32 at offset 51, and each entry is 25 bytes. For example, a u32 of 2
    // puts the first entry at offset 87 of the page. Only the entry whose first byte is 0x09 is
    // retyped.
    const QString path = patchedCopy("types-jackcess.mdb", [&](QByteArray &bytes) {
        forEachDefinition(bytes, 5, QStringLiteral("BIN"), [&](qsizetype at) {
            constexpr int columnEntry = 25;
            const qsizetype first = at + 63 + 12 * qsizetype(u32At(bytes, at + 51));
            for (int c = 0; c < 5; ++c) {
                if (bytes[first + columnEntry * c] == 0x09) {
                    bytes[first + columnEntry * c] = char(type);
                    ++retyped;
                }
            }
        });
    });
    // Exactly one entry in the whole file may be retyped.
    QCOMPARE(retyped, 1);
    QList<QVariantList> before;
    QList<QVariantList> after;
    load(fixtures + "types-jackcess.mdb", QStringLiteral("Misc"), &before);
    try {
        load(path, QStringLiteral("Misc"), &after);
    } catch (const QuorvaneError &error) {
        QFAIL(qPrintable(error.message()));
    }
    // Misc is loaded from the untouched fixture and from the copy, and every row must match. The
    // known binary value of the first row shows as uppercase hexadecimal.
    QCOMPARE(after, before);
    QCOMPARE(after[0][2].toString(), QStringLiteral("000102FF"));
}

// Each row drops exactly one column: the table's column count, then how many columns its rows are
// patched to cover.
void TestJetReader::rowCoveringFewerColumns_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("covered");

    // A row covers the columns its table had when it was written. Its null
    // mask keeps its size here, so only the count changes: the columns
    // below it read as before, those above as added later (NULL, a yes/no
    // no). Fixed columns the row covers must not be lost to the variable
    // ones it still has places for.
    QTest::newRow("Nums: currency among the fixed columns") << "Nums" << 10 << 9;
    QTest::newRow("Misc: yes/no in the null mask") << "Misc" << 5 << 4;
    QTest::newRow("Dates: the date no longer covered") << "Dates" << 3 << 2;
    QTest::newRow("Texts: a memo lost") << "Texts" << 6 << 5;
}

void TestJetReader::rowCoveringFewerColumns()
{
    QFETCH(QString, table);
    QFETCH(int, columns);
    QFETCH(int, covered);

    ExpectedTable expected;
    // Picks the expected reading of the named table. If none matches, the column-count check below
    // fails.
    for (const ExpectedTable &each : expectedTables(fixtures + "types-jackcess.jsonl")) {
        if (each.name == table)
            expected = each;
    }
    QCOMPARE(expected.columns.size(), columns);
    // Every row of the table, wherever it lies, told it covers fewer.
    int patched = 0;
    const QString path = patchedCopy("types-jackcess.mdb", [&](QByteArray &bytes) {
        // The definition is found by the table's last column. Its page number, the byte offset
        // divided by pageSize, is the owner that the data pages name. For example, a definition at
        // byte 8192 is owner 2.
        forEachDefinition(bytes, columns, expected.columns.last(), [&](qsizetype definition) {
            const quint32 owner = quint32(definition / pageSize);
            for (qsizetype at = 0; at + pageSize <= bytes.size(); at += pageSize) {
                // Only data pages, with first byte 1, whose u32 at offset 4 names this table are
                // patched.
                if (bytes[at] != 1 || u32At(bytes, at + 4) != owner)
                    continue;
                // The row count is the u16 at offset 12, followed by one u16 offset per row from
                // offset 14. The low 13 bits give where the row starts within the page.
                for (int r = 0; r < u16At(bytes, at + 12); ++r) {
                    const quint16 slot = u16At(bytes, at + 14 + 2 * r);
                    // Deleted rows and the pointers of moved ones hold no columns.
                    if ((slot & 0xC000) == 0xC000 || (slot & 0xC000) == 0x4000)
                        continue;
                    const qsizetype row = at + (slot & 0x1FFF);
                    // A row's first u16 is its column count. Only rows that cover every column are
                    // rewritten, so each row is patched at most once.
                    if (u16At(bytes, row) == columns) {
                        qToLittleEndian(quint16(covered), bytes.data() + row);
                        ++patched;
                    }
                }
            }
        });
    });
    // Every row of the table must have been found and patched, wherever it lies.
    QCOMPARE(patched, expected.rows.size());
    // The columns that are no longer covered are expected to read as NULL, except BOOLEAN, which
    // reads as "0".
    for (QVariantList &row : expected.rows) {
        for (int c = covered; c < columns; ++c)
            row[c] = expected.types[c] == QLatin1String("BOOLEAN") ? QVariant(QStringLiteral("0"))
                                                                   : QVariant();
    }

    QList<QVariantList> rows;
    QStringList names;
    try {
        names = load(path, table, &rows);
    } catch (const QuorvaneError &error) {
        QFAIL(qPrintable(error.message()));
    }
    QMap<QString, int> differences;
    const QString difference = differenceFrom(expected, names, rows, &differences);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestJetReader::dateOutOfRange()
{
    // 9999-12-31 23:59:59 is the last date; a number past it is no date and
    // the file is damaged, not a table with a made-up value in it.
    int found = 0;
    // Scans every byte offset for a double in that narrow range just under 2958466 and writes
    // 3000000 over it.
    const QString path = patchedCopy("types-jackcess.mdb", [&](QByteArray &bytes) {
        for (qsizetype at = 0; at + 8 <= bytes.size(); ++at) {
            double value;
            std::memcpy(&value, bytes.constData() + at, sizeof value);
            if (value > 2958465.99 && value < 2958466) {
                const double later = 3000000;
                std::memcpy(bytes.data() + at, &later, sizeof later);
                ++found;
            }
        }
    });
    // Exactly one such double may exist in the fixture, so the patch hits the intended date and
    // nothing else.
    QCOMPARE(found, 1);
    QList<QVariantList> rows;
    try {
        load(path, QStringLiteral("Dates"), &rows);
        QFAIL("a date past the year 9999 loaded");
    } catch (const QuorvaneError &error) {
        // The message must say the file is damaged and that a value is out of its type's range.
        QVERIFY2(error.message().contains(QStringLiteral("已损坏")), qPrintable(error.message()));
        QVERIFY2(error.message().contains(QStringLiteral("超出其类型的范围")),
                 qPrintable(error.message()));
    }
}

void TestJetReader::charactersOutsideTheBmp_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QByteArray>("patched");
    // The fixture is patched in place: the stored bytes occur exactly once and are swapped for
    // bytes of the same length, so no offset in the file moves.
    QTest::addColumn<QString>("expected"); // column 2 of the first row

    // Two CJK characters (4 bytes of UTF-16) become one of Extension B, a
    // surrogate pair of the same size.
    const QString before = QStringLiteral("企业1有限公司");
    const QString after = QStringLiteral("企业1\U00020BB7公司");
    const auto utf16 = [](const QString &text) {
        return QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    };
    QTest::newRow("UTF-16 text") << "waishang-jackcess-300.mdb" << QString::fromUtf8("外商")
                                 << utf16(before) << utf16(after)
                                 << QStringLiteral("示例外商投资企业1\U00020BB7公司");
    // Compressed text switches to two bytes a character at a zero byte and
    // back at the next; the 18 bytes stay 18.
    QTest::newRow("compressed text") << "testUnicodeCompV2003.mdb"
                                     << "Table" << QByteArray("\xff\xfeonly ascii chars", 18)
                                     << QByteArray("\xff\xfeonly \x00\x42\xd8\xb7\xdf\x00"
                                                   "chars",
                                                   18)
                                     << QStringLiteral("only \U00020BB7chars");
}

void TestJetReader::charactersOutsideTheBmp()
{
    QFETCH(QString, fixture);
    QFETCH(QString, table);
    QFETCH(QByteArray, stored);
    QFETCH(QByteArray, patched);
    QFETCH(QString, expected);

    int found = 0;
    const QString path = patchedCopy(fixture, [&](QByteArray &bytes) {
        found = int(bytes.count(stored));
        bytes.replace(stored, patched);
    });
    QCOMPARE(found, 1);
    QList<QVariantList> rows;
    const QStringList columns = load(path, table, &rows);
    // The text checked is column 1 in Table and column 2 in 外商.
    const int column = table == QLatin1String("Table") ? 1 : 2;
    QCOMPARE(rows[0][column].toString(), expected);
}

void TestJetReader::unreadableLongValue_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");

    const QString file = QStringLiteral("types-jackcess.mdb");
    // Applies f to every page whose first byte is 1 and whose bytes 4 to 7 read "LVAL".
    const auto eachLongValuePage = [](QByteArray &bytes, const std::function<void(char *)> &f) {
        for (qsizetype at = 0; at + pageSize <= bytes.size(); at += pageSize) {
            if (bytes[at] == 1 && bytes.mid(at + 4, 4) == "LVAL")
                f(bytes.data() + at);
        }
    };
    // Each copy is made while the data is set up, and each damages every such page in one way.
    QTest::newRow("pages zeroed") << patchedCopy(file, [&](QByteArray &bytes) {
        eachLongValuePage(bytes, [](char *page) { std::fill(page, page + pageSize, 0); });
    }) << QStringLiteral("长文本无法读取");
    QTest::newRow("pages of another owner") << patchedCopy(file, [&](QByteArray &bytes) {
        eachLongValuePage(bytes, [](char *page) { page[4] = 'X'; });
    }) << QStringLiteral("长文本无法读取");
    // ORing 0xC0 into each slot's high byte sets the top two bits of the little-endian u16. That
    // is the same pattern rowCoveringFewerColumns skips as a deleted row.
    QTest::newRow("rows deleted") << patchedCopy(file, [&](QByteArray &bytes) {
        eachLongValuePage(bytes, [](char *page) {
            const int rows = qFromLittleEndian<quint16>(page + 12);
            for (int r = 0; r < rows; ++r)
                page[14 + 2 * r + 1] = char(page[14 + 2 * r + 1] | 0xC0);
        });
    }) << QStringLiteral("长文本无法读取");
}

// Every damaged copy must fail as a whole, with a message that says the file is damaged, gives the
// cause and shows the copy's path in native form.
void TestJetReader::unreadableLongValue()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);

    // The memos of the table Texts are stored on long-value pages; without
    // them the table is damaged, not a table of empty memos.
    QList<QVariantList> rows;
    try {
        load(path, QStringLiteral("Texts"), &rows);
        QFAIL("a table with unreadable memos loaded");
    } catch (const QuorvaneError &error) {
        QVERIFY2(error.message().contains(QStringLiteral("已损坏")), qPrintable(error.message()));
        QVERIFY2(error.message().contains(expected), qPrintable(error.message()));
        QVERIFY2(error.message().contains(QDir::toNativeSeparators(path)),
                 qPrintable(error.message()));
    }
}

// Each row gives the bytes a reader prints, its exit code and a text the error must contain. An
// empty text means the load must succeed.
void TestJetReader::untrustedStream_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("expected"); // "" loads

    using S = StreamBuilder;
    const QList<QByteArray> ab = {"a", "b"};
    const QString invalid = QStringLiteral("输出无效");
    const QString ended = QStringLiteral("异常退出");

    // Row 1 has NULL in b and row 2 has empty text in a. The success check expects exactly these
    // values.
    QTest::newRow("sound")
        << S().header(2, ab).row({"x", QByteArray()}).row({"", "y"}).end(2).bytes() << 0
        << QString();
    QTest::newRow("no table") << S().failure(quint8(P::Failure::NoTable)).bytes() << 0
                              << QStringLiteral("中没有表");
    QTest::newRow("page past the end")
        << S().header(1, ab).failure(quint8(P::Failure::PageOutOfFile)).bytes() << 0
        << QStringLiteral("第 7 页超出文件末尾");
    QTest::newRow("nothing at all") << QByteArray() << 0 << ended;
    // The first four bytes are replaced and the rest of a valid stream is kept, so only the magic
    // is wrong.
    QTest::newRow("wrong magic") << QByteArray("QJR2") + S().header(1, ab).bytes().mid(4) << 0
                                 << invalid;
    QTest::newRow("stops before the end")
        << S().header(2, ab).row({"x", "y"}).bytes() << 0 << ended;
    // Dropping the last two bytes ends the stream inside the row frame.
    QTest::newRow("cut inside a frame")
        << S().header(2, ab).row({"x", "y"}).bytes().chopped(2) << 0 << ended;
    // The row count from the end frame matches the rows sent, but not the header. This case has
    // its own message, giving both counts.
    QTest::newRow("fewer rows than the table claims")
        << S().header(2, ab).row({"x", "y"}).end(1).bytes() << 0
        << QStringLiteral("定义记有 2 行，实际读出 1 行");
    // The end frame claims two rows when only one was sent.
    QTest::newRow("end miscounts")
        << S().header(2, ab).row({"x", "y"}).end(2).bytes() << 0 << invalid;
    QTest::newRow("row before header") << S().row({"x", "y"}).end(1).bytes() << 0 << invalid;
    // A header with zero columns is refused, and so is one with 257 columns.
    QTest::newRow("no columns") << S().header(0, {}).end(0).bytes() << 0 << invalid;
    QList<QByteArray> many;
    for (int i = 0; i < 257; ++i)
        many << "c" + QByteArray::number(i);
    QTest::newRow("too many columns") << S().header(0, many).end(0).bytes() << 0 << invalid;
    // Names that differ only in letter case count as the same name.
    QTest::newRow("same name twice")
        << S().header(0, {"Name", "NAME"}).end(0).bytes() << 0 << invalid;
    QTest::newRow("empty name") << S().header(0, {"a", ""}).end(0).bytes() << 0 << invalid;
    QTest::newRow("name not UTF-8")
        << S().header(0, {"a", "\xff\xfe"}).end(0).bytes() << 0 << invalid;
    QTest::newRow("value not UTF-8")
        << S().header(1, ab).row({"x", "\xc3"}).end(1).bytes() << 0 << invalid;
    QTest::newRow("row short of a value")
        << S().header(1, ab).row({"x"}).end(1).bytes() << 0 << invalid;
    // The second value declares one byte but two follow, so one byte is left over in the frame.
    QTest::newRow("row with bytes over")
        << S().header(1, ab).frame(P::Frame::Row, S::u32(1) + "x" + S::u32(1) + "yz").end(1).bytes()
        << 0 << invalid;
    // The declared length of 1000 runs past the single byte the frame holds.
    QTest::newRow("value longer than its frame")
        << S().header(1, ab)
               .frame(P::Frame::Row, S::u32(1) + "x" + S::u32(1000) + "y")
               .end(1)
               .bytes()
        << 0 << invalid;
    // A frame that claims almost 4 GB but holds only two bytes.
    QTest::newRow("frame claims 4 GB")
        << S().header(1, ab).raw(QByteArray("R") + S::u32(0xFFFFFFF0u) + "xy").bytes() << 0
        << invalid;
    QTest::newRow("unknown frame")
        << S().header(0, ab).frame(P::Frame('?'), "").end(0).bytes() << 0 << invalid;
    QTest::newRow("unknown failure") << S().header(0, ab).failure(200).bytes() << 0 << invalid;
    QTest::newRow("bytes after the end")
        << S().header(0, ab).end(0).raw("Z").bytes() << 0 << invalid;
    QTest::newRow("frame after the end")
        << S().header(0, ab).end(0).row({"x", "y"}).bytes() << 0 << invalid;
    // A complete, valid stream still fails if the reader exits with code 1, and it is reported as
    // an abnormal exit.
    QTest::newRow("whole stream, then failed") << S().header(0, ab).end(0).bytes() << 1 << ended;
}

void TestJetReader::untrustedStream()
{
    QFETCH(QByteArray, stream);
    QFETCH(int, exitCode);
    QFETCH(QString, expected);

    // A stand-in reader that says exactly these bytes.
    const QString base =
        m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), '-'));
    QFile data(base + QStringLiteral(".stream"));
    QVERIFY(data.open(QIODevice::WriteOnly));
    data.write(stream);
    data.close();
    QFile script(base + QStringLiteral(".sh"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The script prints the stream file unchanged and then exits with the row's code. It is made
    // executable for its owner only.
    script.write("#!/bin/sh\ncat '" + QFile::encodeName(data.fileName()) + "'\nexit " +
                 QByteArray::number(exitCode) + "\n");
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);

    const QString database = fixtures + QStringLiteral("delTestV2000.mdb");
    JetLoader loader(database, script.fileName());
    loader.setTableName(QStringLiteral("t"));
    SqliteDatabase db = SqliteDatabase::openInMemory();
    QString error;
    try {
        loader.loadInto(db);
    } catch (const QuorvaneError &e) {
        error = e.message();
    }

    // On success, the names come from the header, and NULL and empty text must stay distinct in
    // the stored table.
    if (expected.isEmpty()) {
        QCOMPARE(error, QString());
        QStringList columns;
        const QList<QVariantList> rows = tableRows(db, QStringLiteral("t"), &columns);
        QCOMPARE(columns, (QStringList{"a", "b"}));
        QCOMPARE(rows, (QList<QVariantList>{{"x", QVariant()}, {"", "y"}}));
        return;
    }
    // Every failure names the database's native path.
    QVERIFY2(error.contains(expected), qPrintable(error));
    QVERIFY2(error.contains(QDir::toNativeSeparators(database)), qPrintable(error));
    // A refused stream must leave no table at all in the database, not even an empty or partly
    // filled one.
    SqliteStatement tables(db.handle(), "SELECT count(*) FROM sqlite_master");
    QVERIFY(tables.step());
    QCOMPARE(tables.int64(0), 0);
}

// Runs the tests without a GUI application.
QTEST_GUILESS_MAIN(TestJetReader)
#include "tst_jetreader.moc"
