// Thunks called as the system calls a callback: a plain function pointer that
// knows nothing of the object it reaches.
#include "installer/method_thunk.h"

#include <gtest/gtest.h>

#include <thread>

namespace setup {
namespace {

// A bindable object with a visible state. Its operations are static functions that take the object
// as an explicit first argument, the shape a thunk's inner call expects.
class Counter : public Bindable {
 public:
  explicit Counter(intptr_t start) : total_(start) {}

  std::span<const Operation> Operations() const override { return kTable; }
  intptr_t total() const { return total_; }

 private:
  static intptr_t Add(Counter* self, intptr_t a, intptr_t b) {
    // Weighting the first argument by ten makes swapped arguments show in the sum.
    self->total_ += a * 10 + b;
    return self->total_;
  }
  // Mixes a double, a word and a float, so each argument has to travel as its own type.
  static double Scale(Counter* self, double by, intptr_t plus, float half) {
    return static_cast<double>(self->total_) * by + plus + half;
  }
  static intptr_t Total(Counter* self) { return self->total_; }

  static constexpr ArgKind kAddArgs[] = {ArgKind::kWord, ArgKind::kWord};
  static constexpr ArgKind kScaleArgs[] = {ArgKind::kReal64, ArgKind::kWord,
                                           ArgKind::kReal32};
  // The order matters: operation numbers are positions counted from 1, so Add is 2, Scale 3 and
  // Total 4.
  static inline const Operation kTable[] = {
      {nullptr, ArgKind::kWord, {}},  // the destructor's slot: not bindable
      {reinterpret_cast<const void*>(&Add), ArgKind::kWord, kAddArgs},
      {reinterpret_cast<const void*>(&Scale), ArgKind::kReal64, kScaleArgs},
      {reinterpret_cast<const void*>(&Total), ArgKind::kWord, {}},
  };

  intptr_t total_;
};

TEST(MethodThunkTest, EachThunkReachesItsOwnObjectsOperation) {
  Counter first(0), second(1000);
  auto add_first = MakeMethodThunk(&first, 2, 2, false);
  // caller_pops differs between the two thunks and must make no difference to the results.
  auto add_second = MakeMethodThunk(&second, 2, 2, true);
  ASSERT_NE(add_first, nullptr);
  ASSERT_NE(add_second, nullptr);
  auto call = [](const MethodThunk& thunk, intptr_t a, intptr_t b) {
    return reinterpret_cast<intptr_t (*)(intptr_t, intptr_t)>(thunk.address())(
        a, b);
  };
  // From 0, 1 * 10 + 2 gives 12; the other counter goes from 1000 to 1034; the last call adds 5 to
  // 12. Reaching the wrong object would break these sums.
  EXPECT_EQ(call(*add_first, 1, 2), 12);
  EXPECT_EQ(call(*add_second, 3, 4), 1034);
  EXPECT_EQ(call(*add_first, 0, 5), 17);
  EXPECT_EQ(first.total(), 17);
  EXPECT_EQ(second.total(), 1034);
}

TEST(MethodThunkTest, RealsPassTypedAndNoWordsMeansNone) {
  Counter counter(4);
  auto scale = MakeMethodThunk(&counter, 3, 3);
  ASSERT_NE(scale, nullptr);
  auto fn =
      reinterpret_cast<double (*)(double, intptr_t, float)>(scale->address());
  // 4 * 2.5 + 3 + 0.5 = 13.5.
  EXPECT_DOUBLE_EQ(fn(2.5, 3, 0.5f), 13.5);
  auto total = MakeMethodThunk(&counter, 4);  // the builder without a count
  ASSERT_NE(total, nullptr);
  EXPECT_EQ(reinterpret_cast<intptr_t (*)()>(total->address())(), 4);
}

TEST(MethodThunkTest, RunsOnAnotherThread) {
  Counter counter(7);
  auto total = MakeMethodThunk(&counter, 4, 0);
  ASSERT_NE(total, nullptr);
  intptr_t seen = 0;
  std::thread([&] {
    seen = reinterpret_cast<intptr_t (*)()>(total->address())();
  }).join();
  // The join above orders the other thread's write to seen before this read.
  EXPECT_EQ(seen, 7);
}

TEST(MethodThunkTest, NoneForEmptySlotsBadSlotsAndWordCounts) {
  Counter counter(0);
  struct Case {
    int operation, words;
  } kCases[] = {
      {1, 0},             // empty slot
      {0, 0},             // before the table
      {5, 0},             // past the table
      {2, 1},             // fewer words than the operation takes
      {2, 3},             // more
      {2, -1}, {2, 129},  // over 128 words
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(MakeMethodThunk(&counter, c.operation, c.words), nullptr)
        << c.operation << " " << c.words;
  }
  // Slot 2 with two words is a valid request, so only the null object can cause this refusal.
  EXPECT_EQ(MakeMethodThunk(nullptr, 2, 2), nullptr);
}

}  // namespace
}  // namespace setup
