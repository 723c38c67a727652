/*
 * Runs the search subcommand: it declares the shared criteria options and its own output options,
 * checks them against each other, and only then opens the store. With --sql it prints the row and
 * count statements and stops. With --count-by it runs the search and prints per-value counts as
 * CSV. Otherwise it writes rows as CSV to standard output or exports them to a file. An
 * index-answered or sorted search writes from the in-memory result, and anything else streams from
 * the row statement. The total goes to standard error, and the interrupted note is replaced at
 * each stage so that a signal reports how far the output got.
 */
#include "tools/cli/Commands.h"

#include "data/export/TableExport.h"
#include "data/jet/Connection.h"
#include "data/search/ColumnRankCache.h"
#include "data/search/ColumnRanks.h"
#include "data/search/Query.h"
#include "data/search/ResultCounts.h"
#include "data/search/Search.h"
#include "data/search/SearchIndex.h"
#include "data/search/SearchSession.h"
#include "data/store/EnterpriseTable.h"
#include "data/store/QuorvaneError.h"
#include "tools/cli/CommandLine.h"
#include "tools/cli/CriteriaOptions.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include <cstdio>
#include <optional>

namespace {

// The counts as CSV on standard output, written as the rows would be.
void writeCounts(const ResultCounts &counts)
{
    // The source gives writeCsv the two captions, the row count and a walk callback that feeds one
    // two-field row per entry.
    TableExport::Source source;
    source.columns = {counts.column, ResultCounts::countCaption};
    source.rows = qint64(counts.entries.size());
    // The label and count byte arrays are locals of the loop body, so each row's FieldViews point
    // at live bytes only for the duration of that row's visit call.
    source.walk = [&counts](const RowVisitor &visit) {
        for (const ResultCounts::Entry &entry : counts.entries) {
            const QByteArray label = entry.label.toUtf8();
            const QByteArray count = QByteArray::number(entry.count);
            const FieldView row[] = {{label.constData(), label.size()},
                                     {count.constData(), count.size()}};
            // A false from the visitor stops the walk and is passed back, so the writer can end
            // early.
            if (!visit(row))
                return false;
        }
        return true;
    };
    // stdout is wrapped in a QFile so that TableExport can write to it like any other device; a
    // failed open becomes a QuorvaneError.
    QFile standardOutput;
    if (!standardOutput.open(stdout, QIODevice::WriteOnly))
        throw QuorvaneError(standardOutput.errorString());
    // Counts always go out without a byte-order mark and with LF line ends; options not given here
    // keep their defaults.
    TableExport::writeCsv(source, &standardOutput, {.byteOrderMark = false, .crlf = false});
}

} // namespace

