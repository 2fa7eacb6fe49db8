/*
 * Calls ForwardOr with and without an implementation, once for each kind of return type. An empty
 * pointer has to give the neutral value of that type, while a present one has to receive the
 * arguments and have its own answer passed back.
 */
#include "sdk/common/neutral_answer.h"

#include <gtest/gtest.h>

#include <memory>

namespace velk {
namespace {

// Its answers differ from the neutral ones, so a forwarded call cannot be mistaken for a missing
// implementation.
class Impl {
 public:
  VelkResult Post(int value) {
    last = value;
    return kSuccess;
  }
  bool Ready() const { return true; }
  uint64_t Id() { return 42; }
  float Scale() { return 2.5f; }
  VelkString Name() { return VelkString("room"); }
  Impl* Self() { return this; }
  void Set(int value) { last = value; }
  int last = 0;
};

TEST(NeutralAnswerTest, MissingImplementationAnswersNeutralValues) {
  std::shared_ptr<Impl> none;
  EXPECT_EQ(ForwardOr(none, &Impl::Post, 7), kFailure);
  EXPECT_FALSE(ForwardOr(none, &Impl::Ready));
  EXPECT_EQ(ForwardOr(none, &Impl::Id), 0u);
  // A float answers 1, not 0 as an integer does.
  EXPECT_FLOAT_EQ(ForwardOr(none, &Impl::Scale), 1.0f);
  EXPECT_EQ(ForwardOr(none, &Impl::Name).size(), 0u);
  EXPECT_EQ(ForwardOr(none, &Impl::Self), nullptr);
}

TEST(NeutralAnswerTest, PresentImplementationGetsTheCallUnchanged) {
  auto impl = std::make_shared<Impl>();
  EXPECT_EQ(ForwardOr(impl, &Impl::Post, 7), kSuccess);
  EXPECT_EQ(impl->last, 7);
  EXPECT_TRUE(ForwardOr(impl, &Impl::Ready));
  EXPECT_EQ(ForwardOr(impl, &Impl::Id), 42u);
  EXPECT_FLOAT_EQ(ForwardOr(impl, &Impl::Scale), 2.5f);
  EXPECT_STREQ(ForwardOr(impl, &Impl::Name).c_str(), "room");
  EXPECT_EQ(ForwardOr(impl, &Impl::Self), impl.get());
}

TEST(NeutralAnswerTest, CallWithoutAnswerReachesOnlyAPresentImplementation) {
  std::shared_ptr<Impl> none;
  // Nothing to compare here: the call only has to compile for void and return without using the
  // empty pointer.
  ForwardOr(none, &Impl::Set, 3);
  auto impl = std::make_shared<Impl>();
  ForwardOr(impl, &Impl::Set, 5);
  EXPECT_EQ(impl->last, 5);
}

}  // namespace
}  // namespace velk
