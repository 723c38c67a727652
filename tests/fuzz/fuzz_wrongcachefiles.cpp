// Takes a good index file and good ranks files of a small fixed store,
// changes one thing in one of them with the input's bytes (a field of its
// layout, a part's size, two parts swapped or one dropped or doubled, an
// element of an array the readers check), seals the file again so that
// every checksum holds, and opens it as the program does. Whatever the
// index then answers must be SQLite's answer, and whatever the ranks
// answer must be the computed ranks' answer; aborts on the first
// difference.
//
// Only what a reader can tell from the file itself is changed: a value's
// text, a row's id, which of two existing values a row holds are the
// store's content, which the checksums and the store's identity vouch for
// and no reader can check without reading the store again.

#include "CacheFileParts.h"

#include "data/search/ColumnRanks.h"
#include "data/search/IndexBuilder.h"
#include "data/search/IndexImage.h"
#include "data/search/IndexScan.h"
#include "data/search/RanksFile.h"
#include "data/search/ResultCounts.h"
#include "data/search/Search.h"
#include "data/store/EnterpriseTable.h"
#include "data/store/JetFunctions.h"
#include "data/store/Parallel.h"
#include "data/store/Sqlite.h"

#include <QFile>
#include <QTemporaryDir>

#include <fuzzer/FuzzedDataProvider.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace {

// A layout that gives the small store columns of codes and of text, text
// in several blocks (the last one short) and rows keeping their own text.
constexpr IndexBuilder::Layout smallLayout{64, 4};

[[noreturn]] void differs(const char *what)
{
    std::fprintf(stderr, "a changed file was used and answered differently: %s\n", what);
    std::abort();
}

// --- The store ---

