// quorvane-jet-reader: reads one table of a Jet 4.0 database and streams it
// on standard output in the format of data/jet/JetReaderProtocol.h.
//
// It runs as a child of the program because libmdb trusts the file: a
// damaged database can make it crash or loop for ever. Here that costs only
// this process; the program notices and reports the file as damaged.
//
// libmdb opens the file, reads (and decrypts) pages and parses table
// definitions. Which pages hold the table, which rows are live, where a
// moved row lives, where each value lies in its row and what its text is
// are decided here: libmdb's own walk stops quietly at the first page it
// cannot read, skips moved rows or returns them out of place, loses fixed
// values of rows written before columns were added, reads text as UCS-2
// and writes dates and numbers in ways that do not survive a round trip.
// Everything
// that does not add up is reported as damage; a table is sent whole or not
// at all.

#include "data/jet/JetReaderProtocol.h"
#include "tools/jetreader/JetValueText.h"

// glib first: mdbtools.h uses its types without including it in C++.
#include <glib.h>

#include <mdbtools.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace P = JetReaderProtocol;

// Exit statuses other than 0; the program takes any of them as a failed read.
constexpr int exitUsage = 2;
constexpr int exitOutputLost = 3;

// Jet 4.0 page layout.
constexpr std::size_t pageSize = 4096;
constexpr unsigned pageTypeData = 0x01;
constexpr unsigned pageTypeUsageMap = 0x05;
constexpr unsigned ownerOffset = 4;
constexpr unsigned rowCountOffset = 12;
constexpr unsigned rowTableOffset = 14;
constexpr unsigned offsetMask = 0x1fff;
// A row slot's two top bits: 0x8000 alone marks a row that moved here and is
// reached only through the pointer it left behind; 0x4000 alone marks that
// pointer; both together mark a deleted row.
constexpr unsigned slotNotInScan = 0x8000;
constexpr unsigned slotMoved = 0x4000;
constexpr unsigned slotDeleted = slotNotInScan | slotMoved;
// Long values (memo) live on data pages owned by this tag, not by a table.
constexpr std::uint32_t longValueOwner = 0x4C41564C; // "LVAL"
constexpr unsigned tdefUsageMapOffset = 55;
constexpr unsigned catalogTablePage = 2;
constexpr unsigned catalogIdPageMask = 0x00FFFFFF;
constexpr int catalogTypeMask = 0x7F;
// A moved row points at its new place; a chain longer than this is a loop.
constexpr int maxMoveHops = 8;
constexpr std::size_t memoHeaderSize = 12;
constexpr std::uint32_t memoLengthMask = 0x3FFFFFFF;
constexpr std::uint32_t memoInline = 0x80000000;
constexpr std::uint32_t memoOneRow = 0x40000000;
// Jet's two column types that libmdb leaves unnamed: 0x0D, a variable
// column Access keeps data of its own in, and 0x11, another kind of object.
// Their bytes have no text; like binary columns they are sent as
// hexadecimal, laid out as the column's entry says.
constexpr int typeUnnamed0D = 0x0D;
constexpr int typeUnnamed11 = 0x11;
// A table definition: its counts, then one entry per index and per column,
// then the columns' names; it goes on to further pages, each of which
// names the next at nextDefinitionPage and holds data from definitionData.
constexpr unsigned tdefColumnCountOffset = 45;
constexpr unsigned tdefRealIndexCountOffset = 51;
constexpr unsigned tdefEntriesOffset = 63;
constexpr unsigned tdefRealIndexEntrySize = 12;
constexpr unsigned tdefColumnEntrySize = 25;
constexpr unsigned tdefColumnNumberOffset = 5;
constexpr unsigned nextDefinitionPage = 4;
constexpr unsigned definitionData = 8;
// A definition longer than this many pages is a loop.
constexpr int maxDefinitionPages = 64;
// Jet 4 text and binary columns hold at most 255 characters, 510 bytes.
constexpr int maxVariableColumnSize = 510;

using JetValueText::u16;
using JetValueText::u32;

// A row's address as Jet stores it: the row number, then a 3-byte page.
struct RowAddress
{
    std::uint32_t page;
    unsigned row;
};

RowAddress rowAddress(const unsigned char *p)
{
    return {std::uint32_t(p[1]) | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]) << 16, p[0]};
}

