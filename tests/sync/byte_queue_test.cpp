// Byte buffer and byte queue: block arithmetic, growth and recycling, failed allocations, and a
// producer and a consumer thread exchanging a large stream.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <new>
#include <numeric>
#include <thread>
#include <vector>

#include <qelutils/bytequeue.h>
#include <qelutils/exception.h>

// The blocks are octet arrays: counting and failing array allocations in this program shows
// what the containers allocate. Plain malloc underneath, so every sanitizer sees matching pairs.
namespace {
std::atomic<bool> gWatch{false};
std::atomic<int> gArrays{0};
std::atomic<std::size_t> gLastSize{0};
std::atomic<std::size_t> gFailSize{0};  // an array of this size is refused while watching

void* allocateArray(std::size_t size) {
  if (gWatch.load(std::memory_order_relaxed)) {
    ++gArrays;
    gLastSize = size;
    if (size == gFailSize.load()) return nullptr;
  }
  return std::malloc(size == 0 ? 1 : size);
}
}  // namespace

void* operator new[](std::size_t size) {
  void* p = allocateArray(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocateArray(size);
}
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

// Counts the block arrays made while it lives; refuses those of `failSize`.
struct WatchAllocations {
  explicit WatchAllocations(std::size_t failSize = 0) {
    gArrays = 0;
    gFailSize = failSize;
    gWatch = true;
  }
  ~WatchAllocations() { gWatch = false; }
  int count() const { return gArrays.load(); }
};

std::vector<unsigned char> pattern(std::size_t n, unsigned seed) {
  std::vector<unsigned char> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 31 + seed);
  return v;
}

std::uint32_t take(QelByteQueue& q, std::vector<unsigned char>& into, std::uint32_t n) {
  into.assign(n, 0);
  unsigned char* at = into.data();
  std::uint32_t count = n;
  const std::uint32_t got = q.getData(&at, &count);
  EXPECT_EQ(got, count);
  into.resize(got);
  return got;
}

TEST(ByteBufferTest, WritesAtTheEndReadsFromTheFrontNeverWraps) {
  QelByteBuffer b(10);
  ASSERT_TRUE(b.isAlive());
  auto data = pattern(10, 1);
  unsigned char out[10] = {};
  unsigned char* target = out;
  EXPECT_EQ(b.putBuffer(data.data(), 6), 6u);
  EXPECT_EQ(b.getBuffer(&target, 4), 4u);
  EXPECT_EQ(target, out);  // not advanced
  EXPECT_EQ(std::memcmp(out, data.data(), 4), 0);
  EXPECT_EQ(b.freeSize(), 4u);  // what was read is not reused
  EXPECT_EQ(b.alreadyUsedSize(), 2u);
  EXPECT_EQ(b.putBuffer(data.data() + 6, 4), 4u);
  EXPECT_EQ(b.putBuffer(data.data(), 1), 0u);
  EXPECT_EQ(b.getBuffer(&target, 9), 6u);
  EXPECT_EQ(std::memcmp(out, data.data() + 4, 6), 0);
  EXPECT_TRUE(b.full());
  EXPECT_FALSE(b.empty());
  b.init();
  EXPECT_FALSE(b.full());
  EXPECT_EQ(b.freeSize(), 10u);
}

TEST(ByteBufferTest, FailedAllocationHoldsNothing) {
  std::unique_ptr<QelByteBuffer> b;
  {
    WatchAllocations refuse(4096);
    b = std::make_unique<QelByteBuffer>(4096);
  }
  EXPECT_FALSE(b->isAlive());
  unsigned char data[16] = {1, 2, 3};
  unsigned char out[16] = {};
  unsigned char* target = out;
  EXPECT_EQ(b->freeSize(), 0u);
  EXPECT_EQ(b->putBuffer(data, 16), 0u);
  EXPECT_EQ(b->getBuffer(&target, 16), 0u);
  EXPECT_EQ(b->alreadyUsedSize(), 0u);
}

TEST(ByteQueueTest, GrowsByWholeBlocksOnlyWhenDataDoesNotFit) {
  QelByteQueue q;  // three blocks of 16384
  ASSERT_TRUE(q.isAlive());
  const auto data = pattern(50000, 7);
  {
    WatchAllocations watch;
    q.putData(const_cast<unsigned char*>(data.data()), 40000);
    EXPECT_EQ(watch.count(), 0);
  }
  EXPECT_EQ(q.getSize(), 40000u);
  q.clear();
  EXPECT_EQ(q.getSize(), 0u);
  {
    WatchAllocations watch;
    q.putData(const_cast<unsigned char*>(data.data()), 40000);  // the cleared blocks again
    EXPECT_EQ(watch.count(), 0);
  }
  q.clear();
  {
    WatchAllocations watch;
    q.putData(const_cast<unsigned char*>(data.data()), 50000);
    EXPECT_EQ(watch.count(), 1);
    EXPECT_EQ(gLastSize.load(), 16384u);  // max(50000 - 49152, 16384)
  }
  std::vector<unsigned char> out;
  EXPECT_EQ(take(q, out, 60000), 50000u);  // more than there is: what is there
  EXPECT_EQ(out, data);
  EXPECT_EQ(take(q, out, 10), 0u);
  EXPECT_EQ(q.getSize(), 0u);
}

