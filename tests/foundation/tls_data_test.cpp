/*
 * Checks the life of the per-thread QelTls::Data: getData makes it at a thread's first request,
 * and it goes when the thread ends or processDetach runs. The tests compare liveTlsDataCount
 * before and after, so no other thread may make or drop data meanwhile.
 */
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include <qelutils/exception.h>
#include <qelutils/win32.h>

#include "src/foundation/library_hooks.h"

namespace {

using qel::detail::liveTlsDataCount;

TEST(TlsDataTest, EachThreadGetsItsOwnFreshData) {
  QelTls::Data& mine = QelTls::getData();
  EXPECT_EQ(&mine, &QelTls::getData());
  std::thread([&mine] {
    QelTls::Data& theirs = QelTls::getData();
    EXPECT_NE(&theirs, &mine);
    EXPECT_TRUE(theirs.lastMessage.empty());
    EXPECT_EQ(theirs.silentDepth, 0u);
    EXPECT_EQ(theirs.traceDepth, 0u);
  }).join();
}

TEST(TlsDataTest, DataIsDestroyedWhenItsThreadEnds) {
  (void)QelTls::getData();
  const long before = liveTlsDataCount();
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([] {
      QelTls::getData().lastMessage.assign(4096, 'm');  // heap memory, so a leak would show
      const QELExceptionImpl::SilentMode silent;
    });
  }
  // Join before counting: a thread's data is certain to be gone only once the thread has ended.
  for (auto& t : threads) t.join();
  EXPECT_EQ(liveTlsDataCount(), before);
  // A thread that never asks for its data makes none.
  long during = -1;
  std::thread([&during] { during = liveTlsDataCount(); }).join();
  EXPECT_EQ(during, before);
}

TEST(TlsDataTest, GettingDataKeepsTheLastError) {
  win32::SetLastError(win32::ERROR_SHARING_VIOLATION);
  (void)QelTls::getData();
  EXPECT_EQ(win32::GetLastError(), win32::ERROR_SHARING_VIOLATION);
  win32::DWORD seen = 0;
  std::thread([&seen] {
    win32::SetLastError(win32::ERROR_ACCESS_DENIED);
    (void)QelTls::getData();  // created here
    // Read straight after getData, before another call can change this thread's last error; the
    // check itself waits until after the join.
    seen = win32::GetLastError();
  }).join();
  EXPECT_EQ(seen, win32::ERROR_ACCESS_DENIED);
}

TEST(TlsDataTest, ProcessDetachDestroysTheCallersDataAndFreesTheSlot) {
  QelTls::getData().lastMessage = "before detach";
  const long before = liveTlsDataCount();
  qel::detail::processDetach();
  EXPECT_EQ(liveTlsDataCount(), before - 1);
  qel::detail::processDetach();  // a second detach has nothing left to do
  EXPECT_EQ(liveTlsDataCount(), before - 1);
  // Later tests in this process need the slot again. The next getData then makes new, empty data,
  // bringing the count back to before.
  qel::detail::processAttach();
  EXPECT_TRUE(QelTls::getData().lastMessage.empty());
  EXPECT_EQ(liveTlsDataCount(), before);
}

}  // namespace