// The protocol goes to a private copy of standard output; the real one is
// pointed at standard error, so whatever libmdb prints cannot mix with it.
class Output final
{
public:
    bool open()
    {
        const int fd = dup(STDOUT_FILENO);
        if (fd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
            return false;
        m_file = fdopen(fd, "wb");
        if (!m_file)
            return false;
        setvbuf(m_file, nullptr, _IOFBF, 1 << 16);
        return std::fwrite(P::magic, 1, sizeof P::magic, m_file) == sizeof P::magic;
    }

    void frame(P::Frame kind, const std::string &payload)
    {
        std::string head(1, char(kind));
        appendU32(head, std::uint32_t(payload.size()));
        write(head);
        write(payload);
    }

    void flush()
    {
        if (std::fflush(m_file) != 0)
            std::_Exit(exitOutputLost); // the program went away; nobody is left to tell
    }

    static void appendU32(std::string &out, std::uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            out.push_back(char((value >> (8 * i)) & 0xff));
    }

private:
    void write(const std::string &bytes)
    {
        if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), m_file) != bytes.size())
            std::_Exit(exitOutputLost);
    }

    std::FILE *m_file = nullptr;
};

Output out;
// While the catalog is read, every fault is the catalog's.
bool readingCatalog = false;

[[noreturn]] void fail(P::Failure failure, std::uint32_t detail, const char *note)
{
    std::string payload(1, char(readingCatalog ? P::Failure::BadCatalog : failure));
    Output::appendU32(payload, detail);
    payload += note;
    out.frame(P::Frame::Failure, payload);
    out.flush();
    std::exit(0);
}

// ---- Pages and rows -----------------------------------------------------

class Database final
{
public:
    Database(MdbHandle *mdb, std::uint64_t pageCount) : m_mdb(mdb), m_pageCount(pageCount) {}

    MdbHandle *handle() const { return m_mdb; }
    bool holds(std::uint32_t page) const { return page < m_pageCount; }

    // Reads a page into libmdb's page buffer, where rows are parsed.
    const unsigned char *readPage(std::uint32_t page, const char *what)
    {
        check(page, what);
        if (mdb_read_pg(m_mdb, page) != ssize_t(pageSize))
            fail(P::Failure::BadPage, page, what);
        return m_mdb->pg_buf;
    }

    // Reads a page into the spare buffer, leaving the page buffer alone.
    const unsigned char *readOtherPage(std::uint32_t page, const char *what)
    {
        check(page, what);
        if (mdb_read_alt_pg(m_mdb, page) != ssize_t(pageSize))
            fail(P::Failure::BadPage, page, what);
        return m_mdb->alt_pg_buf;
    }

    bool isDataPageOf(const unsigned char *page, std::uint32_t owner) const
    {
        return page[0] == pageTypeData && u32(page + ownerOffset) == owner;
    }

private:
    void check(std::uint32_t page, const char *what) const
    {
        if (!holds(page))
            fail(P::Failure::PageOutOfFile, page, what);
    }

    MdbHandle *m_mdb;
    std::uint64_t m_pageCount;
};

std::uint16_t slotOf(const unsigned char *page, unsigned row)
{
    return u16(page + rowTableOffset + 2 * row);
}

unsigned rowCountOf(const unsigned char *page, std::uint32_t number)
{
    const unsigned rows = u16(page + rowCountOffset);
    if (rowTableOffset + 2 * std::size_t(rows) > pageSize)
        fail(P::Failure::BadPage, number, "row count beyond the page");
    return rows;
}

// Where a row's bytes are on its page: from its offset to the previous
// row's offset (rows are stored from the end of the page backwards).
struct Span
{
    unsigned start;
    unsigned size;
};

Span spanOf(const unsigned char *page, unsigned row, std::uint32_t number)
{
    const unsigned rows = rowCountOf(page, number);
    if (row >= rows)
        fail(P::Failure::BadRow, number, "no such row on the page");
    const unsigned start = slotOf(page, row) & offsetMask;
    const unsigned end = row == 0 ? unsigned(pageSize) : slotOf(page, row - 1) & offsetMask;
    if (start < rowTableOffset + 2 * rows || start >= end || end > pageSize)
        fail(P::Failure::BadRow, number, "row outside its page");
    return {start, end - start};
}

