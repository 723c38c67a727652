// Work spread over threads: every part runs once, all of them side by side
// (they may wait for each other), and a failure comes back to the caller
// only once every part has ended.

#include "data/store/Parallel.h"

#include <QTest>

#include <atomic>
#include <barrier>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

class TestParallel final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void threadCount();
    void partsSideBySide_data();
    void partsSideBySide();
    void firstFailureAfterAllEnded();
};

// 0 is one thread per core unless a count is fixed; a count asked for wins.
void TestParallel::threadCount()
{
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    QCOMPARE(Parallel::threadCount(), cores);
    QCOMPARE(Parallel::threadCount(3), 3);
    Parallel::setThreadCount(2);
    QCOMPARE(Parallel::threadCount(), 2);
    QCOMPARE(Parallel::threadCount(5), 5);
    Parallel::setThreadCount(0);
    QCOMPARE(Parallel::threadCount(), cores);
}

void TestParallel::partsSideBySide_data()
{
    QTest::addColumn<int>("parts");
    QTest::newRow("one") << 1;
    QTest::newRow("two") << 2;
    QTest::newRow("more than cores") << 2 * int(std::max(1u, std::thread::hardware_concurrency()));
}

// Each part meets all the others at a barrier before it counts itself: run
// one after another, they would never meet.
void TestParallel::partsSideBySide()
{
    QFETCH(int, parts);
    std::barrier meeting(parts);
    std::vector<std::atomic<int>> runs(static_cast<size_t>(parts));
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> firstOnCaller{false};
    Parallel::run(parts, [&](int part) {
        meeting.arrive_and_wait();
        ++runs[size_t(part)];
        if (part == 0)
            firstOnCaller = std::this_thread::get_id() == caller;
    });
    for (const std::atomic<int> &count : runs)
        QCOMPARE(count.load(), 1);
    QVERIFY(firstOnCaller);
}

// The part that fails first is the one heard of, and only after the slow
// part, still working, has ended.
void TestParallel::firstFailureAfterAllEnded()
{
    std::atomic<bool> slowEnded{false};
    try {
        Parallel::run(3, [&](int part) {
            if (part == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                slowEnded = true;
                throw std::logic_error("late");
            }
            if (part == 1)
                throw std::runtime_error("first");
        });
        QFAIL("no exception");
    } catch (const std::runtime_error &error) {
        QCOMPARE(QByteArray(error.what()), QByteArray("first"));
        QVERIFY(slowEnded);
    }
}

QTEST_GUILESS_MAIN(TestParallel)
#include "tst_parallel.moc"
