/*
 * Checks threads, a locked list and a scheduler by letting small subclasses write each hook they
 * pass through into a Journal, then comparing that record with the expected order. Thread tests
 * give RecordingThread a lambda that decides, pass by pass, whether to go on, stop, terminate or
 * throw. Scheduler tests bind a ProbeTask to a yarn whose thread may be a ProbeThread, and both
 * report into a Probe. Since the bodies run on other threads, a test first waits on an Event, for
 * a thread's end or for the scheduler to terminate its yarns, and only then reads what they left.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/Exceptions.h"
#include "net/Scheduler.h"
#include "net/Task.h"
#include "net/Thread.h"
#include "net/ThreadGroup.h"
#include "net/ThreadSafe.h"
#include "net/ThreadWithTask.h"
#include "support/Waiting.h"

namespace {

using test::Event;

// Thread-safe record of the steps taken, in order.
class Journal {
 public:
  void Add(const std::string& step) {
    std::lock_guard guard(FLock);
    FSteps.push_back(step);
  }
  // Returns a copy made under the lock, so the caller can compare it while a body may still be
  // adding steps.
  std::vector<std::string> Steps() {
    std::lock_guard guard(FLock);
    return FSteps;
  }

 private:
  std::mutex FLock;
  std::vector<std::string> FSteps;
};

// Records every hook of the body; Run does what the test asks.
class RecordingThread : public VxThread {
 public:
  // The first base argument creates the thread suspended, which lets a test set handlers and modes
  // before Start. The journal is held by reference and has to outlive the thread, so tests declare
  // it first.
  RecordingThread(Journal& journal, bool loop, std::function<void(RecordingThread&, int)> run)
      : VxThread(true, loop), FJournal(journal), FRun(std::move(run)) {}
  // The join has to happen in this destructor: the body calls this class's overrides and uses FRun
  // and FLeft, which are gone once the base destructor runs.
  ~RecordingThread() override { TerminateAndJoin(); }

  // Waits until the body has run LeaveExecute, then for the OS thread's end.
  void WaitUntilBodyLeft() {
    // Waiting for the body first keeps the termination request from cutting a cycle short, which
    // would drop steps from the journal.
    EXPECT_TRUE(FLeft.Wait());
    TerminateAndWaitFor();
  }

  bool HandleRunExceptions = false;
  using VxThread::Terminate;

 protected:
  void EnterExecute() override { FJournal.Add("Enter"); }
  void LeaveExecute() override {
    FJournal.Add("Leave");
    FLeft.Set();
  }
  void PrepareRun() override { FJournal.Add("Prepare"); }
  void AfterRun() override { FJournal.Add("After"); }
  void EndRunCycle() override {
    FJournal.Add("EndRunCycle");
    VxThread::EndRunCycle();
  }
  // False lets the exception end the thread; true makes the loop go on with the next Run.
  bool RunExceptionHandled(const std::exception&) override { return HandleRunExceptions; }
  void Run() override {
    FJournal.Add("Run");
    // Incremented before the call, so the lambda sees 1 on the first pass. The count carries on
    // across a suspend and restart, and only the body touches it, so it needs no lock.
    FRun(*this, ++FRuns);
  }

 private:
  Journal& FJournal;
  Event FLeft;
  std::function<void(RecordingThread&, int)> FRun;
  int FRuns = 0;
};

std::vector<std::string> Steps(std::initializer_list<const char*> steps) {
  return std::vector<std::string>(steps.begin(), steps.end());
}

TEST(ThreadTest, CreatedSuspendedThreadIsStoppedAndRunsNothing) {
  Journal journal;
  {
    // The inner block destroys the thread before the journal is read, which shows that destroying
    // a thread that never started does not run its body either.
    RecordingThread thread(journal, true, [](RecordingThread&, int) {});
    EXPECT_TRUE(thread.Stopped());
    EXPECT_TRUE(thread.Suspended());
    EXPECT_FALSE(thread.Terminated());
    EXPECT_EQ(thread.Options(), (VxThreadOptions{itoDataOwner, itoStopped}));
  }
  EXPECT_TRUE(journal.Steps().empty());
}

TEST(ThreadTest, OneCycleRunsTheHooksInOrder) {
  Journal journal;
  RecordingThread thread(journal, false, [](RecordingThread& self, int) { self.Terminate(); });
  thread.Start();
  thread.WaitUntilBodyLeft();
  EXPECT_EQ(journal.Steps(), Steps({"Enter", "Prepare", "Run", "After", "EndRunCycle", "Leave"}));
  EXPECT_EQ(thread.Name(), u"Thread (unknown)");
  EXPECT_TRUE(thread.TerminatingException().empty());
}

TEST(ThreadTest, LoopRepeatsRunUntilStopped) {
  Journal journal;
  RecordingThread thread(journal, true, [](RecordingThread& self, int runs) {
    // Passes 1 and 2 return without stopping and pass 3 stops, giving three "Run" entries between
    // a single "Prepare" and "After".
    if (runs == 3) self.Stop();
  });
  thread.Start();
  thread.WaitUntilBodyLeft();
  EXPECT_EQ(journal.Steps(),
            Steps({"Enter", "Prepare", "Run", "Run", "Run", "After", "EndRunCycle", "Leave"}));
  // With the stop mode left as created, Stop ends the thread for good; the smSuspend test below
  // shows the other outcome.
  EXPECT_TRUE(thread.Terminated());
}

TEST(ThreadTest, ExceptionFromRunEndsTheThreadAfterItsCleanup) {
  Journal journal;
  RecordingThread thread(
      journal, true, [](RecordingThread&, int) { VxReadTimeoutError::Toss(u"Délai de lecture."); });
  String seen;
  // The handler runs after "Leave", when FLeft is already set. The test may read `seen` without a
  // lock only because WaitUntilBodyLeft also waits for the OS thread to end.
  thread.OnException = [&](VxThread*, const std::exception& error) {
    seen = net::ExceptionMessage(error);
    journal.Add("OnException");
  };
  thread.Start();
  thread.WaitUntilBodyLeft();
  EXPECT_EQ(journal.Steps(),
            Steps({"Enter", "Prepare", "Run", "After", "EndRunCycle", "Leave", "OnException"}));
  EXPECT_EQ(seen, u"Délai de lecture.");
  EXPECT_EQ(thread.TerminatingException(), u"Délai de lecture.");
  EXPECT_EQ(thread.TerminatingExceptionClass(), u"VxReadTimeoutError");
  EXPECT_TRUE(thread.Terminated());
}

TEST(ThreadTest, HandledRunExceptionKeepsTheLoopGoing) {
  Journal journal;
  RecordingThread thread(journal, true, [](RecordingThread& self, int runs) {
    // Passes 1 and 2 throw and pass 3 stops. "Prepare" and "After" still appear once each, because
    // a handled exception stays inside the running cycle.
    if (runs < 3) VxError::Toss(u"encore");
    self.Stop();
  });
  thread.HandleRunExceptions = true;
  bool reported = false;
  thread.OnException = [&](VxThread*, const std::exception&) { reported = true; };
  thread.Start();
  thread.WaitUntilBodyLeft();
  EXPECT_EQ(journal.Steps(),
            Steps({"Enter", "Prepare", "Run", "Run", "Run", "After", "EndRunCycle", "Leave"}));
  EXPECT_FALSE(reported);
  EXPECT_TRUE(thread.TerminatingException().empty());
}

TEST(ThreadTest, SuspendModeStopsTheThreadUntilStartedAgain) {
  Journal journal;
  Event stopped;
  RecordingThread thread(journal, true, [](RecordingThread& self, int runs) {
    if (runs == 1) self.Stop();
    if (runs == 2) self.Terminate();
  });
  // In this mode Stop ends the cycle but keeps the thread. Pass 1 stops it, the second Start
  // begins a new cycle, and pass 2 terminates it, so "Enter" and "Leave" appear once while the
  // steps from "Prepare" to "EndRunCycle" appear twice.
  thread.SetStopMode(smSuspend);
  thread.OnStopped = [&](VxThread*) {
    // Recorded before the event is set; otherwise the test could restart the thread and "Prepare"
    // might land ahead of "Stopped".
    journal.Add("Stopped");
    stopped.Set();
  };
  thread.Start();
  ASSERT_TRUE(stopped.Wait());
  EXPECT_FALSE(thread.Terminated());
  thread.Start();
  thread.WaitUntilBodyLeft();
  EXPECT_EQ(journal.Steps(), Steps({"Enter", "Prepare", "Run", "After", "EndRunCycle", "Stopped",
                                    "Prepare", "Run", "After", "EndRunCycle", "Leave"}));
}

TEST(ThreadTest, TerminateAndWaitForRefusesAThreadThatFreesItself) {
  Journal journal;
  RecordingThread thread(journal, true, [](RecordingThread&, int) {});
  thread.SetFreeOnTerminate(true);
  try {
    thread.TerminateAndWaitFor();
    FAIL() << "no exception";
  } catch (const VxThreadTerminateAndWaitForError& error) {
    EXPECT_EQ(error.Message(),
              u"Impossible d'appeler TerminateAndWaitFor sur les threads FreeAndTerminate");
  }
  // The thread is a local object that must never be deleted, so the flag is taken back before its
  // destructor runs.
  thread.SetFreeOnTerminate(false);
}

// Tells the test when it is destroyed.
class SelfFreeingThread : public VxThread {
 public:
  explicit SelfFreeingThread(bool& destroyed) : VxThread(true, false), FDestroyed(destroyed) {}
  ~SelfFreeingThread() override {
    TerminateAndJoin();
    // Set after the join, so a true value also means that the body has ended.
    FDestroyed = true;
  }

 protected:
  void Run() override { Terminate(); }

 private:
  bool& FDestroyed;
};

TEST(ThreadTest, ThreadThatFreesItselfIsJoinedAndDeletedByItsGroup) {
  bool destroyed = false;
  auto group = std::make_shared<net::ThreadGroup>();
  auto* thread = new SelfFreeingThread(destroyed);
  thread->SetGroup(group);
  // From Start on, the object may be deleted at any moment, so the test does not touch the pointer
  // again.
  thread->SetFreeOnTerminate(true);
  EXPECT_EQ(group->Count(), 1u);
  thread->Start();
  // Stands in for a join. The test relies on the delete being over when this returns, since
  // `destroyed` is a plain bool read right after.
  group->WaitUntilEmpty();
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(group->Count(), 0u);
}

TEST(ThreadSafeListTest, CountsAddsAndRemovesFirstOccurrence) {
  int a = 1;
  int b = 2;
  VxThreadSafeList<int> list;
  // A null list counts as shorter even than 0, whereas an existing empty list does not, as 0 < 0
  // is false.
  EXPECT_TRUE(IsCountLessThan<int>(nullptr, 0));
  EXPECT_FALSE(IsCountLessThan(&list, 0));
  list.Add(&a);
  list.Add(&b);
  list.Add(&a);
  EXPECT_EQ(list.Count(), 3u);
  EXPECT_TRUE(list.IsCountLessThan(4));
  EXPECT_FALSE(list.IsCountLessThan(3));
  // The list holds a, b, a; removing the first match leaves b, a.
  list.Remove(&a);
  {
    // The block releases the lock before the list is changed again.
    net::ListLock<int> lock(list);
    EXPECT_EQ(lock.Items(), (std::vector<int*>{&b, &a}));
  }
  list.Remove(&a);
  list.Remove(&a);  // absent: nothing happens
  EXPECT_EQ(list.Count(), 1u);
}

// ---- Scheduler --------------------------------------------------------------

// What a test task or thread saw, shared with the test.
struct Probe {
  Journal journal;
  Event destroyed;
  std::atomic<int> entered{0};
  std::atomic<int> threadsDestroyed{0};
  // Starts away from the expected 0, so the check cannot pass unless HandleException ran. This
  // field and the message are plain values: they are written before `destroyed` is set and read
  // after waiting for it.
  size_t activeYarnsAtException = 99;
  String exceptionMessage;
};

// Runs `steps` steps, optionally failing on the last one.
class ProbeTask : public VxTask {
 public:
  ProbeTask(VxYarn* yarn, Probe& probe, VxScheduler& scheduler, int steps, bool fail = false)
      : VxTask(yarn), FProbe(probe), FScheduler(scheduler), FSteps(steps), FFail(fail) {}
  ~ProbeTask() override {
    FProbe.journal.Add("Destroyed");
    // Comes last, so a test woken by it finds "Destroyed" already in the journal.
    FProbe.destroyed.Set();
  }

 protected:
  void PrepareRun() override { FProbe.journal.Add("Prepare"); }
  bool Run() override {
    FProbe.journal.Add("Run");
    // True asks for another pass. With 3 steps the counter goes 2, 1, 0, so Run is called three
    // times and the third call returns false or throws.
    if (--FSteps > 0) return true;
    if (FFail) VxConnClosedGracefullyError::Toss(u"La connexion s'est fermée proprement.");
    return false;
  }
  void AfterRun() override { FProbe.journal.Add("After"); }
  void HandleException(const std::exception& error) override {
    FProbe.journal.Add("Exception");
    FProbe.exceptionMessage = net::ExceptionMessage(error);
    // Counted inside the handler to show whether the yarn has already been given back at that
    // moment.
    FProbe.activeYarnsAtException = FScheduler.ActiveYarns().Count();
  }

 private:
  Probe& FProbe;
  VxScheduler& FScheduler;
  int FSteps;
  bool FFail;
};

// A connection thread that reports its entry and destruction and can be held
// at the entry of its body.
class ProbeThread : public VxThreadWithTask {
 public:
  ProbeThread(const String& name, Probe& probe, Event* gate, Event* entered)
      : VxThreadWithTask(name), FProbe(probe), FGate(gate), FEntered(entered) {}
  ~ProbeThread() override {
    // Joins while FProbe, FGate and FEntered still exist; the counter then goes up only for
    // threads whose body is over.
    TerminateAndJoin();
    ++FProbe.threadsDestroyed;
  }

 protected:
  void EnterExecute() override {
    ++FProbe.entered;
    // Signalled before waiting at the gate: the test opens the gate only after seeing this event,
    // so the reverse order would block both sides.
    if (FEntered != nullptr) FEntered->Set();
    if (FGate != nullptr) {
      EXPECT_TRUE(FGate->Wait());
    }
  }

 private:
  Probe& FProbe;
  Event* FGate;
  Event* FEntered;
};

class SchedulerTest : public ::testing::Test {
 protected:
  void UseProbeThreads(Event* gate = nullptr, Event* entered = nullptr) {
    // The factory keeps the raw gate and entered pointers, so the events must live as long as the
    // threads made from them.
    scheduler.SetThreadClass([this, gate, entered](const String& name) {
      return std::make_unique<ProbeThread>(name, probe, gate, entered);
    });
  }

  // Declared before the scheduler and therefore destroyed after it, so threads still ending with
  // the scheduler can report here.
  Probe probe;
  VxSchedulerOfThreadDefault scheduler;
};

TEST_F(SchedulerTest, SpareThreadsAreFreedWithoutEverRunning) {
  UseProbeThreads();
  scheduler.SetName(u"Srv");
  VxYarn* first = scheduler.AcquireYarn();
  VxYarn* second = scheduler.AcquireYarn();
  EXPECT_EQ(scheduler.ActiveYarns().Count(), 2u);
  VxThreadWithTask* thread = static_cast<VxYarnOfThread*>(first)->Thread();
  EXPECT_EQ(thread->Name(), u"Srv User");
  EXPECT_EQ(thread->Yarn(), first);
  EXPECT_TRUE(thread->Suspended());
  EXPECT_NE(static_cast<VxYarnOfThread*>(second)->Thread(), thread);

  scheduler.TerminateAllYarns();
  EXPECT_EQ(scheduler.ActiveYarns().Count(), 0u);
  EXPECT_EQ(probe.threadsDestroyed.load(), 2);
  // The yarns were acquired but never started, so both threads are freed without reaching
  // EnterExecute.
  EXPECT_EQ(probe.entered.load(), 0);
}

TEST_F(SchedulerTest, TaskRunsUntilDoneThenReleasesItsYarnAndFreesItself) {
  UseProbeThreads();
  VxYarn* yarn = scheduler.AcquireYarn();
  auto* task = new ProbeTask(yarn, probe, scheduler, 3);
  scheduler.StartYarn(yarn, task);
  // Waiting here before terminating the yarns lets all three passes finish instead of being
  // stopped midway.
  ASSERT_TRUE(probe.destroyed.Wait());
  // The yarn was released before the task was freed.
  EXPECT_EQ(scheduler.ActiveYarns().Count(), 0u);
  scheduler.TerminateAllYarns();
  EXPECT_EQ(probe.threadsDestroyed.load(), 1);
  EXPECT_EQ(probe.journal.Steps(), Steps({"Prepare", "Run", "Run", "Run", "After", "Destroyed"}));
}

TEST_F(SchedulerTest, ExceptionReachesTheTaskAfterItsYarnWasReleased) {
  UseProbeThreads();
  VxYarn* yarn = scheduler.AcquireYarn();
  scheduler.StartYarn(yarn, new ProbeTask(yarn, probe, scheduler, 2, true));
  ASSERT_TRUE(probe.destroyed.Wait());
  scheduler.TerminateAllYarns();
  EXPECT_EQ(probe.journal.Steps(),
            Steps({"Prepare", "Run", "Run", "After", "Exception", "Destroyed"}));
  EXPECT_EQ(probe.exceptionMessage, u"La connexion s'est fermée proprement.");
  EXPECT_EQ(probe.activeYarnsAtException, 0u);
}

TEST_F(SchedulerTest, ThreadStoppedBeforeItsFirstCycleStillReleasesItsYarn) {
  Event gate;
  Event entered;
  UseProbeThreads(&gate, &entered);
  VxYarn* yarn = scheduler.AcquireYarn();
  scheduler.StartYarn(yarn, new ProbeTask(yarn, probe, scheduler, 1));
  ASSERT_TRUE(entered.Wait());
  scheduler.TerminateYarn(yarn);  // a running thread: only stopped
  // The body goes on already stopped, so no "Prepare" or "Run" is recorded; the task is just
  // destroyed.
  gate.Set();
  scheduler.TerminateAllYarns();  // would wait forever if the yarn stayed bound
  EXPECT_EQ(scheduler.ActiveYarns().Count(), 0u);
  EXPECT_EQ(probe.threadsDestroyed.load(), 1);
  EXPECT_EQ(probe.journal.Steps(), Steps({"Destroyed"}));
}

TEST_F(SchedulerTest, TerminateAllYarnsStopsRunningTasks) {
  UseProbeThreads();
  constexpr int kTasks = 5;
  // Built at its final size because a Probe holds a mutex and atomics and cannot be moved, and the
  // tasks keep references to the elements.
  std::vector<Probe> probes(kTasks);
  for (Probe& taskProbe : probes) {
    VxYarn* yarn = scheduler.AcquireYarn();
    // Effectively endless: only a stop ends it.
    scheduler.StartYarn(yarn, new ProbeTask(yarn, taskProbe, scheduler, 1 << 30));
  }
  scheduler.TerminateAllYarns();
  EXPECT_EQ(scheduler.ActiveYarns().Count(), 0u);
  EXPECT_EQ(probe.threadsDestroyed.load(), kTasks);
  for (Probe& taskProbe : probes) {
    // Only the last step is fixed: how many passes a task makes before the stop depends on timing.
    std::vector<std::string> steps = taskProbe.journal.Steps();
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back(), "Destroyed");
  }
}

TEST_F(SchedulerTest, MaxThreadsLimitsAcquiredYarns) {
  scheduler.SetMaxThreads(1);
  // With a limit of 1, acquiring at 0 and at 1 active yarns succeeds and acquiring at 2 throws.
  // The refused call leaves the count at 2.
  scheduler.AcquireYarn();
  scheduler.AcquireYarn();
  try {
    scheduler.AcquireYarn();
    FAIL() << "no exception";
  } catch (const VxSchedulerMaxThreadsExceededError& error) {
    EXPECT_EQ(error.Message(),
              u"Le nombre maximal de threads pour ce planificateur a été dépassé.");
  }
  EXPECT_EQ(scheduler.ActiveYarns().Count(), 2u);
  scheduler.TerminateAllYarns();
  EXPECT_EQ(scheduler.ActiveYarns().Count(), 0u);
}

// Makes NewYarn callable from a test, so that a null thread can be passed to it directly.
class ExposedScheduler : public VxSchedulerOfThreadDefault {
 public:
  using VxSchedulerOfThreadDefault::NewYarn;
};

TEST(SchedulerErrorsTest, YarnWithoutThreadIsRefused) {
  ExposedScheduler scheduler;
  try {
    scheduler.NewYarn(nullptr);
    FAIL() << "no exception";
  } catch (const VxError& error) {
    EXPECT_EQ(error.Message(), u"Le thread doit être spécifié pour le planificateur.");
  }
}

}  // namespace