// A long value: inline after its 12-byte header, in one row of a long-value
// page, or in a chain of such rows, each starting with the address of the
// next. Its length is checked against what is found; nothing is reserved
// for the declared length, which a damaged file can make anything.
std::string longValueBytes(Database &db, const unsigned char *field, std::size_t size,
                           std::uint32_t page)
{
    if (size < memoHeaderSize)
        fail(P::Failure::BadLongValue, page, "long value header cut short");
    const std::uint32_t head = u32(field);
    const std::uint32_t length = head & memoLengthMask;
    const std::uint32_t kind = head & ~memoLengthMask;
    if (kind == memoInline) {
        if (size - memoHeaderSize != length)
            fail(P::Failure::BadLongValue, page, "inline long value of the wrong length");
        return std::string(reinterpret_cast<const char *>(field + memoHeaderSize), length);
    }
    if (kind != memoOneRow && kind != 0)
        fail(P::Failure::BadLongValue, page, "unknown kind of long value");

    std::string bytes;
    std::set<std::pair<std::uint32_t, unsigned>> visited;
    RowAddress at = rowAddress(field + 4);
    for (;;) {
        if (!visited.insert({at.page, at.row}).second)
            fail(P::Failure::BadLongValue, at.page, "long value loops");
        if (!db.holds(at.page))
            fail(P::Failure::BadLongValue, at.page, "long value past the end of the file");
        const unsigned char *lval = db.readOtherPage(at.page, "long value page");
        if (!db.isDataPageOf(lval, longValueOwner))
            fail(P::Failure::BadLongValue, at.page, "not a long value page");
        if (slotOf(lval, at.row) & slotNotInScan)
            fail(P::Failure::BadLongValue, at.page, "long value deleted");
        const Span span = spanOf(lval, at.row, at.page);
        if (kind == memoOneRow) {
            if (span.size != length)
                fail(P::Failure::BadLongValue, at.page, "long value of the wrong length");
            return std::string(reinterpret_cast<const char *>(lval + span.start), span.size);
        }
        if (span.size < 4)
            fail(P::Failure::BadLongValue, at.page, "long value piece cut short");
        const unsigned char *piece = lval + span.start;
        if (bytes.size() + (span.size - 4) > length)
            fail(P::Failure::BadLongValue, at.page, "long value longer than declared");
        bytes.append(reinterpret_cast<const char *>(piece + 4), span.size - 4);
        if (u32(piece) == 0)
            break;
        at = rowAddress(piece);
    }
    if (bytes.size() != length)
        fail(P::Failure::BadLongValue, page, "long value shorter than declared");
    return bytes;
}

struct Table
{
    MdbCatalogEntry entry{};
    MdbTableDef *def = nullptr;
    std::vector<MdbColumn *> columns;
    // The columns' names as the definition stores them, decoded here:
    // libmdb writes "?" for each half of a character outside the BMP.
    std::vector<std::string> names;
    // The most columns a row may claim: deleted columns keep their place
    // in rows written before, so the highest number counts, not the count.
    unsigned rowColumns = 0;
    // What a row as long as the definition holds: every fixed column, and
    // the variable ones up to the highest number.
    unsigned fixedColumns = 0;
    unsigned variableColumns = 0;

    std::uint32_t page() const { return std::uint32_t(entry.table_pg); }

    Table() = default;
    Table(const Table &) = delete;
    Table &operator=(const Table &) = delete;
    ~Table()
    {
        if (def)
            mdb_free_tabledef(def);
    }
};

// The bytes a fixed-size type takes; 0 for the others.
int fixedSize(int type)
{
    switch (type) {
    case MDB_BYTE:
        return 1;
    case MDB_INT:
        return 2;
    case MDB_LONGINT:
    case MDB_FLOAT:
        return 4;
    case MDB_MONEY:
    case MDB_DOUBLE:
    case MDB_DATETIME:
        return 8;
    case MDB_REPID:
        return 16;
    case MDB_NUMERIC:
        return JetValueText::numericBytes;
    default:
        return 0;
    }
}

bool knownType(int type)
{
    switch (type) {
    case MDB_BOOL:
    case MDB_BINARY:
    case MDB_TEXT:
    case MDB_OLE:
    case MDB_MEMO:
    case typeUnnamed0D:
    case typeUnnamed11:
        return true;
    default:
        return fixedSize(type) != 0;
    }
}

