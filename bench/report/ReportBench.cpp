// Times the enterprise list report over a result: the road from the command
// to a preview showing its first page, then to its last page, and the
// export to PDF, with the peak memory of each. One measure a process, so
// that each peak is its own: --measure preview or --measure pdf. The rows
// come from a store (--store, all rows or those of --scope) or are made up
// (a row count). With --shot a picture of the preview, with --pdf the
// exported file is kept, to be looked at.

#include "ProcessStatus.h"
#include "data/jet/Connection.h"
#include "data/search/Query.h"
#include "data/search/Search.h"
#include "data/search/SearchSession.h"
#include "data/store/DatabaseLocation.h"
#include "data/store/EnterpriseTable.h"
#include "data/store/QuorvaneError.h"
#include "data/store/Sqlite.h"
#include "views/PreviewFrm.h"
#include "views/QRepFrm.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <ctime>

namespace {

QString pick(QRandomGenerator &random, const QStringList &choices)
{
    return choices.at(int(random.bounded(quint32(choices.size()))));
}

QString digits(QRandomGenerator &random, int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += QChar(u'0' + random.bounded(10));
    return text;
}

// Rows that look like the real table: long names, addresses and business
// scopes that need breaking, a few empty fields.
void makeStore(const QString &path, int rows)
{
    SqliteDatabase db = SqliteDatabase::openForWriting(path);
    db.exec(EnterpriseTable::createStatement());
    db.exec("BEGIN");
    SqliteStatement insert(db.handle(), "INSERT INTO 外商 VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)");
    QRandomGenerator random(20240601);
    const QStringList provinces = {QStringLiteral("江苏省"),   QStringLiteral("广东省"),
                                   QStringLiteral("上海市"),   QStringLiteral("浙江省"),
                                   QStringLiteral("山东省"),   QStringLiteral("北京市"),
                                   QStringLiteral("黑龙江省"), QStringLiteral("内蒙古自治区")};
    const QStringList cities = {QStringLiteral("苏州"), QStringLiteral("深圳"),
                                QStringLiteral("东莞"), QStringLiteral("宁波"),
                                QStringLiteral("青岛"), QStringLiteral("昆山")};
    const QStringList brands = {QStringLiteral("华泰"),   QStringLiteral("联合"),
                                QStringLiteral("新亚"),   QStringLiteral("金鹏"),
                                QStringLiteral("伟创力"), QStringLiteral("长城")};
    const QStringList kinds = {QStringLiteral("电子"), QStringLiteral("电子科技"),
                               QStringLiteral("精密电子元器件"), QStringLiteral("光电子材料"),
                               QStringLiteral("电子信息技术开发")};
    const QStringList forms = {QStringLiteral("有限公司"), QStringLiteral("股份有限公司"),
                               QStringLiteral("（中国）有限公司")};
    const QStringList roads = {QStringLiteral("工业园区星海街"), QStringLiteral("高新区长江路"),
                               QStringLiteral("经济技术开发区珠江路"),
                               QStringLiteral("南山区科技园南区")};
    const QStringList scopes = {
        QStringLiteral("生产电子元器件、集成电路及相关产品，销售自产产品并提供售后服务"),
        QStringLiteral("研发、生产新型电子元器件（片式元器件、敏感元器件及传感器）"),
        QStringLiteral("电子产品"),
        QStringLiteral("Design and manufacture of printed circuit boards; 销售本公司产品")};
    const QStringList trades = {QStringLiteral("电子元件制造"),
                                QStringLiteral("计算机、通信和其他电子设备制造业"),
                                QStringLiteral("电子")};
    for (int i = 0; i < rows; ++i) {
        const QString city = pick(random, cities);
        insert.bind(1, QStringLiteral("32%1").arg(digits(random, 10)));
        insert.bind(2, pick(random, provinces));
        insert.bind(3, city + pick(random, brands) + pick(random, kinds) + pick(random, forms));
        insert.bind(4, city + QStringLiteral("市") + pick(random, roads) +
                           QString::number(random.bounded(1, 999)) + QStringLiteral("号"));
        insert.bind(5, pick(random, scopes));
        insert.bind(6, QStringLiteral("C39%1").arg(digits(random, 2)));
        insert.bind(7, digits(random, 6));
        insert.bind(8, pick(random, trades));
        insert.bind(9, QStringLiteral("0512-") + digits(random, 8));
        if (i % 7 == 3)
            insert.bindNull(10);
        else
            insert.bind(10, QStringLiteral("0512-") + digits(random, 8));
        insert.step();
        insert.reset();
    }
    db.exec("COMMIT");
}

// Wall and processor time: the machine is shared, and the processor time
// is the steadier figure.
class Stopwatch final
{
public:
    void start()
    {
        m_wall.start();
        m_cpu = cpuMs();
    }
    QString elapsed() const
    {
        return QStringLiteral("%1 %2").arg(cpuMs() - m_cpu, 0, 'f', 0).arg(m_wall.elapsed());
    }

private:
    static double cpuMs()
    {
        timespec now{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1000 + double(now.tv_nsec) / 1e6;
    }
    QElapsedTimer m_wall;
    double m_cpu = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const auto option = [&args](const QString &name) {
        const qsizetype at = args.indexOf(name);
        if (at < 0 || at + 1 >= args.size())
            return QString();
        const QString value = args.at(at + 1);
        args.remove(at, 2);
        return value;
    };
    const QString measure = option(QStringLiteral("--measure"));
    const QString pdf = option(QStringLiteral("--pdf"));
    const QString shot = option(QStringLiteral("--shot"));
    // A real store and a business scope to search it for, in place of made-up rows.
    const QString store = option(QStringLiteral("--store"));
    const QString scope = option(QStringLiteral("--scope"));
    const int wanted = args.isEmpty() ? 1000 : args.first().toInt();

    QTemporaryDir dir;
    QString path = store;
    if (path.isEmpty()) {
        path = dir.filePath(QStringLiteral("bench.db"));
        makeStore(path, wanted);
    }
    Connection connection;
    // The search index builds in the background and holds memory of its
    // own; it plays no part in the report, whose figures are wanted alone.
    SearchSession session(connection);
    session.setSearchIndexEnabled(false);
    connection.setConnectionString(
        DatabaseLocation::connectionString(path, DatabaseLocation::password));
    Query query(&connection);
    if (scope.isEmpty()) {
        query.setSelection(EnterpriseTable::name, QStringLiteral("1=1"));
        query.open();
    } else {
        SearchCriteria criteria;
        criteria.businessScope = scope;
        runSearch(session, query, criteria);
    }
    const int rows = query.recordCount();
    QTextStream out(stdout);
    out << "rows " << rows << "\n";
    out << "rss_before_kb " << processStatusKiB(QStringLiteral("VmRSS")) << "\n";
    Stopwatch timer;

    if (measure == QStringLiteral("pdf")) {
        const QString target = pdf.isEmpty() ? dir.filePath(QStringLiteral("report.pdf")) : pdf;
        timer.start();
        try {
            TfrmQRep::writePdf(&query, target);
            out << "pdf_ms " << timer.elapsed() << "\n";
            out << "pdf_bytes " << QFile(target).size() << "\n";
        } catch (const QuorvaneError &error) {
            out << "export failed: " << error.message() << "\n";
            return 1;
        }
    } else {
        // The command as the menu runs it: walk, then the modal preview,
        // timed until its first page is painted, then to its last page.
        int pages = 0;
        int painted = 0;
        TfrmQRep report(&query);
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto *preview = qobject_cast<TfrmPreview *>(QApplication::activeModalWidget());
            if (!preview)
                return;
            poll.stop();
            PageView *view = preview->pageView();
            view->viewport()->grab();
            out << "page1_ms " << timer.elapsed() << "\n";
            timer.start();
            preview->findChild<QAction *>(QStringLiteral("actLastPage"))->trigger();
            view->viewport()->grab();
            out << "last_ms " << timer.elapsed() << "\n";
            pages = view->pageCount();
            painted = view->paintedPages();
            if (!shot.isEmpty())
                preview->grab().save(shot);
            preview->reject();
        });
        poll.start(0);
        timer.start();
        report.preview();
        out << "pages " << pages << " (pictures painted: " << painted << ")\n";
        out << "current_row " << query.recNo() << "\n";
    }
    out << "rss_after_kb " << processStatusKiB(QStringLiteral("VmRSS")) << "\n";
    out << "hwm_kb " << processStatusKiB(QStringLiteral("VmHWM")) << "\n";
    return 0;
}
