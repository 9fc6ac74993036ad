// Child commands for the codec model: first use of the mode table from several threads at once.
#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include <qelutils/codec.h>

#include "child_main.h"

namespace {

// Starts several threads that all make this process's first table look-up at the same moment,
// and checks every answer. Exit status 0 when all are right.
int modeTableRace(const std::vector<std::string>& /*args*/) {
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&start, &wrong, t] {
      start.arrive_and_wait();
      // Half the threads enter through the codec-info path, which looks the table up itself.
      if (t % 2 == 0) {
        if (Ov3::getParam(0x03002817).mode != 10) ++wrong;
      } else {
        if (Ov3::suSizeToMode(192, QEL_CODEC_OVX) != 10) ++wrong;
      }
      for (std::int32_t mode = 0; mode < 35; ++mode) {
        const Ov3::Param p = Ov3::getParam(mode);
        const std::int32_t bySize = Ov3::suSizeToMode(p.suSize, p.codecType);
        const std::int32_t byRate = Ov3::bitRateToMode(p.bitRate, p.codecType);
        // Rows may share a value with a lower row, never with none.
        if (bySize < 0 || bySize > mode || byRate < 0 || byRate > mode) ++wrong;
      }
      if (Ov3::bitRateToMode(132000, QEL_CODEC_LOSSLESS_OV3) != 22) ++wrong;
    });
  }
  for (std::thread& thread : threads) thread.join();
  return wrong.load() == 0 ? 0 : 1;
}

const bool registered = qel::test::registerChildCommand("codec-mode-table-race", modeTableRace);

}  // namespace