// A definition that contradicts itself is damaged: read as it is, rows
// would come out with a column lost, shifted or garbled and nothing to show it.
void checkColumns(Table &table, std::uint32_t page)
{
    std::set<int> numbers, varNumbers;
    std::vector<std::pair<int, int>> fixedRanges;
    for (const MdbColumn *col : table.columns) {
        const int type = col->col_type;
        if (!knownType(type))
            fail(P::Failure::BadTableDef, page, "column of an unknown type");
        // Jet stores Decimal among the variable columns, at its full size.
        if (const int size = fixedSize(type);
            size && (col->col_size != size || (!col->is_fixed && type != MDB_NUMERIC)))
            fail(P::Failure::BadTableDef, page, "fixed column of the wrong size");
        if ((type == MDB_TEXT || type == MDB_BINARY) &&
            (col->col_size <= 0 || col->col_size > maxVariableColumnSize))
            fail(P::Failure::BadTableDef, page, "column size out of range");
        // The number is the column's bit in each row's null mask.
        if (col->col_num < 0 || unsigned(col->col_num) >= P::maxColumns ||
            !numbers.insert(col->col_num).second)
            fail(P::Failure::BadTableDef, page, "column numbers repeat");
        table.rowColumns = std::max(table.rowColumns, unsigned(col->col_num) + 1);
        if (col->is_fixed)
            ++table.fixedColumns;
        else
            table.variableColumns = std::max(table.variableColumns, col->var_col_num + 1);
        // A yes/no value lives in the null mask and takes no bytes.
        if (type == MDB_BOOL)
            continue;
        if (col->is_fixed) {
            if (col->fixed_offset < 0 || col->col_size <= 0)
                fail(P::Failure::BadTableDef, page, "fixed column out of place");
            fixedRanges.emplace_back(col->fixed_offset, col->fixed_offset + col->col_size);
        } else if (!varNumbers.insert(int(col->var_col_num)).second) {
            fail(P::Failure::BadTableDef, page, "variable columns repeat");
        }
    }
    table.rowColumns = std::max(table.rowColumns, unsigned(table.def->num_cols));
    std::sort(fixedRanges.begin(), fixedRanges.end());
    for (std::size_t i = 1; i < fixedRanges.size(); ++i) {
        if (fixedRanges[i].first < fixedRanges[i - 1].second)
            fail(P::Failure::BadTableDef, page, "fixed columns overlap");
    }
}

// The definition's pages joined: a field that runs past the end of one
// page goes on at the data of the next, as Jet writes it.
std::string definitionBytes(Database &db, std::uint32_t page)
{
    std::string bytes;
    std::set<std::uint32_t> seen;
    for (std::uint32_t at = page; at != 0;) {
        if (!seen.insert(at).second || int(seen.size()) > maxDefinitionPages)
            fail(P::Failure::BadTableDef, page, "definition pages loop");
        const unsigned char *data = db.readOtherPage(at, "table definition");
        const unsigned skip = at == page ? 0 : definitionData;
        bytes.append(reinterpret_cast<const char *>(data) + skip, pageSize - skip);
        at = u32(data + nextDefinitionPage);
    }
    return bytes;
}

std::vector<std::string> columnNames(Database &db, const Table &table, std::uint32_t page)
{
    const std::string bytes = definitionBytes(db, page);
    const auto *d = reinterpret_cast<const unsigned char *>(bytes.data());
    const unsigned count = u16(d + tdefColumnCountOffset);
    const std::size_t entries =
        tdefEntriesOffset + std::size_t(u32(d + tdefRealIndexCountOffset)) * tdefRealIndexEntrySize;
    if (count != table.columns.size() ||
        entries + std::size_t(count) * tdefColumnEntrySize > bytes.size())
        fail(P::Failure::BadTableDef, page, "column entries");
    std::size_t at = entries + std::size_t(count) * tdefColumnEntrySize;
    // Names come in the order of the entries; libmdb sorts its columns.
    std::unordered_map<int, std::string> byNumber;
    for (unsigned i = 0; i < count; ++i) {
        if (at + 2 > bytes.size())
            fail(P::Failure::BadTableDef, page, "column names cut short");
        const std::size_t length = u16(d + at);
        at += 2;
        if (length == 0 || at + length > bytes.size())
            fail(P::Failure::BadTableDef, page, "column name out of place");
        std::string name = JetValueText::textValue(d + at, length);
        at += length;
        const int number =
            int(u16(d + entries + std::size_t(i) * tdefColumnEntrySize + tdefColumnNumberOffset));
        if (name.empty() || !byNumber.emplace(number, std::move(name)).second)
            fail(P::Failure::BadTableDef, page, "column names");
    }
    std::vector<std::string> names;
    for (const MdbColumn *col : table.columns) {
        const auto found = byNumber.find(col->col_num);
        if (found == byNumber.end())
            fail(P::Failure::BadTableDef, page, "column names");
        names.push_back(found->second);
    }
    return names;
}