// A small deterministic store: row ids with gaps when asked, every column
// with NULL and empty text, Latin of either case, letters that fold to
// more than one (ß) or differently from their lower case (ς).
QString makeStore(const QString &path, int rows, bool gaps)
{
    SqliteDatabase db = SqliteDatabase::openForWriting(path);
    db.exec(EnterpriseTable::createStatement());
    SqliteStatement insert(db.handle(),
                           "INSERT INTO 外商 (rowid, 行业代码, 经营范围, 公司名称, 行业, 省份, "
                           "地址, 邮编) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    const char *const codes[] = {"C39", "C3971", "F52", nullptr};
    const char *const scopes[] = {"Software 开发", "电子 SOFTWARE", "贸易",    "",
                                  nullptr,         "ΣΑΣ σας",       "电子产品"};
    const char *const trades[] = {"电子", "制造", "贸易"};
    const char *const provinces[] = {"广东省", "江苏省", "广西", nullptr, ""};
    const char *const postcodes[] = {"9", "010", "0100", nullptr, "", "10", "100"};
    quint32 seed = 12345;
    const auto next = [&seed](quint32 n) {
        seed = seed * 1103515245 + 12345;
        return (seed >> 16) % n;
    };
    const auto bind = [&insert](int at, const char *text) {
        if (text)
            sqlite3_bind_text(insert.handle(), at, text, -1, SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(insert.handle(), at);
    };
    db.exec("BEGIN");
    for (int i = 0; i < rows; ++i) {
        sqlite3_bind_int64(insert.handle(), 1, gaps ? 3 + 2 * i + i / 10 : i + 1);
        bind(2, codes[next(4)]);
        bind(3, scopes[next(7)]);
        const QByteArray company = i % 11 == 0   ? QByteArray()
                                   : i % 13 == 0 ? QByteArray("")
                                   : i % 3 == 0  ? "Apple 公司" + QByteArray::number(next(50))
                                   : i % 5 == 0  ? "STRASSE ß " + QByteArray::number(i)
                                                 : "电子公司" + QByteArray::number(next(90));
        bind(4, company.isNull() ? nullptr : company.constData());
        bind(5, trades[next(3)]);
        bind(6, provinces[next(5)]);
        const QByteArray address =
            i % 17 == 0 ? QByteArray("") : "路" + QByteArray::number(i) + "号";
        bind(7, i % 19 == 0 ? nullptr : address.constData());
        bind(8, postcodes[next(7)]);
        insert.step();
        insert.reset();
    }
    db.exec("COMMIT");
    return path;
}

// The row ids a statement selects, as the row set reads them.
std::vector<qint64> sqliteRows(const SqliteDatabase &db, QString sql)
{
    sql.replace(0, QStringLiteral("SELECT *").size(), QStringLiteral("SELECT *, rowid"));
    SqliteStatement statement(db.handle(), sql.toUtf8());
    std::vector<qint64> ids;
    const int last = statement.columnCount() - 1;
    while (statement.step())
        ids.push_back(statement.int64(last));
    return ids;
}

// --- The index ---

// A search and SQLite's answer to it.
struct Search
{
    std::vector<SearchCondition> conditions;
    std::vector<qint64> rows;
};

// What each part of the good index file holds, for changes that must be
// wrong whatever the bytes: its role, and for a part of a text block the
// rows the block holds.
enum class Role {
    RowIds,
    ValueOffsets,
    ValueText,
    Codes,
    Text,
    TextOffsets,
    Nulls,
    OwnRows,
    OwnBits,
    OwnText,
    OwnOffsets
};
struct PartRole
{
    Role role;
    size_t block = 0; // the block's first part, for a part of a text block
    size_t rows = 0;  // the block's rows
};

std::vector<PartRole> rolesOf(const CacheFileParts &file)
{
    const size_t rows = file.field<quint64>(IndexFields::rows);
    const size_t blockRows = file.field<quint32>(IndexFields::blockRows);
    std::vector<PartRole> roles{{Role::RowIds}};
    for (size_t c = 0; c < searchCriteriaTable().size(); ++c) {
        if (file.field<quint32>(IndexFields::entry(c, IndexFields::flags)) &
            IndexFields::dictionaryFlag) {
            roles.insert(roles.end(), {{Role::ValueOffsets}, {Role::ValueText}, {Role::Codes}});
            continue;
        }
        const size_t blocks = file.field<quint32>(IndexFields::entry(c, IndexFields::blocks));
        for (size_t b = 0; b < blocks; ++b) {
            const size_t first = roles.size();
            const size_t inBlock = std::min(blockRows, rows - b * blockRows);
            for (const Role role : {Role::Text, Role::TextOffsets, Role::Nulls, Role::OwnRows,
                                    Role::OwnBits, Role::OwnText, Role::OwnOffsets})
                roles.push_back({role, first, inBlock});
        }
    }
    return roles;
}

// --- The ranks ---

// A ranks file and what the ranks computed from the store answer.
struct RanksCase
{
    QString column;
    StoreIdentity identity;
    CacheFileParts good;
    std::shared_ptr<const ColumnRanks> computed;
    std::vector<qint64> ids; // every row's, and some no row has
};

// --- Once ---

struct Fixture
{
    QTemporaryDir dir;
    QString indexPath;
    QString ranksPath;
    StoreIdentity identity;
    CacheFileParts index;
    std::vector<PartRole> roles;
    std::vector<Search> searches;
    std::vector<RanksCase> ranks;

    Fixture()
    {
        Parallel::setThreadCount(1);
        indexPath = dir.filePath(QStringLiteral("index"));
        ranksPath = dir.filePath(QStringLiteral("ranks"));
        const QString gapped = makeStore(dir.filePath(QStringLiteral("gapped.db")), 150, true);
        const QString dense = makeStore(dir.filePath(QStringLiteral("dense.db")), 40, false);

        auto db = std::make_shared<SqliteDatabase>(SqliteDatabase::openReadOnly(gapped));
        identity = StoreIdentity::of(gapped, *db).value();
        IndexBuilder::setLayout(smallLayout.blockRows, smallLayout.maxDistinct);
        const std::shared_ptr<const IndexImage> built = IndexBuilder::build(db, identity);
        IndexBuilder::setLayout(0, 0);
        if (!built->write(indexPath))
            std::abort();
        QFile file(indexPath);
        if (!file.open(QIODevice::ReadOnly))
            std::abort();
        index = CacheFileParts::of(file.readAll(), identity).value();
        roles = rolesOf(index);

        registerJetFunctions(db->handle());
        const auto add =
            [&](std::initializer_list<std::pair<QString SearchCriteria::*, const char *>> values) {
                SearchCriteria criteria;
                for (const auto &[member, text] : values)
                    criteria.*member = QString::fromUtf8(text);
                const std::optional<SearchStatements> statements = BuildSearchStatement(criteria);
                searches.push_back({statements->conditions, sqliteRows(*db, statements->rows)});
            };
        add({{&SearchCriteria::businessScope, "soft"}});
        add({{&SearchCriteria::businessScope, "σ"}});
        add({{&SearchCriteria::companyName, "apple"}});
        add({{&SearchCriteria::companyName, "ss"}});
        add({{&SearchCriteria::companyName, "公司1"}});
        add({{&SearchCriteria::companyName, "%"}});
        add({{&SearchCriteria::tradeCode, "C39"}});
        add({{&SearchCriteria::trade, "制"}});
        add({{&SearchCriteria::province, "广"}});
        add({{&SearchCriteria::address, "路1"}});
        add({{&SearchCriteria::address, "%"}});
        add({{&SearchCriteria::province, "广"}, {&SearchCriteria::companyName, "公司"}});
        add({{&SearchCriteria::address, "路2"}, {&SearchCriteria::businessScope, "电子"}});
        add({{&SearchCriteria::tradeCode, "C"},
             {&SearchCriteria::businessScope, "s"},
             {&SearchCriteria::companyName, "a"},
             {&SearchCriteria::trade, "电"},
             {&SearchCriteria::province, "江"},
             {&SearchCriteria::address, "号"}});

        for (const QString &store : {gapped, dense}) {
            const SqliteDatabase read = SqliteDatabase::openReadOnly(store);
            const StoreIdentity state = StoreIdentity::of(store, read).value();
            for (const auto &[column, kept] : {std::pair{EnterpriseTable::companyName, false},
                                               std::pair{EnterpriseTable::postcode, true}}) {
                ColumnRanks::setLimits(kept ? 0 : 1, 0);
                RanksCase made{column, state, {}, nullptr, {}};
                made.computed = ColumnRanks::compute(read, EnterpriseTable::name, column, {}, 1);
                ColumnRanks::setLimits(0, 0);
                if (!RanksFile::write(ranksPath, state, *made.computed))
                    std::abort();
                QFile file(ranksPath);
                if (!file.open(QIODevice::ReadOnly))
                    std::abort();
                made.good = CacheFileParts::of(file.readAll(), state).value();
                SqliteStatement ids(read.handle(), "SELECT rowid FROM 外商");
                while (ids.step())
                    made.ids.push_back(ids.int64(0));
                made.ids.insert(made.ids.end(), {0, 4, made.ids.back() + 1, -7});
                ranks.push_back(std::move(made));
            }
        }
    }
};

Fixture &fixture()
{
    static Fixture made;
    return made;
}

// --- Changes ---

// A different value for a field: near the old one or anything.
template<typename T> T otherValue(FuzzedDataProvider &input, T old)
{
    const T value = input.ConsumeBool() ? T(old + T(input.ConsumeIntegralInRange<int>(-8, 8)))
                                        : input.ConsumeIntegral<T>();
    return value == old ? T(old + 1) : value;
}

void changeField(FuzzedDataProvider &input, CacheFileParts &file, qsizetype at, size_t bytes)
{
    if (bytes == 8)
        file.setField<quint64>(at, otherValue(input, file.field<quint64>(at)));
    else
        file.setField<quint32>(at, otherValue(input, file.field<quint32>(at)));
}

// Changes that tell in any file: a part's size, two parts swapped (of
// different sizes: swapping equal ones may swap two columns' content), a
// part dropped or doubled. False when the input asks for another kind.
bool changeParts(FuzzedDataProvider &input, CacheFileParts &file, int kind)
{
    std::vector<QByteArray> &parts = file.parts;
    const size_t p = input.ConsumeIntegralInRange<size_t>(0, parts.size() - 1);
    switch (kind) {
    case 0: {
        const int delta = input.ConsumeIntegralInRange(-64, 64);
        if (delta < 0)
            parts[p].chop(std::min<qsizetype>(-delta, parts[p].size()));
        else
            parts[p] += QByteArray::fromStdString(input.ConsumeBytesAsString(size_t(delta | 1)))
                            .leftJustified(delta | 1, '\0');
        return true;
    }
    case 1: {
        const size_t q = input.ConsumeIntegralInRange<size_t>(0, parts.size() - 1);
        if (parts[p].size() == parts[q].size())
            return false;
        std::swap(parts[p], parts[q]);
        return true;
    }
    case 2:
        parts.erase(parts.begin() + qsizetype(p));
        return true;
    case 3:
        parts.insert(parts.begin() + qsizetype(p), parts[p]);
        return true;
    }
    return false;
}

// An offset out of order: before the one before it, after the one after
// it, or the first not 0, the last not the text's end.
template<typename T> void misplace(FuzzedDataProvider &input, std::vector<T> &offsets, size_t i)
{
    const T k = T(input.ConsumeIntegralInRange<int>(1, 1000));
    if (i > 0 && offsets[i - 1] >= k && input.ConsumeBool())
        offsets[i] = T(offsets[i - 1] - k);
    else if (i + 1 < offsets.size())
        offsets[i] = T(offsets[i + 1] + k);
    else
        offsets[i] = T(offsets[i] + k);
}

// A change in an array of the index that the file itself tells is wrong;
// false when the input picked none.
bool changeIndexArray(FuzzedDataProvider &input, CacheFileParts &file,
                      const std::vector<PartRole> &roles)
{
    const size_t p = input.ConsumeIntegralInRange<size_t>(0, roles.size() - 1);
    const PartRole &role = roles[p];
    switch (role.role) {
    case Role::Codes: {
        // A code no value has yet, where the build numbers them as they come.
        std::vector<quint16> codes = file.array<quint16>(p);
        if (codes.empty())
            return false;
        const size_t r = input.ConsumeIntegralInRange<size_t>(0, codes.size() - 1);
        const quint16 seen = *std::max_element(codes.begin(), codes.begin() + qsizetype(r + 1));
        const int code = seen + 2 + input.ConsumeIntegralInRange(0, 70000);
        codes[r] = quint16(std::min(code, 65535));
        if (codes[r] <= seen + 1)
            return false;
        file.setArray(p, codes);
        return true;
    }
    case Role::ValueOffsets:
    case Role::TextOffsets:
    case Role::OwnOffsets: {
        std::vector<quint32> offsets = file.array<quint32>(p);
        misplace(input, offsets, input.ConsumeIntegralInRange<size_t>(0, offsets.size() - 1));
        file.setArray(p, offsets);
        return true;
    }
    case Role::Nulls: {
        // A NULL row with text, or a bit past the block's rows; making a
        // row of empty text NULL, or the reverse, is a change of content.
        std::vector<quint64> bits = file.array<quint64>(p);
        const size_t r = input.ConsumeIntegralInRange<size_t>(0, bits.size() * 64 - 1);
        const std::vector<quint32> offsets = file.array<quint32>(role.block + 1);
        if (r < role.rows && offsets[r] == offsets[r + 1])
            return false;
        bits[r / 64] |= quint64(1) << (r % 64);
        file.setArray(p, bits);
        return true;
    }
    case Role::OwnBits: {
        std::vector<quint64> bits = file.array<quint64>(p);
        const size_t r = input.ConsumeIntegralInRange<size_t>(0, bits.size() * 64 - 1);
        bits[r / 64] ^= quint64(1) << (r % 64);
        file.setArray(p, bits);
        return true;
    }
    case Role::OwnRows: {
        std::vector<quint32> rows = file.array<quint32>(p);
        if (rows.empty())
            return false;
        const size_t k = input.ConsumeIntegralInRange<size_t>(0, rows.size() - 1);
        rows[k] = otherValue(input, rows[k]);
        file.setArray(p, rows);
        return true;
    }
    default:
        // Row ids and texts are content.
        return false;
    }
}

// A change in the ranks' arrays that the file itself tells is wrong.
bool changeRanksArray(FuzzedDataProvider &input, CacheFileParts &file)
{
    RanksArrays part(file);
    const quint32 blank = file.field<quint32>(RanksFields::blankRank);
    const size_t values = part.valueRank.size();
    const quint32 k = input.ConsumeIntegralInRange<quint32>(0, 100000);
    switch (input.ConsumeIntegralInRange(0, 6)) {
    case 0: {
        // Row ids out of order.
        if (part.rowIds.size() < 2)
            return false;
        const size_t i = input.ConsumeIntegralInRange<size_t>(0, part.rowIds.size() - 1);
        misplace(input, part.rowIds, i);
        if (i + 1 == part.rowIds.size() && part.rowIds[i] > part.rowIds[i - 1])
            return false; // still ascending: the last id is content
        break;
    }
    case 1: {
        // A code past the values, or past the blank rank.
        const size_t r = input.ConsumeIntegralInRange<size_t>(0, part.codes.size() - 1);
        part.codes[r] = quint32(values ? values + k : blank + 1 + k);
        break;
    }
    case 2: {
        // A value ranked past the blank rank.
        if (!values)
            return false;
        part.valueRank[input.ConsumeIntegralInRange<size_t>(0, values - 1)] = blank + 1 + k;
        break;
    }
    case 3: {
        // A value with text ranked blank, or a blank one not.
        if (!values)
            return false;
        const size_t v = input.ConsumeIntegralInRange<size_t>(0, values - 1);
        const bool empty = part.value(v).isEmpty();
        if (empty && blank == 0)
            return false;
        part.valueRank[v] = empty ? k % blank : blank;
        break;
    }
    case 4: {
        // Offsets of the values' texts out of order.
        if (!values)
            return false;
        misplace(input, part.offsets, input.ConsumeIntegralInRange<size_t>(0, values));
        break;
    }
    case 5: {
        // A value's text given to another, or taken from one.
        if (values < 3)
            return false;
        const size_t v = input.ConsumeIntegralInRange<size_t>(1, values - 1);
        const size_t w = input.ConsumeIntegralInRange<size_t>(1, values - 1);
        if (part.value(v).isEmpty() || part.value(v) == part.value(w))
            return false;
        part.setValue(w, input.ConsumeBool() ? part.value(v) : QByteArray());
        break;
    }
    default:
        return false;
    }
    part.store(file);
    return true;
}

// --- The answers ---

void compareIndex(const IndexImage &image, bool whole)
{
    for (const Search &search : fixture().searches) {
        const std::optional<IndexScan::Matches> matches =
            IndexScan::match(image, search.conditions);
        if (!matches) {
            // A file checked whole answers every search.
            if (whole)
                differs("not answered after a whole check");
            continue;
        }
        const std::optional<std::vector<qint64>> ids = IndexScan::rowIds(image, *matches);
        if (!ids || *ids != search.rows || matches->total != qint64(search.rows.size()))
            differs("index rows");
    }
}

void compareRanks(const ColumnRanks &read, const RanksCase &made)
{
    const ColumnRanks &computed = *made.computed;
    if (read.rowCount() != computed.rowCount() || read.values() != computed.values())
        differs("ranks counts or values");
    for (const qint64 id : made.ids) {
        if ((read.rank(id) == read.blankRank()) != (computed.rank(id) == computed.blankRank()) ||
            read.valueId(id) != computed.valueId(id))
            differs("a row's rank or value");
    }
    for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
        if (sortedOrder(read, made.ids, order) != sortedOrder(computed, made.ids, order))
            differs("ranks order");
    }
    if (!computed.values().isEmpty()) {
        const ResultCounts a = ResultCounts::of(read, made.ids, 1000);
        const ResultCounts b = ResultCounts::of(computed, made.ids, 1000);
        if (a.entries.size() != b.entries.size() || a.total != b.total)
            differs("counts");
        for (size_t i = 0; i < a.entries.size(); ++i) {
            if (a.entries[i].label != b.entries[i].label ||
                a.entries[i].count != b.entries[i].count)
                differs("counts");
        }
    }
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fixture &made = fixture();
    FuzzedDataProvider input(data, size);
    const size_t target = input.ConsumeIntegralInRange<size_t>(0, made.ranks.size());
    const int kind = input.ConsumeIntegralInRange(0, 6);

    if (target == 0) {
        CacheFileParts file = made.index;
        bool changed = false;
        if (kind == 0) {
            // A field of the layout: the rows, the rows per block, the
            // columns, or one of a column's flags, values, blocks, first part.
            const size_t columns = searchCriteriaTable().size();
            const size_t f = input.ConsumeIntegralInRange<size_t>(0, 2 + columns * 4);
            if (f == 0)
                changeField(input, file, IndexFields::rows, 8);
            else if (f < 3)
                changeField(input, file, IndexFields::blockRows + qsizetype(f - 1) * 4, 4);
            else
                changeField(input, file,
                            IndexFields::entry((f - 3) / 4, qsizetype((f - 3) % 4) * 4), 4);
            changed = true;
        } else if (kind == 1) {
            changed = changeIndexArray(input, file, made.roles);
        } else if (kind == 2) {
            // The layout cut short or grown.
            const int delta = input.ConsumeIntegralInRange(-16, 16);
            if (delta < 0)
                file.layout.chop(-delta);
            else
                file.layout += QByteArray(delta | 4, char(input.ConsumeIntegral<quint8>()));
            changed = true;
        } else {
            changed = changeParts(input, file, kind - 3);
        }
        if (!changed || !writeFile(made.indexPath, file.sealed()))
            return -1;
        const std::shared_ptr<const IndexImage> image =
            IndexImage::map(made.indexPath, made.identity, smallLayout);
        if (!image)
            return 0;
        const bool whole = input.ConsumeBool();
        if (whole && !image->verify())
            return 0;
        compareIndex(*image, whole);
        return 0;
    }

    const RanksCase &ranks = made.ranks[target - 1];
    CacheFileParts file = ranks.good;
    bool changed = true;
    if (kind == 0) {
        // A field of the layout but the first row id, which is content.
        using namespace RanksFields;
        const std::pair<qsizetype, size_t> fields[] = {{collation, 4}, {flags, 4},  {rows, 8},
                                                       {blankRank, 4}, {values, 4}, {valueBytes, 4},
                                                       {blankRows, 4}};
        const auto &[at, bytes] = fields[input.ConsumeIntegralInRange<size_t>(0, 6)];
        changeField(input, file, at, bytes);
    } else if (kind == 1) {
        changed = changeRanksArray(input, file);
    } else if (kind == 2) {
        // Another name: a byte of it changed, or its length.
        QByteArray name = file.layout.mid(RanksFields::name);
        if (!name.isEmpty() && input.ConsumeBool()) {
            const qsizetype at = input.ConsumeIntegralInRange<qsizetype>(0, name.size() - 1);
            name[at] = char(name[at] ^ input.ConsumeIntegralInRange(1, 255));
        } else {
            name.resize(input.ConsumeIntegralInRange<qsizetype>(0, 40), 'x');
        }
        file.layout = file.layout.left(RanksFields::name) + name;
    } else {
        changed = changeParts(input, file, kind - 3);
    }
    if (!changed || !writeFile(made.ranksPath, file.sealed()))
        return -1;
    RanksFile::written(made.ranksPath, ranks.identity, ranks.column);
    if (const std::shared_ptr<const ColumnRanks> read =
            RanksFile::read(made.ranksPath, ranks.identity, ranks.column))
        compareRanks(*read, ranks);
    return 0;
}
