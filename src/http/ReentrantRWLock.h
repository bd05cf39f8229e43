// A readers-writer lock whose writer may take it again while holding it.
//
// Readers share the lock; a writer holds it alone. The thread that holds the
// write lock may also take it for writing or for reading again (each take
// matched by its release). A thread holding only a read lock must not ask for
// the write lock (that would wait for itself). Readers are not held back by
// waiting writers, so a thread may take the read lock again while reading.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace http {

class ReentrantRWLock {
 public:
  ReentrantRWLock() = default;
  ReentrantRWLock(const ReentrantRWLock&) = delete;
  ReentrantRWLock& operator=(const ReentrantRWLock&) = delete;

  // Any thread; blocks while another thread holds the write lock.
  void BeginRead();
  void EndRead();
  // Any thread; blocks while other threads hold the lock.
  void BeginWrite();
  void EndWrite();

 private:
  std::mutex FMutex;
  std::condition_variable FReleased;
  int FReaders = 0;          // read holds of threads other than the writer
  std::thread::id FWriter;   // the thread holding the write lock, if any
  int FWriteDepth = 0;       // write takes by FWriter
  int FWriterReadDepth = 0;  // read takes by FWriter while writing
};

}  // namespace http