void readDefinition(Database &db, Table &table, const char *name, std::uint32_t page)
{
    MdbHandle *mdb = db.handle();
    table.entry.mdb = mdb;
    table.entry.object_type = MDB_TABLE;
    table.entry.table_pg = page;
    std::snprintf(table.entry.object_name, sizeof table.entry.object_name, "%s", name);
    table.def = mdb_read_table(&table.entry);
    if (!table.def)
        fail(P::Failure::BadTableDef, page, "table definition");
    if (table.def->num_cols == 0 || table.def->num_cols > P::maxColumns)
        fail(P::Failure::TooManyColumns, table.def->num_cols, "column count");
    if (!mdb_read_columns(table.def) || table.def->columns->len != table.def->num_cols)
        fail(P::Failure::BadTableDef, page, "columns");
    for (unsigned i = 0; i < table.def->num_cols; ++i)
        table.columns.push_back(static_cast<MdbColumn *>(g_ptr_array_index(table.def->columns, i)));
    checkColumns(table, page);
    table.names = columnNames(db, table, page);
}

// The table's data pages, in order, from its usage map: a row that either
// holds a bitmap of pages itself or lists the map pages that hold them.
std::vector<std::uint32_t> dataPages(Database &db, const Table &table)
{
    const unsigned char *tdef = db.readOtherPage(table.page(), "table definition");
    const RowAddress where = rowAddress(tdef + tdefUsageMapOffset);
    const unsigned char *holder = db.readOtherPage(where.page, "usage map");
    if (holder[0] != pageTypeData || (slotOf(holder, where.row) & slotNotInScan))
        fail(P::Failure::BadUsageMap, where.page, "usage map row missing");
    const Span span = spanOf(holder, where.row, where.page);
    const std::vector<unsigned char> map(holder + span.start, holder + span.start + span.size);

    std::vector<std::uint32_t> pages;
    const auto addBits = [&](const unsigned char *bits, std::size_t bytes, std::uint64_t first) {
        for (std::size_t i = 0; i < bytes * 8; ++i) {
            if (bits[i / 8] & (1u << (i % 8))) {
                const std::uint64_t page = first + i;
                if (page > UINT32_MAX)
                    fail(P::Failure::BadUsageMap, where.page, "page number overflows");
                pages.push_back(std::uint32_t(page));
            }
        }
    };
    if (map[0] == 0) {
        if (map.size() < 5)
            fail(P::Failure::BadUsageMap, where.page, "usage map cut short");
        addBits(map.data() + 5, map.size() - 5, u32(map.data() + 1));
    } else if (map[0] == 1) {
        const std::size_t pagesPerMapPage = (pageSize - 4) * 8;
        for (std::size_t k = 0; 1 + 4 * k + 4 <= map.size(); ++k) {
            const std::uint32_t mapPage = u32(map.data() + 1 + 4 * k);
            if (mapPage == 0)
                continue;
            const unsigned char *bits = db.readOtherPage(mapPage, "usage map page");
            if (bits[0] != pageTypeUsageMap)
                fail(P::Failure::BadUsageMap, mapPage, "not a usage map page");
            addBits(bits + 4, pageSize - 4, std::uint64_t(k) * pagesPerMapPage);
        }
    } else {
        fail(P::Failure::BadUsageMap, where.page, "unknown kind of usage map");
    }
    return pages;
}

// Calls visit for every live row of the table in the table's order, with
// the row's page in libmdb's page buffer; returns the number of rows. A
// moved row is visited in its place, through the pointer it left behind.
std::uint32_t
walkRows(Database &db, const Table &table,
         const std::function<void(unsigned start, unsigned size, std::uint32_t page)> &visit)
{
    MdbHandle *mdb = db.handle();
    const std::uint32_t owner = table.page();
    std::array<unsigned char, pageSize> current;
    std::uint32_t rows = 0;
    for (const std::uint32_t page : dataPages(db, table)) {
        const unsigned char *buffer = db.readPage(page, "data page");
        if (!db.isDataPageOf(buffer, owner))
            fail(P::Failure::ForeignPage, page,
                 "page of the usage map not a data page of the table");
        // A page copied over another is not refused for being equal to it:
        // a table of identical rows has identical pages. Where the two held
        // different numbers of rows, the count in the definition shows it.
        std::memcpy(current.data(), buffer, pageSize);
        const unsigned count = rowCountOf(current.data(), page);
        for (unsigned row = 0; row < count; ++row) {
            const unsigned flags = slotOf(current.data(), row) & slotDeleted;
            if (flags & slotNotInScan)
                continue;
            if (!(flags & slotMoved)) {
                const Span span = spanOf(current.data(), row, page);
                visit(span.start, span.size, page);
                ++rows;
                continue;
            }
            Span span = spanOf(current.data(), row, page);
            const unsigned char *from = current.data();
            std::uint32_t fromPage = page;
            for (int hop = 0;; ++hop) {
                if (hop == maxMoveHops || span.size < 4)
                    fail(P::Failure::BadRow, fromPage, "moved row lost");
                const RowAddress to = rowAddress(from + span.start);
                from = db.readPage(to.page, "moved row");
                fromPage = to.page;
                if (!db.isDataPageOf(from, owner))
                    fail(P::Failure::ForeignPage, to.page, "moved row on a page of another owner");
                const unsigned toFlags = rowCountOf(from, to.page) > to.row
                                             ? slotOf(from, to.row) & slotDeleted
                                             : slotDeleted;
                span = spanOf(from, to.row, to.page);
                if (toFlags == slotDeleted)
                    fail(P::Failure::BadRow, to.page, "moved row deleted");
                if (toFlags != slotMoved)
                    break;
            }
            visit(span.start, span.size, fromPage);
            ++rows;
            // Back to the page being walked; libmdb takes a page for read
            // when it is the one it read last, so tell it which this is.
            std::memcpy(mdb->pg_buf, current.data(), pageSize);
            mdb->cur_pg = page;
        }
    }
    return rows;
}

