// Flushing ahead on a thread of its own: one flush at a time, waited for at the end, and a
// failure kept for the caller.
#include "platform/flush_ahead.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/thread.h"

namespace {

// Where the flushes of the test's files wait until the test opens it.
struct Gate {
  platform::Mutex mutex;
  platform::ConditionVariable changed;
  bool open = false;
  bool fails = false;
  int started = 0, ended = 0;

  void Open() {
    {
      platform::MutexLock lock(mutex);
      open = true;
    }
    changed.NotifyAll();
  }
  void WaitForStart(int count) {
    platform::MutexLock lock(mutex);
    while (started < count) changed.Wait(lock);
  }
  int Ended() {
    platform::MutexLock lock(mutex);
    return ended;
  }
};

class FlushedFile : public platform::File {
 public:
  explicit FlushedFile(Gate& gate) : gate_(gate) {}
  size_t Read(void*, size_t) override { return 0; }
  size_t Write(const void*, size_t size) override { return size; }
  bool Seek(uint64_t) override { return true; }
  uint64_t Size() override { return 0; }
  bool Flush() override {
    platform::MutexLock lock(gate_.mutex);
    ++gate_.started;
    gate_.changed.NotifyAll();
    while (!gate_.open) gate_.changed.Wait(lock);
    ++gate_.ended;
    return !gate_.fails;
  }
  std::string ErrorText() override { return "the disk lost it"; }

 protected:
  Gate& gate_;
};

// The file being written, whose other handles flush at the gate.
class WrittenFile : public FlushedFile {
 public:
  using FlushedFile::FlushedFile;
  std::unique_ptr<platform::File> FlushHandle() override {
    return std::make_unique<FlushedFile>(gate_);
  }
};

TEST(FlushAheadTest, FlushesOneFileAtATimeAndFinishWaitsForIt) {
  Gate gate;
  WrittenFile file(gate);
  platform::FlushAhead flush_ahead;
  ASSERT_TRUE(flush_ahead.Offer(file, "a"));
  gate.WaitForStart(1);
  EXPECT_FALSE(flush_ahead.Offer(file, "b")) << "a second flush while the first is under way";

  // The gate opens on another thread once Finish is called or about to be.
  platform::Thread opener([](void* context) { static_cast<Gate*>(context)->Open(); }, &gate);
  EXPECT_EQ(flush_ahead.Finish(), std::nullopt);
  EXPECT_EQ(gate.Ended(), 1) << "Finish returned before the flush under way ended";
  EXPECT_FALSE(flush_ahead.Offer(file, "c")) << "offered after Finish";
  opener.Join();
  EXPECT_EQ(gate.started, 1);
}

TEST(FlushAheadTest, TakesTheNextFileOnceTheLastIsFlushed) {
  Gate gate;
  gate.Open();
  WrittenFile file(gate);
  platform::FlushAhead flush_ahead;
  int offered = 0;
  // Each offer is taken once the flush before it has ended; a bounded number of tries.
  for (int tries = 0; offered < 3 && tries < 10'000'000; ++tries)
    offered += flush_ahead.Offer(file, "a");
  EXPECT_EQ(offered, 3);
  EXPECT_EQ(flush_ahead.Finish(), std::nullopt);
  EXPECT_EQ(gate.Ended(), 3);
}

TEST(FlushAheadTest, TheFirstFailureIsKeptWithItsLabel) {
  Gate gate;
  gate.fails = true;
  gate.Open();
  WrittenFile file(gate);
  platform::FlushAhead flush_ahead;
  ASSERT_TRUE(flush_ahead.Offer(file, "C:\\Games\\NHL 09\\nhl2009.exe"));
  const auto failure = flush_ahead.Finish();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->label, "C:\\Games\\NHL 09\\nhl2009.exe");
  EXPECT_EQ(failure->reason, "the disk lost it");
}

TEST(FlushAheadTest, AFileWithoutAFlushHandleIsNotTaken) {
  Gate gate;
  FlushedFile file(gate);  // the base File's FlushHandle: none
  platform::FlushAhead flush_ahead;
  EXPECT_FALSE(flush_ahead.Offer(file, "a"));
  EXPECT_EQ(flush_ahead.Finish(), std::nullopt);
  EXPECT_EQ(gate.started, 0);
}

}  // namespace
