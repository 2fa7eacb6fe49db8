/*
 * Holds the shared array to the properties that separately built modules rely on: its byte layout,
 * its growth rule, and a block that either side can free. Numbers and class elements take
 * different paths through the array, so both kinds are used, with an element type that counts its
 * live objects to make hidden slots visible. Other cases cover copies, sources inside the array's
 * own block and growth that is refused. Helper functions with C linkage then build and clear
 * arrays in turn with the code here. The last test checks the id types by value.
 */
#include "sdk/common/velk_array.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "sdk/common/velk_id.h"
#include "sdk/common/velk_key_value.h"
#include "sdk/common/velk_string.h"

extern "C" {
// C linkage carries no parameter types, so the linker cannot notice a mismatch: these declarations
// must be kept equal to the definitions by hand.
void VelkTestModuleSetString(velk::VelkString* out, const char* text);
void VelkTestModuleClearString(velk::VelkString* string);
void VelkTestModuleAppendPair(velk::VelkArray<velk::VelkKeyValue>* array,
                              const char* key, const char* value);
void VelkTestModuleClearPairs(velk::VelkArray<velk::VelkKeyValue>* array);
}

namespace velk {
namespace {

// Counts live elements, so tests see which slots are constructed.
struct Counted {
  static inline int live = 0;
  Counted() { ++live; }
  // Leaves `value` at 0, since only assignment carries it over. The array default-constructs its
  // slots and then assigns into them, which is how a value reaches a slot.
  Counted(const Counted&) { ++live; }
  Counted& operator=(const Counted&) = default;
  ~Counted() { --live; }
  int value = 0;
};

template <typename T>
T ReadAt(const void* object, size_t offset) {
  T value;
  // Copying raw bytes reads a member at a fixed offset without naming it and without any demand on
  // alignment.
  std::memcpy(&value, static_cast<const char*>(object) + offset, sizeof(T));
  return value;
}

TEST(VelkArrayTest, LayoutIsVtableBufferSizeCapacity) {
  VelkArray<uint64_t> array;
  array.resize(3);
  // Eight bytes each for the vtable pointer and the buffer pointer and four each for size and
  // capacity make 24 on a 64-bit platform.
  ASSERT_EQ(sizeof(array), 24u);
  EXPECT_EQ(ReadAt<uint64_t*>(&array, 8), array.buf());
  EXPECT_EQ(ReadAt<uint32_t>(&array, 16), 3u);
  EXPECT_EQ(ReadAt<uint32_t>(&array, 20), 6u);
  // The string must add no data member to the array it derives from.
  EXPECT_EQ(sizeof(VelkString), 24u);
}

TEST(VelkArrayTest, GrowthDoublesUpToOneMebiThenStepsByOneMebi) {
  struct Case {
    uint32_t need;
    uint32_t capacity;
  } kCases[] = {
      {1, 2},
      {3, 6},
      {0x100000, 0x200000},
      {0x100001, 0x200001},
      {0x200000, 0x300000},
  };
  // The step falls between rows three and four: 0x100000 is still doubled to 0x200000, while
  // 0x100001 gets 0x100000 more, giving 0x200001. Each row takes a fresh array, because capacity
  // left from an earlier row would already satisfy a smaller need.
  for (const Case& c : kCases) {
    VelkArray<char> array;
    ASSERT_TRUE(array.resize(c.need));
    EXPECT_EQ(array.capacity(), c.capacity) << c.need;
    EXPECT_EQ(array.size(), c.need);
  }
}

TEST(VelkArrayTest, PushBackOnAFullMebiArrayStepsLinearly) {
  VelkArray<char> array;
  // Half a mebi doubles to a capacity of exactly 0x100000, so the resize below fills the block
  // without replacing it and the next push_back has to grow.
  std::string data(0x80000, 'x');
  array.assign(data.data(), static_cast<uint32_t>(data.size()));
  ASSERT_EQ(array.capacity(), 0x100000u);
  array.resize(0x100000);
  ASSERT_EQ(array.size(), array.capacity());
  ASSERT_TRUE(array.push_back('y'));
  EXPECT_EQ(array.capacity(), 0x100001u + 0x100000u);
  // The last byte of the original data must survive the move to the new block.
  EXPECT_EQ(array.Item(0x7FFFF), 'x');
  EXPECT_EQ(array.Item(0x100000), 'y');
}

TEST(VelkArrayTest, ResizeEraseAndPushBackOfIds) {
  VelkArray<uint64_t> ids;
  ids.resize(5);
  EXPECT_EQ(ids.capacity(), 10u);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(ids.Item(i), 0u);
  for (uint32_t i = 0; i < 5; ++i) ids.Item(i) = 10 + i;
  // Index 7 lies within the capacity of 10 but past the size of 5, and it is the size that
  // decides: nothing is erased.
  ids.erase(7);
  EXPECT_EQ(ids.size(), 5u);
  ids.erase(1);
  ASSERT_EQ(ids.size(), 4u);
  EXPECT_EQ(ids.Item(0), 10u);
  EXPECT_EQ(ids.Item(1), 12u);
  EXPECT_EQ(ids.Item(3), 14u);
  // Erasing the last element moves nothing and only lowers the size.
  ids.erase(3);
  EXPECT_EQ(ids.size(), 3u);
  ids.clear();
  EXPECT_EQ(ids.buf(), nullptr);
  EXPECT_EQ(ids.capacity(), 0u);
}

// Iteration visits the elements in order, through a const array too, and an
// empty array (no block at all) not once; the standard algorithms take it.
TEST(VelkArrayTest, RangeForAndAlgorithmsSeeTheElementsInOrder) {
  VelkArray<VelkString> names;
  for (const char* name : {"Ada", "Mira", "Tobin"}) {
    ASSERT_TRUE(names.push_back(VelkString(name)));
  }
  std::string seen;
  // The loop variable is a reference, so the "!" lands in the array's own strings and the const
  // pass below sees it.
  for (VelkString& name : names)
    name = (std::string(name.c_str()) + "!").c_str();
  const VelkArray<VelkString>& read_only = names;
  for (const VelkString& name : read_only) seen += name.c_str();
  EXPECT_EQ(seen, "Ada!Mira!Tobin!");
  EXPECT_EQ(std::distance(read_only.begin(), read_only.end()), 3);
  // A string's characters stop before its NUL, as its size() does.
  EXPECT_EQ(std::string(names.Item(1).begin(), names.Item(1).end()), "Mira!");
  const VelkString empty;
  EXPECT_EQ(empty.begin(), empty.end());

  VelkArray<uint64_t> ids;
  int visits = 0;
  // Adding 1 to each id makes even a wrongly visited zero element count.
  for (uint64_t id : ids) visits += static_cast<int>(id) + 1;
  EXPECT_EQ(visits, 0);
  for (uint64_t id : {30u, 10u, 20u}) ASSERT_TRUE(ids.push_back(id));
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids.Item(0), 10u);
  EXPECT_EQ(ids.Item(2), 30u);
  EXPECT_NE(std::find(ids.begin(), ids.end(), 20u), ids.end());
}

TEST(VelkArrayTest, EverySlotOfABlockIsConstructedAndDestroyed) {
  ASSERT_EQ(Counted::live, 0);
  {
    // Room for 3 means a block of 6, and all six slots are constructed although the size stays 0.
    VelkArray<Counted> array(3);
    EXPECT_EQ(array.size(), 0u);
    EXPECT_EQ(array.capacity(), 6u);
    EXPECT_EQ(Counted::live, 6);
    Counted one;
    one.value = 7;
    // Six elements fill the block; the seventh needs 7, gets a block of 14, and the six old
    // objects are destroyed. That leaves 14 alive, plus `one` itself.
    for (int i = 0; i < 7; ++i) array.push_back(one);
    EXPECT_EQ(array.capacity(), 14u);
    EXPECT_EQ(Counted::live, 14 + 1);
    EXPECT_EQ(array.Item(6).value, 7);
  }
  EXPECT_EQ(Counted::live, 0);

  // Spare slots of a string array read as empty strings.
  VelkArray<VelkString> strings;
  // One element gives a capacity of 2, so buf()[1] below is a constructed slot past the size.
  strings.resize(1);
  EXPECT_STREQ(strings.buf()[1].c_str(), "");
  // The qualified call reaches the array's own size, which counts the terminating NUL that the
  // string's size() leaves out.
  EXPECT_EQ(strings.buf()[1].VelkArray<char>::size(), 1u);
}

// Small blocks come from memory the heap hands out again: whatever a freed
// block held, a new block's spare slots read as zero, small or large.
TEST(VelkArrayTest, SpareSlotsOfANewBlockAreZeroOnReusedMemory) {
  for (uint32_t count : {1u, 32u, 500u, 4000u}) {
    // The same number of bytes as the char array's block of twice `count`, so the heap may well
    // hand the dirtied memory out again. That is not certain, hence the four rounds.
    const size_t bytes = size_t{count} * 2;
    for (int round = 0; round < 4; ++round) {
      void* dirty = std::malloc(bytes);
      ASSERT_NE(dirty, nullptr);
      std::memset(dirty, 0xA5, bytes);
      std::free(dirty);
      const std::string data(count, 'd');
      VelkArray<char> bytes_array(data.data(), count);
      ASSERT_EQ(bytes_array.capacity(), 2 * count);
      // Stays within the capacity, so no new block is made and the spare bytes show as the
      // allocation left them.
      bytes_array.resize(2 * count);
      for (uint32_t i = count; i < 2 * count; ++i) {
        ASSERT_EQ(bytes_array.Item(i), 0) << count << " at " << i;
      }
      VelkArray<uint64_t> ids(count);
      ids.resize(2 * count);
      for (uint32_t i = 0; i < 2 * count; ++i) ASSERT_EQ(ids.Item(i), 0u);
    }
  }
}

TEST(VelkArrayTest, CopiesAreDeep) {
  VelkArray<VelkKeyValue> pairs;
  VelkKeyValue pair;
  pair.key = "velk_open_id";
  pair.value = "abc";
  pairs.push_back(pair);
  VelkArray<VelkKeyValue> copy(pairs);
  VelkArray<VelkKeyValue> assigned;
  assigned = pairs;
  // Changed first and freed next, so a copy that shared either the strings or the block would show
  // it.
  pairs.Item(0).value = "changed";
  pairs.clear();
  ASSERT_EQ(copy.size(), 1u);
  EXPECT_STREQ(copy.Item(0).key.c_str(), "velk_open_id");
  EXPECT_STREQ(copy.Item(0).value.c_str(), "abc");
  EXPECT_STREQ(assigned.Item(0).value.c_str(), "abc");
  const auto& assigned_again = assigned;
  // SetValue compares the addresses and does nothing for the array itself.
  assigned = assigned_again;  // assigned to itself
  EXPECT_STREQ(assigned.Item(0).value.c_str(), "abc");
}

TEST(VelkArrayTest, AssignOfNothingFreesTheBlock) {
  const uint64_t values[] = {1, 2, 3};
  struct Case {
    const uint64_t* data;
    // Either condition alone is enough: null data with a count of 3, or valid data with a count of
    // 0.
    uint32_t count;
  } kCases[] = {{nullptr, 3}, {values, 0}};
  for (const Case& c : kCases) {
    VelkArray<uint64_t> array(values, 3);
    ASSERT_EQ(array.size(), 3u);
    array.assign(c.data, c.count);
    EXPECT_EQ(array.buf(), nullptr);
    EXPECT_EQ(array.size(), 0u);
    EXPECT_EQ(array.capacity(), 0u);
  }
}

TEST(VelkArrayTest, ElementsOfItsOwnBlockMayBeAddedOrAssigned) {
  VelkArray<VelkString> strings;
  strings.push_back("first");
  strings.push_back("second");
  ASSERT_EQ(strings.size(), strings.capacity());
  // Two strings fill the capacity of 2, and growing would free the block the argument refers to,
  // so push_back copies the element before it grows.
  strings.push_back(strings.Item(0));  // grows while reading its own block
  EXPECT_STREQ(strings.Item(2).c_str(), "first");

  VelkArray<uint64_t> ids;
  ids.resize(4);
  for (uint32_t i = 0; i < 4; ++i) ids.Item(i) = i;
  // The source starts one slot into the same block and 3 fits the capacity of 8, so the values
  // move down in place: 0, 1, 2, 3 becomes 1, 2, 3.
  ids.assign(ids.buf() + 1, 3);
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids.Item(0), 1u);
  EXPECT_EQ(ids.Item(2), 3u);
}

