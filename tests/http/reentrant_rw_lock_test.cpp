#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "http/ReentrantRWLock.h"
#include "support/Waiting.h"

namespace {

using test::Event;
using test::ThreadIsSleeping;
using test::WaitUntil;

// A thread that takes the lock when told to, so that the test can see it
// wait: it reports its thread id, then whether it is inside.
class Taker {
 public:
  enum class Mode { kRead, kWrite };

  Taker(http::ReentrantRWLock& lock, Mode mode) : FLock(lock), FMode(mode) {
    FThread = std::thread([this] {
      FThreadId = ::gettid();
      FTrying = true;
      if (FMode == Mode::kRead) {
        FLock.BeginRead();
      } else {
        FLock.BeginWrite();
      }
      FInside = true;
      EXPECT_TRUE(FRelease.Wait());
      if (FMode == Mode::kRead) {
        FLock.EndRead();
      } else {
        FLock.EndWrite();
      }
    });
  }
  ~Taker() {
    FRelease.Set();
    FThread.join();
  }

  // True once the thread asked for the lock and sleeps, waiting for it.
  bool Waiting() const { return FTrying && !FInside && ThreadIsSleeping(FThreadId); }
  bool Inside() const { return FInside; }
  bool WaitUntilInside() const {
    return WaitUntil([this] { return Inside(); });
  }
  void Release() { FRelease.Set(); }

 private:
  http::ReentrantRWLock& FLock;
  const Mode FMode;
  std::atomic<pid_t> FThreadId{0};
  std::atomic<bool> FTrying{false};
  std::atomic<bool> FInside{false};
  Event FRelease;
  std::thread FThread;  // last: it uses everything above
};

TEST(ReentrantRWLockTest, ReadersShareAndAWriterWaitsForTheLastOfThem) {
  http::ReentrantRWLock lock;
  Taker first(lock, Taker::Mode::kRead);
  Taker second(lock, Taker::Mode::kRead);
  ASSERT_TRUE(first.WaitUntilInside());
  ASSERT_TRUE(second.WaitUntilInside());  // the second reader did not wait for the first

  Taker writer(lock, Taker::Mode::kWrite);
  ASSERT_TRUE(WaitUntil([&] { return writer.Waiting(); }));
  first.Release();
  // One reader is still inside: the writer goes on waiting.
  ASSERT_TRUE(WaitUntil([&] { return writer.Waiting(); }));
  EXPECT_FALSE(writer.Inside());
  second.Release();
  EXPECT_TRUE(writer.WaitUntilInside());
}

TEST(ReentrantRWLockTest, AWriterHoldsOthersOffUntilItsOutermostRelease) {
  http::ReentrantRWLock lock;
  Event innerReleased;
  Event releaseOuter;
  std::thread writer([&] {
    lock.BeginWrite();
    lock.BeginWrite();  // again, while writing
    lock.BeginRead();   // and for reading, while writing
    lock.EndRead();
    lock.EndWrite();
    innerReleased.Set();
    EXPECT_TRUE(releaseOuter.Wait());
    lock.EndWrite();
  });
  // Lets the writer finish however the test ends.
  struct JoinWriter {
    std::thread& writer;
    Event& releaseOuter;
    ~JoinWriter() {
      releaseOuter.Set();
      writer.join();
    }
  } joinWriter{writer, releaseOuter};
  ASSERT_TRUE(innerReleased.Wait());
  {
    Taker reader(lock, Taker::Mode::kRead);
    Taker otherWriter(lock, Taker::Mode::kWrite);
    ASSERT_TRUE(WaitUntil([&] { return reader.Waiting() && otherWriter.Waiting(); }));
    releaseOuter.Set();
    // Exactly one of them gets in first; the other follows once it leaves.
    ASSERT_TRUE(WaitUntil([&] { return reader.Inside() || otherWriter.Inside(); }));
    EXPECT_FALSE(reader.Inside() && otherWriter.Inside());
    if (reader.Inside()) {
      reader.Release();
      EXPECT_TRUE(otherWriter.WaitUntilInside());
    } else {
      otherWriter.Release();
      EXPECT_TRUE(reader.WaitUntilInside());
    }
  }
}

// Readers and writers in threads at once. Writers change two values
// together and re-enter the lock while doing it; every reader checks that
// they agree and that no writer is inside, every writer that it is alone.
TEST(ReentrantRWLockTest, UnderContentionWritersAreAloneAndReadersSeeWholeChanges) {
  constexpr int kReaders = 3;
  constexpr int kWriters = 2;
  constexpr int kRounds = 2000;  // per writer
  http::ReentrantRWLock lock;
  long first = 0;   // guarded by lock
  long second = 0;  // guarded by lock; equals `first` outside a write
  std::atomic<int> readersInside{0};
  std::atomic<int> writersInside{0};
  std::atomic<int> violations{0};
  std::atomic<int> writersDone{0};
  std::atomic<long> reads{0};
  std::latch start(kReaders + kWriters);

  // Changes both values, letting other threads run in between.
  const auto change = [&] {
    ++first;
    std::this_thread::yield();
    ++second;
  };
  const auto checkAlone = [&] {
    if (writersInside != 1 || readersInside != 0) ++violations;
  };

  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      for (int round = 0; round < kRounds; ++round) {
        lock.BeginWrite();
        ++writersInside;
        checkAlone();
        lock.BeginWrite();
        lock.BeginRead();
        checkAlone();
        change();
        lock.EndRead();
        lock.EndWrite();
        // Still held after the inner release: a reader let in now would
        // see the values apart.
        checkAlone();
        change();
        --writersInside;
        lock.EndWrite();
      }
      ++writersDone;
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      while (writersDone < kWriters) {
        lock.BeginRead();
        ++readersInside;
        if (writersInside != 0 || first != second) ++violations;
        lock.BeginRead();  // again, while reading
        if (first != second) ++violations;
        lock.EndRead();
        --readersInside;
        lock.EndRead();
        ++reads;
        // Readers are not held back by a waiting writer: leave it a gap.
        std::this_thread::yield();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(violations.load(), 0);
  EXPECT_EQ(first, 2L * kWriters * kRounds);
  EXPECT_EQ(second, first);
  EXPECT_GT(reads.load(), 0);
}

}  // namespace