// Parses the row at start in the page buffer into fields, each checked to
// lie inside the row and where the row's own layout puts it. The row says
// how many columns it covers (those of its table when it was written,
// deleted ones included): a column numbered below that count has its bit
// in the null mask and, unless NULL, its value in the row; one numbered
// above was added later and is NULL. libmdb's own parse counts the fixed
// columns by the row's counts instead and loses fixed values of a row that
// covers fewer columns than its table, so the places are worked out here.
void crackRow(const Table &table, unsigned start, unsigned size, std::uint32_t page,
              std::vector<MdbField> &fields)
{
    // The null mask and the table of variable offsets lie at the row's
    // end, by the counts the row gives; make sure they fit in the row.
    const unsigned char *row = table.entry.mdb->pg_buf + start;
    if (size < 2)
        fail(P::Failure::BadRow, page, "row shorter than its column count");
    const unsigned rowColumns = u16(row);
    if (rowColumns == 0 || rowColumns > table.rowColumns)
        fail(P::Failure::BadRow, page, "row claims more columns than its table");
    const unsigned maskBytes = (rowColumns + 7u) / 8u;
    if (size < 2 + maskBytes)
        fail(P::Failure::BadRow, page, "row shorter than its null mask");
    const unsigned char *nullMask = row + size - maskBytes;
    // The variable values lie between the fixed ones and the table of
    // their offsets, which runs backwards from before the null mask; each
    // offset is no smaller than the one before.
    unsigned fixedEnd = size - maskBytes;
    unsigned variables = 0;
    const auto offset = [&](unsigned i) {
        return unsigned(u16(row + size - maskBytes - 4 - 2 * i));
    };
    if (table.def->num_var_cols > 0) {
        if (size < 2 + maskBytes + 2)
            fail(P::Failure::BadRow, page, "row shorter than its offsets");
        variables = u16(row + size - maskBytes - 2);
        if (variables > rowColumns || 2 + maskBytes + 2 + 2 * (std::size_t(variables) + 1) > size)
            fail(P::Failure::BadRow, page, "row shorter than its offsets");
        const unsigned offsets = size - maskBytes - 2 - 2 * (variables + 1);
        for (unsigned i = 0; i < variables; ++i) {
            if (offset(i) > offset(i + 1))
                fail(P::Failure::BadRow, page, "variable offsets decrease");
        }
        if (offset(0) < 2 || offset(variables) > offsets)
            fail(P::Failure::BadRow, page, "variable values outside their row");
        fixedEnd = offset(0);
        // A row shorter than its table was written before columns were
        // added; one as long must hold all of them.
        if (rowColumns >= unsigned(table.def->num_cols) &&
            (variables < table.variableColumns || rowColumns - variables < table.fixedColumns))
            fail(P::Failure::BadRow, page, "row lacks columns of its table");
    }
    fields.assign(table.columns.size(), MdbField{});
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        const MdbColumn *col = table.columns[i];
        MdbField &field = fields[i];
        field.colnum = int(i);
        field.is_fixed = col->is_fixed ? 1 : 0;
        const auto number = unsigned(col->col_num);
        if (number >= rowColumns) {
            // In a row as long as its table, every column's bit must lie
            // in the mask.
            if (rowColumns >= unsigned(table.def->num_cols))
                fail(P::Failure::BadRow, page, "column beyond the row's null mask");
            field.is_null = 1;
            continue;
        }
        // A set bit means a value; a yes/no value is the bit itself.
        field.is_null = (nullMask[number / 8] & (1u << (number % 8))) ? 0 : 1;
        if (col->col_type == MDB_BOOL)
            continue;
        if (col->is_fixed) {
            // A fixed column keeps its place, NULL or not.
            const std::size_t end = 2 + std::size_t(col->fixed_offset) + std::size_t(col->col_size);
            if (!field.is_null && end > fixedEnd)
                fail(P::Failure::BadRow, page, "fixed value past the fixed part of its row");
            field.start = int(start + 2 + unsigned(col->fixed_offset));
            field.siz = col->col_size;
            continue;
        }
        if (col->var_col_num >= variables) {
            // The row covers the column and has no place for its value.
            if (!field.is_null)
                fail(P::Failure::BadRow, page, "value missing from its row");
            continue;
        }
        const unsigned from = offset(col->var_col_num);
        const unsigned to = offset(col->var_col_num + 1);
        // Jet writes no bytes for a NULL: bytes under a NULL bit leave the
        // row saying two things, and neither can be taken for true.
        if (field.is_null && to > from)
            fail(P::Failure::BadRow, page, "NULL value with bytes in its row");
        field.start = int(start + from);
        field.siz = int(to - from);
        if ((col->col_type == MDB_TEXT || col->col_type == MDB_BINARY) && field.siz > col->col_size)
            fail(P::Failure::BadRow, page, "value longer than its column allows");
    }
}

