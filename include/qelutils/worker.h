// A worker thread: a derived class's work, always run on one dedicated thread of its own.
//
// Any thread may call() at once; requests are handed over one at a time and the caller waits
// for the result, or for the exception the work threw. The thread starts with the first call
// (or with the stop) and ends when the worker stops. Not copied.
//
// A derived class that has members its work uses, or that replaces workerMain, calls stop()
// first in its own destructor: ~QelWorker stops the thread too, but by then the derived part is
// gone and the thread must no longer run on it.
//
// run() may delete its own worker (and must then touch it no more): the call returns run()'s
// result, the thread ends on its own and frees what it used; a replaced workerMain must then
// return at once, since process() returns false. run() may also end the thread with
// pthread_exit: the call in flight and every later one throw code 2.
#pragma once

#include <cstdint>

#include <qelutils/export.h>

struct QelWorkerState;

// A derived class's work, run on one thread of its own; callers wait for each result.
class QEL_API QelWorker {
 public:
  // Makes the thread (held until the first call) and its two events; throws code 2
  // ("_beginthreadex", "CreateEvent").
  QelWorker();
  // Stops the thread and waits for it to end; throws nothing.
  virtual ~QelWorker();
  QelWorker(const QelWorker&) = delete;
  QelWorker& operator=(const QelWorker&) = delete;

  // Runs run(argument) on the worker thread and returns its result, or throws what it threw
  // (a QELExceptionImpl as a copy of its code and text). Blocks until it is handled. Throws
  // code 2 when the worker has stopped or its thread has ended, and when called from run.
  void* call(void* argument);

 protected:
  // The work, on the worker thread only; reports failure by throwing QELExceptionImpl. It must
  // not call() its own worker.
  virtual void* run(void* argument) = 0;
  // The thread's body; the default calls process(0xFFFFFFFF) until it returns false. A
  // replacement returns once process() has returned false.
  virtual void workerMain();
  // Waits at most `timeout` ms for one request and handles it; false once the worker must
  // stop (and on every later call), true otherwise.
  bool process(std::uint32_t timeout);
  // Posts the stop order, wakes the thread and waits for it to end (a call in flight is
  // finished first). Safe to call more than once; throws nothing.
  void stop();

 private:
  friend struct QelWorkerState;
  QelWorkerState* impl_;
};