TEST(ByteQueueTest, OrderHoldsAcrossRecycledBlocks) {
  QelByteQueue q(1000, 2);
  std::vector<unsigned char> sent;
  std::vector<unsigned char> received;
  std::vector<unsigned char> part;
  unsigned seed = 0;
  // Puts and gets of uneven sizes, so blocks are spent, recycled and added in between.
  for (int round = 0; round < 200; ++round) {
    const auto in = pattern(137 + (round * 389) % 2500, seed++);
    q.putData(const_cast<unsigned char*>(in.data()), static_cast<std::uint32_t>(in.size()));
    sent.insert(sent.end(), in.begin(), in.end());
    take(q, part, 100 + (round * 577) % 2300);
    received.insert(received.end(), part.begin(), part.end());
  }
  EXPECT_EQ(q.getSize(), sent.size() - received.size());
  take(q, part, q.getSize());
  received.insert(received.end(), part.begin(), part.end());
  EXPECT_EQ(received, sent);
  // In steady state the spent blocks serve again: nothing new is made.
  const auto chunk = pattern(3000, 9);
  for (int i = 0; i < 3; ++i) {
    q.putData(const_cast<unsigned char*>(chunk.data()), 3000);
    take(q, part, 3000);
  }
  WatchAllocations watch;
  for (int i = 0; i < 50; ++i) {
    q.putData(const_cast<unsigned char*>(chunk.data()), 3000);
    take(q, part, 3000);
    ASSERT_EQ(part, chunk);
  }
  EXPECT_EQ(watch.count(), 0);
}

TEST(ByteQueueTest, FailedGrowthThrowsCode4AndKeepsTheContent) {
  QelByteQueue q(100, 1);
  const auto data = pattern(300, 3);
  q.putData(const_cast<unsigned char*>(data.data()), 60);
  {
    WatchAllocations refuse(240);  // the block that 300 octets would need
    QELExceptionImpl::SilentMode quiet;
    try {
      q.putData(const_cast<unsigned char*>(data.data() + 60), 280);
      FAIL() << "no exception";
    } catch (const QELExceptionImpl& e) {
      EXPECT_EQ(e.code(), QelError::NoMemory);
      EXPECT_NE(std::string(e.what()).find(" - QelByteQueue::grow queue operation"),
                std::string::npos);
    }
  }
  EXPECT_EQ(q.getSize(), 60u);
  q.putData(const_cast<unsigned char*>(data.data() + 60), 240);  // usable again
  std::vector<unsigned char> out;
  EXPECT_EQ(take(q, out, 1000), 300u);
  EXPECT_EQ(out, data);
}

TEST(ByteQueueTest, FailedConstructionIsNotAlive) {
  WatchAllocations refuse(777);
  QelByteQueue q(777, 3);
  EXPECT_FALSE(q.isAlive());
  EXPECT_EQ(refuse.count(), 1);  // no further blocks after the first failure
}

// A producer and a consumer thread move a large stream through one queue; every chunk arrives
// whole and in order (the consumer checks each one against what the producer sent).
TEST(ByteQueueTest, ProducerAndConsumerExchangeAStream) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  constexpr std::uint64_t kTotal = 128ull << 20;  // instrumented copies are slow; races show early
#else
  constexpr std::uint64_t kTotal = 1ull << 30;
#endif
  constexpr std::uint32_t kChunk = 65536;
  constexpr std::uint64_t kChunks = kTotal / kChunk;
  std::vector<unsigned char> base(kChunk);
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (auto& b : base) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b = static_cast<unsigned char>(x);
  }
  // Chunk k is the base with k in its first eight octets.
  auto chunk = [&](std::uint64_t k, std::vector<unsigned char>& into) {
    into = base;
    std::memcpy(into.data(), &k, sizeof k);
  };
  QelByteQueue q;
  std::atomic<std::uint64_t> queued{0};
  // Lost or stuck data shows as a failure here, well before the test's own time-out.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::atomic<bool> late{false};
  auto pastDeadline = [&] {
    if (std::chrono::steady_clock::now() > deadline) late = true;
    return late.load();
  };
  std::thread producer([&] {
    std::vector<unsigned char> c;
    for (std::uint64_t k = 0; k < kChunks; ++k) {
      while (queued.load() > 8 * kChunk) {  // a bounded backlog
        if (pastDeadline()) return;
        std::this_thread::yield();
      }
      chunk(k, c);
      q.putData(c.data(), kChunk);
      queued += kChunk;
    }
  });
  std::vector<unsigned char> expected;
  std::vector<unsigned char> assembled(kChunk);
  std::uint32_t filled = 0;
  std::uint64_t k = 0;
  std::uint64_t bad = 0;
  std::uint32_t step = 1000;
  while (k < kChunks) {
    // Reads of changing sizes, across the chunk and block boundaries.
    step = step * 1103515245u + 12345u;
    std::uint32_t want = std::min<std::uint32_t>(1 + step % 90000, kChunk - filled);
    unsigned char* at = assembled.data() + filled;
    const std::uint32_t got = q.getData(&at, &want);
    if (got == 0) {
      if (pastDeadline()) break;
      std::this_thread::yield();
      continue;
    }
    queued -= got;
    filled += got;
    if (filled == kChunk) {
      chunk(k++, expected);
      if (assembled != expected) ++bad;
      filled = 0;
    }
  }
  producer.join();
  EXPECT_FALSE(late.load()) << "after 60 s the consumer had " << k << " of " << kChunks
                            << " chunks and " << filled << " octets of the next";
  EXPECT_EQ(bad, 0u);
  EXPECT_EQ(q.getSize(), 0u);
}

}  // namespace
