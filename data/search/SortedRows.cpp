#include "data/search/SortedRows.h"

#include "data/store/Sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

namespace {

constexpr size_t defaultWindowBytes = size_t(32) << 20;
std::atomic<size_t> windowBytes{defaultWindowBytes};
// The rows of the first window, before the size of a row is known.
constexpr size_t firstWindowRows = 4096;

// A value copied into the window's buffer.
struct Field
{
    size_t offset = 0;
    qsizetype size = -1; // -1: NULL
};

} // namespace

namespace SortedRows {

void setWindowBytes(size_t bytes)
{
    windowBytes = bytes > 0 ? bytes : defaultWindowBytes;
}

bool forEach(SqliteStatement &fetch, std::span<const qint64> rowIds, std::span<const quint32> order,
             const RowVisitor &visit, const std::function<void(size_t shown)> &missing)
{
    const size_t columns = size_t(fetch.columnCount());
    const size_t budget = windowBytes;
    std::vector<FieldView> row(columns);
    // The window's rows by their place in the table, each with its place
    // shown; then, per row shown, its values.
    std::vector<std::pair<quint32, quint32>> places;
    std::vector<char> buffer;
    std::vector<Field> fields;
    size_t windowRows = firstWindowRows;
    for (size_t from = 0; from < order.size();) {
        const size_t to = std::min(order.size(), from + windowRows);
        places.clear();
        for (size_t shown = from; shown < to; ++shown)
            places.emplace_back(order[shown], quint32(shown - from));
        std::sort(places.begin(), places.end());
        buffer.clear();
        fields.assign((to - from) * columns, Field());
        for (const auto &[place, shown] : places) {
            fetch.reset();
            fetch.bind(1, rowIds[place]);
            if (!fetch.step()) {
                fetch.reset();
                missing(from + shown);
                return false;
            }
            readFields(fetch.handle(), row);
            Field *const into = fields.data() + size_t(shown) * columns;
            for (size_t c = 0; c < columns; ++c) {
                if (row[c].isNull())
                    continue;
                into[c] = {buffer.size(), row[c].size};
                buffer.insert(buffer.end(), row[c].data, row[c].data + row[c].size);
            }
        }
        fetch.reset();
        for (size_t shown = 0; shown < to - from; ++shown) {
            const Field *const values = fields.data() + shown * columns;
            for (size_t c = 0; c < columns; ++c) {
                // An empty text is not NULL: its data is never null.
                row[c] = values[c].size < 0 ? FieldView()
                         : values[c].size == 0
                             ? FieldView{"", 0}
                             : FieldView{buffer.data() + values[c].offset, values[c].size};
            }
            if (!visit(row))
                return false;
        }
        // As many rows next as the budget holds, at this window's size.
        const size_t rowBytes =
            std::max<size_t>(1, buffer.size() / (to - from)) + columns * sizeof(Field);
        windowRows = std::max<size_t>(1, budget / rowBytes);
        from = to;
    }
    return true;
}

} // namespace SortedRows
