// The runner's threads: the parallel-for (every item once, ranges that do not depend on the
// thread count, the earliest failure told), the writer beside the run (a failed write told
// by the next call, one thread while not waited for), and the OBJ writer on a file of many
// rounds and kept lines, which is written the same at any thread count.
#include <algorithm>
#include <chrono>
#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "runner/scene/obj_reader.h"
#include "runner/outputs/obj_writer.h"
#include "threads/parallel.h"
#include "threads/writer_beside.h"

namespace {

using Ranges = std::set<std::pair<size_t, size_t>>;

Ranges rangesOf(size_t count, size_t grain, unsigned threads) {
    Ranges ranges;
    std::mutex mutex;
    threads::parallelFor(count, grain, [&](size_t begin, size_t end) {
        std::lock_guard<std::mutex> lock(mutex);
        ranges.insert({begin, end});
    }, threads);
    return ranges;
}

TEST(ParallelFor, CoversEveryItemOnceInRangesThatDoNotDependOnTheThreadCount) {
    struct Case {
        size_t count, grain;
    };
    for (const Case& c : {Case{0, 4}, Case{1, 4}, Case{10, 3}, Case{1000, 1}, Case{100000, 4096}}) {
        const Ranges one = rangesOf(c.count, c.grain, 1);
        for (unsigned threads : {2u, 5u, 16u}) EXPECT_EQ(rangesOf(c.count, c.grain, threads), one) << c.count;
        size_t covered = 0, expectedBegin = 0;
        for (const auto& [begin, end] : one) {
            EXPECT_EQ(begin, expectedBegin);
            covered += end - begin;
            expectedBegin = end;
        }
        EXPECT_EQ(covered, c.count);
    }
}

TEST(ParallelFor, TellsTheEarliestRangeThatFailedAndBeginsNoneAfterIt) {
    for (unsigned threads : {1u, 4u, 16u}) {
        std::atomic<size_t> begun{0};
        try {
            threads::parallelFor(1000, 1, [&](size_t begin, size_t) {
                ++begun;
                if (begin >= 300 && begin % 7 == 0) throw std::runtime_error("range " + std::to_string(begin));
            }, threads);
            ADD_FAILURE() << "nothing thrown";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "range 301") << threads << " threads";
        }
        EXPECT_LT(begun.load(), 1000u) << "ranges after a failure are not begun";
    }
}

// The threads that help a parallel-for are the pool's, kept from call to call: a stand-in
// frame or an output no longer starts threads of its own each time.
TEST(ParallelFor, HelpsWithThePoolsWorkersKeptFromCallToCall) {
    thread_local int callsSeenHere = 0;
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> mostCallsOnAWorker{0};
    for (int call = 1; call <= 20; ++call) {
        std::mutex mutex;
        std::set<std::thread::id> counted;
        threads::parallelFor(8, 1, [&](size_t, size_t) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::lock_guard<std::mutex> lock(mutex);
            if (std::this_thread::get_id() == caller || !counted.insert(std::this_thread::get_id()).second) return;
            mostCallsOnAWorker = std::max(mostCallsOnAWorker.load(), ++callsSeenHere);
        }, 4);
    }
    EXPECT_GT(mostCallsOnAWorker.load(), 1) << "no worker helped twice: a new thread each call";
}

TEST(WriterBeside, TellsAFailedWriteByTheNextCallAndUsesAQuarterOfTheThreadsUntilWaitedFor) {
    threads::WriterBeside writer;
    const unsigned all = threads::hardwareThreads();
    std::atomic<unsigned> allowedBeside{0};
    writer.start([&] { allowedBeside = threads::threadsAllowed(all); });
    while (allowedBeside == 0) std::this_thread::yield();  // asked before the run waits
    writer.wait();
    EXPECT_EQ(allowedBeside.load(), std::max(1u, all / 4)) << "the run went on while it wrote";
    EXPECT_EQ(threads::threadsAllowed(all), all) << "on the run's own thread";
    EXPECT_FALSE(writer.failedBefore());

    writer.start([] { throw std::runtime_error("disk full"); });
    try {
        writer.start([] {});
        ADD_FAILURE() << "the failed write was not told";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "disk full");
    }
    EXPECT_TRUE(writer.failedBefore());

    EXPECT_TRUE(threads::WriterBeside::large(size_t{1} << 16));
    EXPECT_FALSE(threads::WriterBeside::large((size_t{1} << 16) - 1));
}

// Once a kept line per face made the OBJ writer start threads per few dozen lines; the text
// is the same however it is cut into pieces and rounds, and on whatever thread.
TEST(ObjWriter, WritesAFileOfManyRoundsAndKeptLinesAsItWasRead) {
    const size_t n = 300;  // 90k quads: several rounds, hundreds of pieces
    std::string text;
    for (size_t j = 0; j <= n; ++j)
        for (size_t i = 0; i <= n; ++i) text += "v " + std::to_string(i) + " " + std::to_string(j) + " 0\n";
    for (size_t j = 0; j < n; ++j)
        for (size_t i = 0; i < n; ++i) {
            const size_t a = j * (n + 1) + i + 1;
            text += (i % 2 ? "usemtl red\n" : "o piece_" + std::to_string(i) + "\n");
            text += "f " + std::to_string(a) + " " + std::to_string(a + 1) + " " + std::to_string(a + n + 2) + " " +
                    std::to_string(a + n + 1) + "\n";
        }
    runner::ObjMesh mesh = runner::parseObj(text, "grid.obj");
    standin::ObjectDesc desc;
    runner::takeMesh(desc, std::move(mesh));
    EXPECT_EQ(runner::objText(desc.restPoints, desc), text);
    std::string beside;
    threads::WriterBeside writer;
    writer.start([&] { beside = runner::objText(desc.restPoints, desc); });
    writer.wait();
    EXPECT_EQ(beside, text);
}

}  // namespace
