#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include <qelutils/mmap.h>
#include <qelutils/probe.h>
#include <qelutils/rwlock.h>
#include <qelutils/win32.h>

#include "src/foundation/throw.h"
#include "src/platform/objects/sync_objects.h"
#include "src/sync/rwlock_layout.h"

namespace {

namespace layout = qel::detail::rwlock;
using Clock = std::chrono::steady_clock;

// One object's name; a null base name makes unnamed objects, a lock private to this object.
struct Part {
  Part(const char* name, const char* suffix) : null(name == nullptr) {
    if (!null) text = std::string(name) + suffix;
  }
  const char* c_str() const { return null ? nullptr : text.c_str(); }
  bool null;
  std::string text;
};

// How long a blocked side looks at the word before it sleeps: holders mostly keep the lock for
// a moment.
constexpr auto kSpinTime = std::chrono::microseconds(2);
// A sleeper wakes at least this often, so a wake lost to another user's writes to the block
// costs no more than this.
constexpr auto kLongestSleep = std::chrono::milliseconds(200);

}  // namespace

// The lock is one word in named shared memory (the data lock block): the writer bit and the
// readers' count. A free side costs one atomic operation to take and one to give back;
// sleepers count themselves in two more words, so a release calls the kernel only when one
// sleeps.
struct QelRWLockBySharedMemory::Impl {
  class ReadLock : public QelLockable {
   public:
    explicit ReadLock(Impl& rw) : rw_(rw) {}
    bool lock(std::uint32_t timeout) override {
      if (!rw_.tryRead() && !rw_.wait(false, timeout)) return false;
      held_.fetch_add(1, std::memory_order_relaxed);
      return true;
    }
    void lock() override { lock(win32::INFINITE); }
    void unlock() override {
      // Unmatched, it would take another reader's place, or wrap a count of 0 and let the next
      // reader in beside a writer.
      std::uint32_t held = held_.load(std::memory_order_relaxed);
      do {
        if (held == 0) return;
      } while (!held_.compare_exchange_weak(held, held - 1, std::memory_order_relaxed));
      rw_.release(1);
    }

   private:
    Impl& rw_;
    std::atomic<std::uint32_t> held_{0};
  };

  class WriteLock : public QelLockable {
   public:
    explicit WriteLock(Impl& rw) : rw_(rw) {}
    bool lock(std::uint32_t timeout) override {
      if (!rw_.tryWrite() && !rw_.wait(true, timeout)) return false;
      held_.fetch_add(1, std::memory_order_relaxed);
      return true;
    }
    void lock() override { lock(win32::INFINITE); }
    void unlock() override {
      // Unmatched, it would let readers or another writer in beside the writer.
      std::uint32_t held = held_.load(std::memory_order_relaxed);
      do {
        if (held == 0) return;
      } while (!held_.compare_exchange_weak(held, held - 1, std::memory_order_relaxed));
      rw_.release(layout::kWriter);
    }

   private:
    Impl& rw_;
    std::atomic<std::uint32_t> held_{0};
  };

  explicit Impl(const char* name)
      : accessLock(Part(name, "_ACCESS_LOCK").c_str()), readLock(*this), writeLock(*this) {
    // Made under the access lock, so that no other process makes or joins it half set up.
    QelScopedLock hold(accessLock);
    const Part data(name, "_DATA_LOCK");
    if (name != nullptr) refuseOlderLayout(data.text);
    bool created = false;
    block.emplace(layout::kBlockSize, data.c_str(), created);
    auto* words = static_cast<std::uint32_t*>(block->data());
    const std::uint32_t magic = words[layout::kMagicWord];
    const std::uint32_t version = words[layout::kVersionWord];
    // A block nobody finished setting up (its maker died first) is held by nobody yet.
    if (created || (magic == 0 && version == 0)) {
      words[layout::kStateWord] = 0;
      words[layout::kReadSleepersWord] = 0;
      words[layout::kWriteSleepersWord] = 0;
      words[layout::kWriterWokenWord] = 0;
      words[layout::kVersionWord] = layout::kVersion;
      words[layout::kMagicWord] = layout::kMagic;
    } else if (magic != layout::kMagic || version != layout::kVersion) {
      block.reset();
      qel::detail::qelThrowf(QelError::System,
                             "QelRWLockBySharedMemory: %s is a lock of another library version "
                             "(layout %u, this one reads %u); it is not shared",
                             data.text.c_str(), static_cast<unsigned>(version),
                             static_cast<unsigned>(layout::kVersion));
    }
    state = words + layout::kStateWord;
    readSleepers = words + layout::kReadSleepersWord;
    writeSleepers = words + layout::kWriteSleepersWord;
    writerWoken = words + layout::kWriterWokenWord;
  }