// Returns the process exit code; every usage problem goes through command.usageError before any
// database is opened, except an unknown filter or sort column, which needs the opened store.
int runSearchCommand(const QStringList &arguments)
{
    CommandLine command(
        QStringLiteral("search"),
        QStringLiteral("Search the enterprise database. Prints the rows as CSV on standard "
                       "output, or writes them to a CSV or Excel file, and the total on "
                       "standard error."));
    QCommandLineParser &parser = command.parser();
    const CriteriaOptions criteriaOptions;
    const QCommandLineOption sql(
        QStringLiteral("sql"), QStringLiteral("print the two statements instead of running them"));
    const QCommandLineOption format(
        QStringLiteral("format"),
        QStringLiteral("csv or xlsx (default: by the suffix of --output, else csv)"),
        QStringLiteral("format"));
    const QCommandLineOption output(
        QStringList{QStringLiteral("o"), QStringLiteral("output")},
        QStringLiteral("write the rows to this file, whole or not at all, instead of standard "
                       "output (CSV there is UTF-8 with a byte-order mark and CRLF line ends)"),
        QStringLiteral("file"));
    const QCommandLineOption sort(
        QStringLiteral("sort"),
        QStringLiteral("rows in the order of this column, any that the output shows (pinyin "
                       "for Chinese), as the window's grid sorts them; COLUMN:desc for "
                       "descending"),
        QStringLiteral("column[:desc]"));
    const QCommandLineOption countBy(
        QStringLiteral("count-by"),
        QStringLiteral("print, instead of the rows, how many companies have each value of "
                       "this column (%1), as the window's panel counts them")
            .arg(ResultCounts::countedColumns().join(u'|')),
        QStringLiteral("column"));
    const QCommandLineOption raw(
        QStringLiteral("raw"),
        QStringLiteral("write CSV cells exactly as stored; otherwise a cell that starts with =, "
                       "+, -, @, a tab or a carriage return (but not a number such as "
                       "\"+86 10 6552 9988\" or \"-\") gets an apostrophe in front, so that a "
                       "spreadsheet shows it rather than running it as a formula"));
    criteriaOptions.addTo(parser);
    parser.addOptions({format, output, raw, sql, sort, countBy});
    // A value from parse means parsing already settled the outcome, and it is returned unchanged
    // as the exit code.
    if (const std::optional<int> done = command.parse(arguments))
        return *done;

    const SearchCriteria criteria = criteriaOptions.criteria(parser);
    if (const QString wrong = criteriaOptions.filterError(parser); !wrong.isEmpty())
        return command.usageError(wrong);
    const QString outputFile = parser.value(output);
    // The format first follows the suffix of --output; an explicit --format below overrides it.
    TableExport::Format fileFormat = TableExport::formatForFile(outputFile);
    // The name is compared in lower case, so "XLSX" is accepted, but the error message quotes the
    // value as typed.
    if (parser.isSet(format)) {
        const QString name = parser.value(format).toLower();
        if (name != QLatin1String("csv") && name != QLatin1String("xlsx"))
            return command.usageError(QStringLiteral("unknown format '") + parser.value(format) +
                                      QStringLiteral("' (csv or xlsx)"));
        fileFormat =
            name == QLatin1String("xlsx") ? TableExport::Format::Xlsx : TableExport::Format::Csv;
    }
    // A workbook cannot be streamed to standard output, so xlsx without --output is refused.
    if (fileFormat == TableExport::Format::Xlsx && outputFile.isEmpty())
        return command.usageError(QStringLiteral("xlsx needs --output FILE"));
    // --sql needs no database: an empty result from BuildSearchStatement means there was no
    // criterion, reported like the check below.
    if (parser.isSet(sql)) {
        const auto statements = BuildSearchStatement(criteria);
        if (!statements)
            return command.usageError(QStringLiteral("no criterion given"));
        command.out() << statements->rows << '\n' << statements->count << '\n';
        return ExitSuccess;
    }
    if (!criteria.hasAny())
        return command.usageError(QStringLiteral("no criterion given"));
    // Example: "名称:desc" becomes column "名称" in descending order, and "名称:asc" or plain "名称"
    // becomes ascending; chop removes exactly the length of the suffix.
    QString sortColumn = parser.value(sort);
    Qt::SortOrder sortOrder = Qt::AscendingOrder;
    if (sortColumn.endsWith(QLatin1String(":desc"))) {
        sortColumn.chop(5);
        sortOrder = Qt::DescendingOrder;
    } else if (sortColumn.endsWith(QLatin1String(":asc"))) {
        sortColumn.chop(4);
    }
    const QString countColumn = parser.value(countBy);
    // The value is only checked when the option is set, since an unset option yields an empty
    // string.
    if (parser.isSet(countBy) && !ResultCounts::countedColumns().contains(countColumn))
        return command.usageError(QStringLiteral("cannot count by '") + countColumn +
                                  QStringLiteral("' (") +
                                  ResultCounts::countedColumns().join(u'|') + u')');
    // Counting replaces the row output entirely, so an output file or a sort order cannot apply to
    // it.
    if (parser.isSet(countBy) && (parser.isSet(output) || parser.isSet(sort)))
        return command.usageError(QStringLiteral("--count-by prints counts, not rows"));

    const QString path = criteriaOptions.databasePath(parser);
    try {
        Connection connection;
        SearchSession session(connection);
        CommandLine::openStore(session, path);
        // Filter columns can only be checked against the opened store, because the table's columns
        // come from it.
        if (const QString unknown = CriteriaOptions::unknownFilterColumn(criteria, connection);
            !unknown.isEmpty())
            return command.usageError(unknown);
        const auto statements = BuildSearchStatement(criteria);
        // With an index file the index finds the rows and the total; sorted
        // or counted, the result is the window's too: a row set that the
        // column's ranks put in order or count. Otherwise the rows go out as
        // SQLite's statement gives them, in one pass, and the count
        // statement gives the total.
        SearchIndex *index = session.searchIndex();
        // waitUntilBuilt blocks until the index settles; the index path is taken only when it is
        // Ready and the in-memory search can answer these criteria.
        const bool indexed = index && index->waitUntilBuilt() == SearchIndex::State::Ready &&
                             searchAnsweredInMemory(session, criteria);
        // A sort needs the materialised result even without an index, because ordering works on
        // its row ids.
        const bool asResult = indexed || parser.isSet(sort);
        Query result(&connection);
        std::optional<qint64> total;
        ColumnRankCache &ranks = session.ranks();
        if (asResult || parser.isSet(countBy)) {
            // runSearch fills result and returns the total, so the counted and sorted paths never
            // run the count statement.
            total = runSearch(session, result, criteria);
            if (parser.isSet(countBy)) {
                const ResultCounts counts =
                    ResultCounts::of(*ranks.ranks(connection, countColumn), result.tableRowIds());
                writeCounts(counts);
                command.err() << totalText(*total) << '\n';
                return ExitSuccess;
            }
            // The sort column is validated only here, because the result's field names include
            // whatever extra columns the store's table holds.
            if (parser.isSet(sort)) {
                // Any column the output shows: the ten the program names and
                // whatever else the store's table holds, as the grid sorts.
                if (!result.fieldNames().contains(sortColumn))
                    return command.usageError(QStringLiteral("unknown column '") + sortColumn +
                                              QStringLiteral("' to sort by"));
                result.setOrder(sortedOrder(*ranks.ranks(connection, sortColumn),
                                            result.tableRowIds(), sortOrder));
            }
        }
        // The streamed statement path leaves rows.rows to whatever fromStatement sets unless a
        // total is known below.
        TableExport::Source rows = asResult
                                       ? TableExport::fromQuery(result)
                                       : TableExport::fromStatement(connection, statements->rows);
        // A workbook has a limit: the count comes first, so that too many
        // rows are refused before any is written.
        Query count(&connection);
        count.setSql(statements->count);
        // The count statement runs only for an xlsx file with no total yet; CSV output and
        // standard output never need the count in advance.
        if (!total && !outputFile.isEmpty() && fileFormat == TableExport::Format::Xlsx) {
            count.open();
            total = count.firstValueAsInteger();
        }
        if (total)
            rows.rows = *total;
        // The rows written are the count statement's total: nothing runs
        // after the output, which an interruption could cut short.
        qint64 written = 0;
        if (outputFile.isEmpty()) {
            QFile standardOutput;
            if (!standardOutput.open(stdout, QIODevice::WriteOnly))
                throw QuorvaneError(standardOutput.errorString());
            command.setInterruptedNote(QStringLiteral("已中断，输出的结果不完整"));
            // Formula guarding is on unless --raw is given; standard output gets no byte-order
            // mark and LF line ends, unlike a CSV file.
            written = TableExport::writeCsv(
                rows, &standardOutput,
                {.byteOrderMark = false, .crlf = false, .guardFormulas = !parser.isSet(raw)});
        } else {
            command.setInterruptedNote(QStringLiteral("已中断，没有写入文件“%1”")
                                           .arg(QDir::toNativeSeparators(outputFile)));
            // The progress callback records the rows done so far and always returns true so the
            // export continues; the second argument is ignored.
            TableExport::exportTable(rows, outputFile, fileFormat,
                                     [&written](qint64 done, qint64) {
                                         written = done;
                                         return true;
                                     },
                                     {}, {.guardFormulas = !parser.isSet(raw)});
        }
        // This note replaces the earlier one only after the write finished, so an interrupt from
        // here on reports the full row count.
        command.setInterruptedNote(QStringLiteral("已中断，结果的 %1 行已全部写出").arg(written));
        // On the streamed path with no total, the number of rows actually written serves as the
        // total.
        if (!total)
            total = written;
        // A negative total is not printed.
        if (*total >= 0)
            command.err() << totalText(*total) << '\n';
    } catch (const QuorvaneError &error) {
        // Any QuorvaneError from opening, searching or writing becomes the command's failure exit,
        // after the note has been set for the stage reached.
        return command.failure(error);
    }
    return ExitSuccess;
}
