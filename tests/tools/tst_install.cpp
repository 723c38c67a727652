// Installs the build into a scratch prefix, as `cmake --install` does for a
// package, and checks the layout a desktop expects and that the installed
// program finds its data from there.

#include "data/store/EnterpriseTable.h"
#include "data/store/StoreCache.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "TestStores.h"

namespace {

// The id that names the desktop entry, metainfo and icon files, and the desktop entry's Icon=
// value.
const QString appId = QStringLiteral("com.example.kelvarn.quorvane");

// The cmake that configured this build, so that an older one on PATH does
// not install with different rules.
QString cmakeCommand()
{
    // Falls back to cmake on PATH when the cache cannot be read or lacks the entry; the result is
    // empty if neither exists.
    QFile cache(QStringLiteral(QUORVANE_BINARY_DIR "/CMakeCache.txt"));
    if (cache.open(QIODevice::ReadOnly | QIODevice::Text)) {
        // MultilineOption lets ^ and $ match at each line, so the entry is found anywhere in the
        // cache's NAME:TYPE=VALUE lines.
        static const QRegularExpression entry(QStringLiteral("^CMAKE_COMMAND:INTERNAL=(.*)$"),
                                              QRegularExpression::MultilineOption);
        const auto match = entry.match(QString::fromUtf8(cache.readAll()));
        if (match.hasMatch())
            return match.captured(1).trimmed();
    }
    return QStandardPaths::findExecutable(QStringLiteral("cmake"));
}

struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

// A timeout kills the child, waits for it, and puts the reason in err so the failure message
// explains itself; exitCode stays -1.
Run run(const QString &program, const QStringList &arguments,
        const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Run result;
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        result.err = QStringLiteral("did not finish: ") + process.errorString();
        return result;
    }
    // An abnormal exit maps to -1, as a crash has no exit code.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// How the manual writes a text: every character as an RTF \uN escape.
QByteArray rtfEscaped(const QString &text)
{
    QByteArray out;
    for (const QChar c : text) {
        if (c.unicode() < 0x80)
            out += char(c.unicode());
        else
            out += "\\u" + QByteArray::number(qint16(c.unicode())) + '?';
    }
    return out;
}

} // namespace

class TestInstall final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void layout_data();
    void layout();
    void helpManual();
    void desktopEntry();
    void metainfo();
    void programFindsItsData();
    void preparedBesideTheStore();

private:
    // Relative paths use forward slashes and are joined under the install prefix.
    QString path(const QString &relative) const { return m_prefix + u'/' + relative; }

    QTemporaryDir m_dir;
    QString m_prefix;
};

void TestInstall::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // A prefix with a space and Chinese characters, as a user's own may have.
    m_prefix = m_dir.filePath(QStringLiteral("安装 目录"));
    const QString cmake = cmakeCommand();
    QVERIFY2(!cmake.isEmpty(), "cmake not found");
    // Installs once for all slots; a failure here stops the whole test case.
    const Run install =
        run(cmake, {QStringLiteral("--install"), QStringLiteral(QUORVANE_BINARY_DIR),
                    QStringLiteral("--prefix"), m_prefix});
    QVERIFY2(install.exitCode == 0, qPrintable(install.out + install.err));
}

void TestInstall::layout_data()
{
    QTest::addColumn<QString>("file");
    // Files must carry the execute bit exactly when this is true, so a data file installed
    // executable also fails.
    QTest::addColumn<bool>("executable");

    QTest::newRow("program") << "bin/quorvane" << true;
    QTest::newRow("command line") << "bin/quorvane-cli" << true;
    QTest::newRow("Jet reader") << "libexec/quorvane/quorvane-jet-reader" << true;
    QTest::newRow("manual beside the program") << "bin/help.doc" << false;
    QTest::newRow("manual with the data") << "share/quorvane/help.doc" << false;
    QTest::newRow("desktop entry") << "share/applications/" + appId + ".desktop" << false;
    QTest::newRow("metainfo") << "share/metainfo/" + appId + ".metainfo.xml" << false;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        // The hicolor size directories are named like "48x48"; %1x%1 repeats the size.
        const QString dir = QStringLiteral("%1x%1").arg(size);
        QTest::addRow("icon %s", qPrintable(dir))
            << "share/icons/hicolor/" + dir + "/apps/" + appId + ".png" << false;
    }
    QTest::newRow("scalable icon")
        << "share/icons/hicolor/scalable/apps/" + appId + ".svg" << false;
}

