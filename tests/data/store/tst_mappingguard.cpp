#include "data/store/MappingGuard.h"

#include <QCoreApplication>
#include <QTemporaryFile>
#include <QTest>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

namespace {

// A file of four pages mapped whole; cut() shortens it to one page, as
// another process truncating it would.
class MappedFile final
{
public:
    MappedFile()
    {
        m_page = size_t(sysconf(_SC_PAGESIZE));
        QVERIFY(m_file.open());
        QVERIFY(m_file.resize(qint64(4 * m_page)));
        m_data = static_cast<const char *>(
            mmap(nullptr, 4 * m_page, PROT_READ, MAP_SHARED, m_file.handle(), 0));
        QVERIFY(m_data != MAP_FAILED);
    }
    ~MappedFile()
    {
        if (m_data != MAP_FAILED)
            munmap(const_cast<char *>(m_data), 4 * m_page);
    }
    void cut() { QVERIFY(ftruncate(m_file.handle(), off_t(m_page)) == 0); }
    const char *data() const { return m_data; }
    size_t size() const { return 4 * m_page; }
    size_t page() const { return m_page; }

private:
    QTemporaryFile m_file;
    size_t m_page = 0;
    const char *m_data = static_cast<const char *>(MAP_FAILED);
};

// Sums every byte of [data, data + size), touching every page.
int sum(const char *data, size_t size)
{
    int total = 0;
    for (size_t i = 0; i < size; ++i)
        total += *static_cast<const volatile char *>(data + i);
    return total;
}

} // namespace

class TestMappingGuard : public QObject
{
    Q_OBJECT

private slots:
    void readsOfAWholeFile();
    void readsOfACutFileFail_data();
    void readsOfACutFileFail();
    void exceptionsPassThrough();
    void otherFaultsStillEndTheProgram();
};

void TestMappingGuard::readsOfAWholeFile()
{
    MappedFile file;
    int total = -1;
    QVERIFY(MappingGuard::run(file.data(), file.size(),
                              [&] { total = sum(file.data(), file.size()); }));
    QCOMPARE(total, 0);
}

void TestMappingGuard::readsOfACutFileFail_data()
{
    QTest::addColumn<bool>("nested");
    QTest::newRow("one guard") << false;
    QTest::newRow("inside another") << true;
}

// The page past the new end raises SIGBUS: the guard returns false, the
// program carries on, and a later guard works as before.
void TestMappingGuard::readsOfACutFileFail()
{
    QFETCH(bool, nested);
    MappedFile file;
    file.cut();
    bool reachedEnd = false;
    const auto readAll = [&] {
        sum(file.data(), file.size());
        reachedEnd = true;
    };
    bool inner = true;
    bool outer = MappingGuard::run(file.data(), file.size(), [&] {
        if (nested)
            inner = MappingGuard::run(file.data(), file.size(), readAll);
        else
            readAll();
    });
    QVERIFY(!reachedEnd);
    if (nested) {
        // The innermost guard took it; the outer one ran to its end.
        QVERIFY(!inner);
        QVERIFY(outer);
    } else {
        QVERIFY(!outer);
    }
    // The first page is still there, and a new guard catches again.
    int total = -1;
    QVERIFY(MappingGuard::run(file.data(), file.size(),
                              [&] { total = sum(file.data(), file.page()); }));
    QCOMPARE(total, 0);
    QVERIFY(!MappingGuard::run(file.data(), file.size(), readAll));
}

void TestMappingGuard::exceptionsPassThrough()
{
    MappedFile file;
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, MappingGuard::run(file.data(), file.size(), [] {
                                 throw std::runtime_error("thrown");
                             }));
    // The guard left by the exception no longer catches: a fault after it
    // is caught by the new one only.
    file.cut();
    QVERIFY(!MappingGuard::run(file.data(), file.size(), [&] { sum(file.data(), file.size()); }));
}

// A fault outside the guarded range is a fault of the program: it ends it.
void TestMappingGuard::otherFaultsStillEndTheProgram()
{
    MappedFile guarded;
    MappedFile other;
    other.cut();
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        MappingGuard::run(guarded.data(), guarded.size(), [&] { sum(other.data(), other.size()); });
        _exit(0);
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(WIFSIGNALED(status));
    QCOMPARE(WTERMSIG(status), SIGBUS);
}

int main(int argc, char **argv)
{
    // The child of otherFaultsStillEndTheProgram meets Qt Test's handler of
    // fatal signals, which would start a debugger on it for a stack trace.
    qputenv("QTEST_DISABLE_STACK_DUMP", "1");
    QCoreApplication application(argc, argv);
    TestMappingGuard test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_mappingguard.moc"