// The bytes a fixed-size value needs; a definition that gives its column
// fewer is damaged.
const unsigned char *fixedBytes(MdbHandle *mdb, const MdbField &field, int needed,
                                std::uint32_t page)
{
    if (field.siz < needed)
        fail(P::Failure::BadRow, page, "value shorter than its type");
    return mdb->pg_buf + field.start;
}

std::string checked(std::optional<std::string> text, std::uint32_t page, const char *note)
{
    if (!text)
        fail(P::Failure::BadValue, page, note);
    return *std::move(text);
}

// One value's text, by the column's Jet type.
std::string valueText(Database &db, const MdbColumn *col, const MdbField &field, std::uint32_t page)
{
    namespace T = JetValueText;
    MdbHandle *mdb = db.handle();
    const unsigned char *p = mdb->pg_buf + field.start;
    const auto size = std::size_t(field.siz);
    switch (col->col_type) {
    case MDB_BOOL:
        // A yes/no value lives in the null bit itself: set means yes.
        return T::boolValue(!field.is_null);
    case MDB_BYTE:
        return T::byteValue(fixedBytes(mdb, field, 1, page));
    case MDB_INT:
        return T::integerValue(fixedBytes(mdb, field, 2, page));
    case MDB_LONGINT:
        return T::longValue(fixedBytes(mdb, field, 4, page));
    case MDB_MONEY:
        return T::currencyValue(fixedBytes(mdb, field, 8, page));
    case MDB_FLOAT:
        return checked(T::floatValue(fixedBytes(mdb, field, 4, page)), page, "not a number");
    case MDB_DOUBLE:
        return checked(T::doubleValue(fixedBytes(mdb, field, 8, page)), page, "not a number");
    case MDB_DATETIME:
        return checked(T::dateValue(fixedBytes(mdb, field, 8, page)), page, "date out of range");
    case MDB_REPID:
        return T::guidValue(fixedBytes(mdb, field, 16, page));
    case MDB_NUMERIC:
        // libmdb's names for the two are the wrong way round: col_prec holds
        // the digits after the point.
        return T::numericValue(fixedBytes(mdb, field, T::numericBytes, page), col->col_prec);
    case MDB_TEXT:
        return T::textValue(p, size);
    case MDB_MEMO: {
        const std::string bytes = longValueBytes(db, p, size, page);
        return T::textValue(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
    }
    case MDB_OLE:
        // Pictures and other objects have no text; the program never shows them.
        return std::string();
    case MDB_BINARY:
    case typeUnnamed0D:
    case typeUnnamed11:
    default:
        // The raw bytes are no text and may hold zeros.
        return T::hexValue(p, size);
    }
}

// The definition page of the user table called name, from the catalog
// (MSysObjects), read whole: a catalog that cannot be is damage, not a
// missing table.
std::uint32_t findTable(Database &db, const char *name)
{
    readingCatalog = true;
    Table catalog;
    readDefinition(db, catalog, "MSysObjects", catalogTablePage);
    int idColumn = -1, nameColumn = -1, typeColumn = -1;
    for (std::size_t i = 0; i < catalog.columns.size(); ++i) {
        const std::string_view column = catalog.columns[i]->name;
        if (column == "Id")
            idColumn = int(i);
        else if (column == "Name")
            nameColumn = int(i);
        else if (column == "Type")
            typeColumn = int(i);
    }
    if (idColumn < 0 || nameColumn < 0 || typeColumn < 0)
        fail(P::Failure::BadCatalog, catalogTablePage, "catalog columns missing");

    std::uint32_t found = 0;
    std::vector<MdbField> fields;
    const std::uint32_t rows =
        walkRows(db, catalog, [&](unsigned start, unsigned size, std::uint32_t page) {
            crackRow(catalog, start, size, page, fields);
            const MdbField &id = fields[std::size_t(idColumn)];
            const MdbField &type = fields[std::size_t(typeColumn)];
            const MdbField &objectName = fields[std::size_t(nameColumn)];
            if (id.is_null || type.is_null || objectName.is_null || found)
                return;
            const unsigned char *buffer = db.handle()->pg_buf;
            const int kind =
                std::int16_t(u16(fixedBytes(db.handle(), type, 2, page))) & catalogTypeMask;
            if (kind == MDB_TABLE && JetValueText::textValue(buffer + objectName.start,
                                                             std::size_t(objectName.siz)) == name)
                found = u32(fixedBytes(db.handle(), id, 4, page)) & catalogIdPageMask;
        });
    if (rows != catalog.def->num_rows)
        fail(P::Failure::BadCatalog, rows, "catalog rows missing");
    readingCatalog = false;
    return found;
}

void sendHeader(const Table &table)
{
    std::string payload;
    Output::appendU32(payload, table.def->num_rows);
    Output::appendU32(payload, std::uint32_t(table.columns.size()));
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        const std::string &name = table.names[i];
        Output::appendU32(payload, std::uint32_t(name.size()));
        payload += name;
        payload.push_back(char(table.columns[i]->col_type & 0xff));
    }
    out.frame(P::Frame::Header, payload);
    out.flush();
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: quorvane-jet-reader DATABASE TABLE\n");
        return exitUsage;
    }
    if (!out.open())
        return exitOutputLost;
    // A reader whose parent died must not linger writing into nowhere.
    std::signal(SIGPIPE, SIG_DFL);

    const char *path = argv[1];
    const char *tableName = argv[2];
    struct stat info;
    if (stat(path, &info) != 0)
        fail(P::Failure::CannotOpen, 0, "cannot stat the file");

    MdbHandle *mdb = mdb_open(path, MDB_NOFLAGS);
    if (!mdb)
        fail(P::Failure::CannotOpen, 0, "libmdb cannot open the file");
    if (mdb->fmt->pg_size != ssize_t(pageSize))
        fail(P::Failure::CannotOpen, 0, "not a Jet 4.0 page size");
    Database db(mdb, std::uint64_t(info.st_size) / pageSize);

    const std::uint32_t tablePage = findTable(db, tableName);
    if (tablePage == 0)
        fail(P::Failure::NoTable, 0, "no such table");
    {
        Table table;
        readDefinition(db, table, tableName, tablePage);
        sendHeader(table);

        std::vector<MdbField> fields;
        std::string payload;
        std::uint32_t lastPage = 0;
        const std::uint32_t sent =
            walkRows(db, table, [&](unsigned start, unsigned size, std::uint32_t page) {
                crackRow(table, start, size, page, fields);
                payload.clear();
                for (const MdbField &field : fields) {
                    const MdbColumn *col = table.columns[unsigned(field.colnum)];
                    if (field.is_null && col->col_type != MDB_BOOL) {
                        Output::appendU32(payload, P::nullValue);
                        continue;
                    }
                    const std::string text = valueText(db, col, field, page);
                    Output::appendU32(payload, std::uint32_t(text.size()));
                    payload += text;
                }
                out.frame(P::Frame::Row, payload);
                if (page != lastPage)
                    out.flush();
                lastPage = page;
            });
        // The definition counts the table's rows; rows lost or found twice
        // on the way show here even where every page looked sound.
        if (sent != table.def->num_rows)
            fail(P::Failure::RowCount, sent, "row count differs from the definition's");

        std::string end;
        Output::appendU32(end, sent);
        out.frame(P::Frame::End, end);
        out.flush();
    }
    mdb_close(mdb);
    return 0;
}