void TestInstall::layout()
{
    QFETCH(QString, file);
    QFETCH(bool, executable);

    const QFileInfo info(path(file));
    QVERIFY2(info.exists(), qPrintable(file + QStringLiteral(" is missing")));
    QVERIFY(info.isFile());
    QCOMPARE(info.isExecutable(), executable);
    // A zero-size placeholder at the right path fails here.
    QVERIFY(info.size() > 0);
}

void TestInstall::helpManual()
{
    QFile built(QStringLiteral(QUORVANE_BIN_DIR "/help.doc"));
    QVERIFY2(built.open(QIODevice::ReadOnly), "help.doc is not beside the built program");
    const QByteArray rtf = built.readAll();
    QFile installed(path(QStringLiteral("bin/help.doc")));
    QVERIFY(installed.open(QIODevice::ReadOnly));
    // The installed manual must match the built one byte for byte.
    QCOMPARE(installed.readAll(), rtf);

    QVERIFY(rtf.startsWith("{\\rtf1"));
    // Every character outside ASCII is escaped, whatever the reader's code page.
    for (const char byte : rtf)
        QVERIFY2(uchar(byte) < 0x80, "a raw non-ASCII byte in the RTF");
    int depth = 0;
    // Brace balance: a backslash skips the next byte, so \{ and \} do not count; depth must never
    // go below 0 and must end at 0, e.g. "{\b x}" goes 1 then 0.
    for (qsizetype i = 0; i < rtf.size(); ++i) {
        if (rtf[i] == '\\')
            ++i; // an escaped brace or backslash, or a control word's first letter
        else if (rtf[i] == '{')
            ++depth;
        else if (rtf[i] == '}')
            QVERIFY2(--depth >= 0, "a group closes that never opened");
    }
    QCOMPARE(depth, 0);

    // What the manual has to explain.
    for (const QString &term :
         {QStringLiteral("行业代码"), QStringLiteral("经营范围"),
          QStringLiteral("不区分英文字母大小写"), QStringLiteral("通配符"),
          QStringLiteral("当前记录"), QStringLiteral("总记录"), QStringLiteral("详细信息"),
          QStringLiteral("报表打印"), QStringLiteral("导出PDF"),
          QStringLiteral("share/quorvane/zoradu.dll"), QStringLiteral("quorvane-cli convert")})
        QVERIFY2(rtf.contains(rtfEscaped(term)), qPrintable(term));
}

void TestInstall::desktopEntry()
{
    const QString file = path("share/applications/" + appId + ".desktop");
    const QString validator =
        QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (validator.isEmpty())
        QSKIP("desktop-file-validate is not installed");
    const Run check = run(validator, {file});
    // A clean pass needs exit 0 and nothing on stdout, so any printed message also fails.
    QVERIFY2(check.exitCode == 0 && check.out.isEmpty(), qPrintable(check.out + check.err));

    QFile entry(file);
    QVERIFY(entry.open(QIODevice::ReadOnly | QIODevice::Text));
    // Lines are compared whole, so "Exec=quorvane %U" would not match "Exec=quorvane".
    const QStringList lines = QString::fromUtf8(entry.readAll()).split(u'\n');
    QVERIFY(lines.contains(QStringLiteral("Exec=quorvane")));
    QVERIFY(lines.contains("Icon=" + appId));
    QVERIFY(lines.contains(QStringLiteral("Categories=Office;")));
    // Exactly one zh_CN name, and its value must start with a non-space character.
    QVERIFY(lines.filter(QRegularExpression(QStringLiteral("^Name\\[zh_CN\\]=\\S"))).size() == 1);
}

void TestInstall::metainfo()
{
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("appstreamcli"));
    if (validator.isEmpty())
        QSKIP("appstreamcli is not installed");
    // --no-net keeps the validation offline.
    const Run check = run(validator, {QStringLiteral("validate"), QStringLiteral("--no-net"),
                                      path("share/metainfo/" + appId + ".metainfo.xml")});
    QVERIFY2(check.exitCode == 0, qPrintable(check.out + check.err));
}