  // The first layout kept the data lock as a semaphore beside a separate count: a process of
  // that version still using this name shares nothing with this one.
  static void refuseOlderLayout(const std::string& data) {
    const std::string full = (qelutil(3) != 0 ? std::string("Global\\") : std::string()) + data;
    win32::HANDLE old = win32::OpenSemaphoreA(0, win32::FALSE, full.c_str());
    if (old == nullptr) return;
    win32::CloseHandle(old);
    qel::detail::qelThrowf(QelError::System,
                           "QelRWLockBySharedMemory: %s is a lock of another library version "
                           "(layout 1, this one reads %u); it is not shared",
                           data.c_str(), static_cast<unsigned>(layout::kVersion));
  }

  std::atomic_ref<std::uint32_t> word() const { return std::atomic_ref<std::uint32_t>(*state); }
  std::atomic_ref<std::uint32_t> sleeperCount(bool write) const {
    return std::atomic_ref<std::uint32_t>(write ? *writeSleepers : *readSleepers);
  }

  // One reader in: a free or read-held word costs one atomic operation. Under a writer the
  // count taken is given back at once.
  bool tryRead() const {
    const std::uint32_t before = word().fetch_add(1, std::memory_order_acquire);
    if ((before & layout::kWriter) == 0 && (before & layout::kReaders) != layout::kReaders) {
      return true;
    }
    release(1);
    return false;
  }
  bool tryWrite() const {
    std::uint32_t expected = 0;
    return word().compare_exchange_strong(expected, layout::kWriter, std::memory_order_acquire,
                                          std::memory_order_relaxed);
  }
  // Whether a side would be refused at this value of the word.
  static bool blocked(bool write, std::uint32_t value) {
    return write ? value != 0 : (value & layout::kWriter) != 0;
  }
  bool attempt(bool write) const { return write ? tryWrite() : tryRead(); }

  // Gives back one reader (1) or the writer: whoever leaves the word free, or clears the writer
  // bit, wakes sleepers: every reader (they all may go in), else one writer (only one may), and
  // no other writer until that one has looked, so a holder that takes the lock again and again
  // calls the kernel once a wake, not once a release.
  void release(std::uint32_t amount) const {
    // Ordered before the look at the sleepers, as their count is before their look at the word.
    const std::uint32_t after = word().fetch_sub(amount) - amount;
    if (amount != layout::kWriter && after != 0) return;
    if (sleeperCount(false).load() != 0) {
      win32::detail::futexWake(state, 0x7FFFFFFF, true);
    } else {
      wakeWriter();
    }
  }
  // Wakes one sleeping writer, unless one woken has not looked yet.
  void wakeWriter() const {
    if (sleeperCount(true).load() != 0 &&
        std::atomic_ref<std::uint32_t>(*writerWoken).exchange(1) == 0) {
      win32::detail::futexWake(state, 1, true);
    }
  }

  // The wait that a first attempt did not settle: a short spin, then sleeps on the word.
  bool wait(bool write, std::uint32_t timeout) const {
    if (timeout == 0) return false;
    const auto spinEnd = Clock::now() + kSpinTime;
    for (int round = 1;; ++round) {
      if (!blocked(write, word().load(std::memory_order_relaxed)) && attempt(write)) return true;
      win32::detail::spinPause();
      if (round % 32 == 0 && Clock::now() >= spinEnd) break;
    }
    const bool infinite = timeout == win32::INFINITE;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout);
    for (;;) {
      if (attempt(write)) return true;
      const auto left = infinite ? std::chrono::nanoseconds(kLongestSleep)
                                 : std::chrono::nanoseconds(deadline - Clock::now());
      if (left.count() <= 0) {
        // A writer woken as it ran out of time passes the wake on to another sleeping writer.
        if (write && word().load() == 0) wakeWriter();
        return false;
      }
      sleeperCount(write).fetch_add(1);
      const std::uint32_t seen = word().load();
      if (blocked(write, seen)) {
        win32::detail::futexWait(state, seen,
                                 std::min<std::chrono::nanoseconds>(left, kLongestSleep), true);
      }
      sleeperCount(write).fetch_sub(1);
      // Woken or not, this writer looks again now: the next release may wake another.
      if (write) std::atomic_ref<std::uint32_t>(*writerWoken).store(0);
    }
  }

  QelGlobalLock accessLock;
  std::optional<QelMmap> block;
  std::uint32_t* state = nullptr;
  std::uint32_t* readSleepers = nullptr;
  std::uint32_t* writeSleepers = nullptr;
  std::uint32_t* writerWoken = nullptr;
  ReadLock readLock;
  WriteLock writeLock;
};

QelRWLockBySharedMemory::QelRWLockBySharedMemory(const char* name) : impl_(new Impl(name)) {}

QelRWLockBySharedMemory::~QelRWLockBySharedMemory() { delete impl_; }

QelLockable& QelRWLockBySharedMemory::getReadLock() { return impl_->readLock; }

QelLockable& QelRWLockBySharedMemory::getWriteLock() { return impl_->writeLock; }