TEST(VelkArrayTest, ImpossibleGrowthLeavesTheArrayUnchanged) {
  VelkArray<char> array("ab", 2);
  // The grown count would not fit 32 bits, so the request is refused before any memory is asked
  // for.
  EXPECT_FALSE(array.resize(UINT32_MAX));
  EXPECT_EQ(array.size(), 2u);
  EXPECT_EQ(array.capacity(), 4u);
  EXPECT_EQ(array.Item(1), 'b');
}

TEST(VelkArrayTest, EitherModuleFreesWhatTheOtherAllocated) {
  VelkString text;
  VelkTestModuleSetString(&text, "made in the other module");
  EXPECT_STREQ(text.c_str(), "made in the other module");
  text = "and grown here, then freed there";
  VelkTestModuleClearString(&text);
  EXPECT_STREQ(text.c_str(), "");

  VelkArray<VelkKeyValue> pairs;
  VelkTestModuleAppendPair(&pairs, "k1", "v1");
  VelkKeyValue local;
  local.key = "k2";
  pairs.push_back(local);
  // The first pair made a block of two slots and the local one filled it, so this third one needs
  // a new block, and the other module has to release elements written here.
  VelkTestModuleAppendPair(&pairs, "k3", "v3");
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_STREQ(pairs.Item(2).value.c_str(), "v3");
  VelkArray<VelkKeyValue> copy(pairs);
  VelkTestModuleClearPairs(&pairs);
  EXPECT_EQ(pairs.size(), 0u);
  EXPECT_STREQ(copy.Item(0).key.c_str(), "k1");
  // `copy` is freed by this module's destructor.
}

TEST(VelkIdTest, ValidityAndDomain) {
  struct Case {
    uint64_t id;
    bool valid;
    uint32_t domain;
  } kCases[] = {
      {0, false, 0},
      {1, true, 0},
      {0x0100000000000001ull, true, 1},
      {0x0200000000000001ull, true, 0},
      {0xFF00000000000000ull, true, 0},
  };
  // Any id but 0 is valid. The domain is 1 only in the row whose top byte is 1; top bytes of 2 and
  // 0xFF are expected to give 0.
  for (const Case& c : kCases) {
    VelkID id(c.id);
    EXPECT_EQ(id.IsValid(), c.valid) << c.id;
    EXPECT_EQ(id.GetDomain(), c.domain) << c.id;
    EXPECT_EQ(VelkGameID(c.id).IsValid(), c.valid);
  }
  VelkID id;
  EXPECT_EQ(id.get_id(), 0u);
  id.set_id(42);
  EXPECT_EQ(id.get_id(), 42u);
}

}  // namespace
}  // namespace velk