void TestInstall::programFindsItsData()
{
    const QString cli = path(QStringLiteral("bin/quorvane-cli"));
    const QString database = path(QStringLiteral("share/quorvane/zoradu.dll"));
    QFile::remove(database); // one installed with QUORVANE_DATABASE

    // With nothing there, it names the file it looked for: in the prefix.
    const Run missing =
        run(cli, {QStringLiteral("search"), QStringLiteral("--company"), QStringLiteral("测试")});
    QVERIFY(missing.exitCode != 0);
    // The path named must be the one under this prefix, in native separators.
    QVERIFY2(missing.err.contains(QDir::toNativeSeparators(database)), qPrintable(missing.err));

    QDir().mkpath(QFileInfo(database).path());
    // The store holds one company, and a search for part of its name must print the full name.
    createCompanyStore(database, {{{EnterpriseTable::companyName, "凯瓦恩安装测试有限公司"}}});

    const Run found = run(
        cli, {QStringLiteral("search"), QStringLiteral("--company"), QStringLiteral("安装测试")});
    QVERIFY2(found.exitCode == 0, qPrintable(found.err));
    QVERIFY2(found.out.contains(QStringLiteral("凯瓦恩安装测试有限公司")), qPrintable(found.out));
}

// What `cmake --install` runs after installing the store QUORVANE_DATABASE
// names (packaging/PrepareStore.cmake): the store's index and the ranks of
// its columns beside it, read-only. The installed program answers and sorts
// by them, and so does a copy of the whole installation (other inodes,
// another time), which leaves nothing in the user's cache.
void TestInstall::preparedBesideTheStore()
{
    const QString database = path(QStringLiteral("share/quorvane/zoradu.dll"));
    QFile::remove(database);
    QVERIFY(QDir().mkpath(QFileInfo(database).path()));
    // Replaces whatever the previous slot left at that path.
    createNamedStore(database);
    QTemporaryDir cache;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Points the program's cache at a scratch directory, so the test can clear it and inspect it.
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), cache.path());
    const QStringList sorted{QStringLiteral("search"), QStringLiteral("--company"),
                             QStringLiteral("公司"), QStringLiteral("--sort"),
                             EnterpriseTable::companyName};
    // A baseline before anything is prepared; both later runs must print exactly this.
    const Run plain = run(path(QStringLiteral("bin/quorvane-cli")), sorted, environment);
    QVERIFY2(plain.exitCode == 0, qPrintable(plain.err));
    // Cleared so the preparation cannot reuse anything this run cached.
    QVERIFY(QDir(cache.path()).removeRecursively());

    // Runs the script in cmake's -P mode, passing the CLI, the store and the cache directory as -D
    // variables.
    const Run prepared =
        run(cmakeCommand(),
            {QStringLiteral("-DPREPARE_CLI=") + path(QStringLiteral("bin/quorvane-cli")),
             QStringLiteral("-DPREPARE_STORE=") + database,
             QStringLiteral("-DPREPARE_CACHE=") + cache.path(), QStringLiteral("-P"),
             QStringLiteral(QUORVANE_SOURCE_DIR "/packaging/PrepareStore.cmake")});
    QVERIFY2(prepared.exitCode == 0, qPrintable(prepared.out + prepared.err));
    // The index and one ranks file per column must exist beside the store.
    QStringList made{StoreCache::indexBeside(database)};
    for (const QString &column : EnterpriseTable::columns())
        made << StoreCache::ranksBeside(database, column);
    for (const QString &file : std::as_const(made)) {
        const QFileInfo info(file);
        QVERIFY2(info.isFile(), qPrintable(file));
        // An empty masked result means the write bits for owner, group and others are all clear.
        QCOMPARE(info.permissions() & (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());
    }

    // The installation copied elsewhere, every file new.
    QTemporaryDir elsewhere;
    const QString copy = elsewhere.filePath(QStringLiteral("copied"));
    // The target does not exist yet, so cp -r creates "copied" as a new copy of the prefix, with
    // new inodes and times.
    const Run copied = run(QStringLiteral("cp"), {QStringLiteral("-r"), m_prefix, copy});
    QVERIFY2(copied.exitCode == 0, qPrintable(copied.err));
    for (const QString &prefix : {m_prefix, copy}) {
        // A fresh cache for each prefix, so one run cannot use another's files.
        QTemporaryDir userCache;
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), userCache.path());
        const Run answer = run(prefix + QStringLiteral("/bin/quorvane-cli"), sorted, environment);
        QVERIFY2(answer.exitCode == 0, qPrintable(answer.err));
        QCOMPARE(answer.out, plain.out);
        QCOMPARE(answer.err, plain.err);
        // Sorted by the ranks shipped: none made, none kept.
        QVERIFY2(QDir(userCache.filePath(QStringLiteral("quorvane")))
                     .entryList({QStringLiteral("*.quorvane-*")}, QDir::Files)
                     .isEmpty(),
                 qPrintable(prefix));
    }
}

QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
