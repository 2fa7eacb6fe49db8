/*
 * Runs the logging library from configuration to written bytes and compares files, printed text
 * and return codes with expected values. Most cases add categories to the fixture's conf_, let
 * chronik_init build the instances in ctx_, log through an instance looked up by name, and read
 * the files back after chronik_fini. Loops that reuse one fixture set conf_->Count back to 0 and,
 * where they write, remove the file, so that each round starts empty. The clock and the allocator
 * are replaceable hooks, which some cases use to fix the time or to make a buffer request fail.
 */
#include "framework/lib_src/chronik/chronik.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

#include "framework/lib_src/chronik/chronik_test_support.h"

namespace {

using ChronikTest = ChronikFolderTest;

// The fields besides the priority stay zero, so such an event has id and class 0, no location, and
// counts as text rather than binary.
CHRONIKEvent Text(int32_t priority) {
  CHRONIKEvent event{};
  event.priority = priority;
  return event;
}

// Names go by hundreds: 250 reads as CRIT and 699 as INFO. The two negative cases pin the edge
// below zero, where -5 still counts as FATAL but -100 has no name, as when a division by 100
// truncates toward zero.
TEST(ChronikPlainTest, PriorityNames) {
  struct Case {
    int32_t priority;
    const char* name;
  } kCases[] = {
      {0, "FATAL"},      {250, "CRIT"},     {300, "ERROR"}, {699, "INFO"},
      {1000, "UNKNOWN"}, {1150, "UNKNOWN"}, {-5, "FATAL"},  {-100, "UNKNOWN"},
  };
  for (const Case& c : kCases) {
    EXPECT_STREQ(chronik_priority_name(c.priority), c.name) << c.priority;
  }
}

TEST(ChronikPlainTest, FilterMatch) {
  CHRONIKFilterVec range{};
  // Takes ids 10 to 14: the start is included and start + count is not, hence the cases at 9, 10,
  // 14 and 15.
  range.Count = 1;
  range.Filters[0].IDFilter.Start = 10;
  range.Filters[0].IDFilter.Count = 5;
  CHRONIKFilterVec modulo{};
  modulo.Count = 1;
  // Takes remainders 1 and 2 of a division by 4, so 5 and 6 pass while 4 (remainder 0) and 7
  // (remainder 3) do not.
  modulo.Filters[0].IDFilter.Mod = 4;
  modulo.Filters[0].IDFilter.ModStart = 1;
  modulo.Filters[0].IDFilter.ModCount = 2;
  CHRONIKFilterVec by_class{};
  by_class.Count = 40;  // counts as 32
  // This is the last slot a clamped count still reaches. Its id filter is left zero and takes any
  // id, so class 7 alone decides.
  by_class.Filters[31].ClsFilter.Start = 7;
  by_class.Filters[31].ClsFilter.Count = 1;
  for (int i = 0; i < 31; ++i)
    by_class.Filters[i].IDFilter = {1, 0, 0, 0, 0, 0};
  // A Count of 0 would accept any id. With 1, each of the first 31 filters takes a single id well
  // below 99, and the by_class cases depend on slot 31.
  for (int i = 0; i < 31; ++i) by_class.Filters[i].IDFilter.Count = 1;
  CHRONIKFilterVec none{};
  struct Case {
    const CHRONIKFilterVec* filters;
    uint32_t id, cls;
    int match;
  } kCases[] = {
      {&range, 9, 0, 0},     {&range, 10, 0, 1},      {&range, 14, 0, 1},
      {&range, 15, 0, 0},    {&modulo, 4, 0, 0},      {&modulo, 5, 0, 1},
      {&modulo, 6, 0, 1},    {&modulo, 7, 0, 0},      {&by_class, 99, 7, 1},
      {&by_class, 99, 8, 0}, {&none, 12345, 6789, 1},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(chronik_filter_match(c.filters, c.id, c.cls), c.match)
        << c.id << "/" << c.cls;
  }
}

TEST_F(ChronikTest, WindowsDecideWhatIsWritten) {
  CHRONIKCategory* severe = AddFileCategory("severe", "severe.log");
  // A smaller number is more severe, so PriorityLow is the largest number still written: 0 and 300
  // pass, 301 does not.
  severe->PriorityLow = 300;
  CHRONIKCategory* mild = AddFileCategory("mild", "mild.log");
  // PriorityHigh is the smallest number still written: 400 and 800 pass, 300 does not.
  mild->PriorityHigh = 400;
  ASSERT_EQ(chronik_init(ctx_.get(), conf_.get()), 0);
  struct Case {
    const char* category;
    int32_t priority;
    int enabled;
  } kCases[] = {
      {"severe", 0, 1},   {"severe", 300, 1}, {"severe", 301, 0},
      {"SEVERE", 900, 0}, {"mild", 300, 0},   {"mild", 400, 1},
      {"mild", 800, 1},
  };
  std::string expected_severe, expected_mild;
  for (const Case& c : kCases) {
    // The lookup ignores case: "SEVERE" must find the category added as "severe".
    CHRONIKCategoryInst* cat = chronik_get_category(ctx_.get(), c.category);
    ASSERT_NE(cat, nullptr);
    EXPECT_EQ(chronik_category_is_priority_enabled(cat, c.priority, 0, 0),
              c.enabled)
        << c.category << " " << c.priority;
    CHRONIKEvent event = Text(c.priority);
    // A message outside the window is no error: the call answers 0 either way, and the files show
    // whether it was written.
    EXPECT_EQ(chronik_log(cat, &event, "%d;", c.priority), 0);
    if (c.enabled) {
      (cat->conf == severe ? expected_severe : expected_mild) +=
          std::to_string(c.priority) + ";";
    }
  }
  chronik_fini(ctx_.get());
  EXPECT_EQ(Read("severe.log"), expected_severe);
  EXPECT_EQ(Read("mild.log"), expected_mild);
}

TEST_F(ChronikTest, ChildWithLevelDispatchAlsoWritesToItsParent) {
  AddFileCategory("a", "a.log");
  // The dot in the name makes "a" the parent of "a.b"; nothing else links the two.
  AddFileCategory("a.b", "ab.log")->LevelDispatch = 1;
  ASSERT_EQ(chronik_init(ctx_.get(), conf_.get()), 0);
  CHRONIKEvent event = Text(CHRONIK_PRIORITY_INFO);
  chronik_log(chronik_get_category(ctx_.get(), "a.b"), &event, "child;");
  chronik_log(chronik_get_category(ctx_.get(), "a"), &event, "parent;");
  chronik_fini(ctx_.get());
  // The parent's file holds both messages in the order of the calls, while a message logged to the
  // parent does not travel down to the child.
  EXPECT_EQ(Read("a.log"), "child;parent;");
  EXPECT_EQ(Read("ab.log"), "child;");
}

TEST_F(ChronikTest, ForwardedCallsReachTheTarget) {
  std::snprintf(AddFileCategory("first", "first.log")->ForwardCat, 128,
                "second");
  // The target applies its own window to what is forwarded, so the info message reaches first.log
  // but stops here.
  AddFileCategory("second", "second.log")->PriorityLow = 300;
  ASSERT_EQ(chronik_init(ctx_.get(), conf_.get()), 0);
  CHRONIKCategoryInst* first = chronik_get_category(ctx_.get(), "first");
  CHRONIKEvent error = Text(CHRONIK_PRIORITY_ERROR);
  CHRONIKEvent info = Text(CHRONIK_PRIORITY_INFO);
  chronik_log(first, &error, "e;");
  chronik_log(first, &info, "i;");
  chronik_fini(ctx_.get());
  EXPECT_EQ(Read("first.log"), "e;i;");
  EXPECT_EQ(Read("second.log"), "e;");
}

// Two forwards are refused with the same code and told apart by the printed line: a circle from a
// to b and back, and a forward onto a memory category.
TEST_F(ChronikTest, ForwardLoopsAreRefused) {
  struct Case {
    bool onto_memory;
    const char* printed;
  } kCases[] = {
      {false, "chronik conf forward category form loop 1\n"},
      {true, "chronik conf forward category form loop 2\n"},
  };
  for (const Case& c : kCases) {
    // Drops the categories of the previous round before the next pair is added.
    conf_->Count = 0;
    CHRONIKCategory* a = AddFileCategory("a", "a.log");
    CHRONIKCategory* b = AddFileCategory("b", "b.log");
    std::snprintf(a->ForwardCat, 128, "b");
    if (c.onto_memory) {
      b->Device.Type = CHRONIK_DEV_MEM;  // a disabled ring opens nothing
      conf_->DelayInit = 1;
    } else {
      std::snprintf(b->ForwardCat, 128, "a");
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(chronik_init(ctx_.get(), conf_.get()), CHRONIK_ERR_FORWARD);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    // A refused initialisation must leave no category and no message buffer behind.
    EXPECT_EQ(ctx_->count, 0);
    EXPECT_EQ(ctx_->inst[0].msg, nullptr);
  }
}

// The steps build on each other: the same two categories are initialised again and again while one
// conf field at a time changes, so their order matters.
TEST_F(ChronikTest, InitialisationResults) {
  AddFileCategory("ok", "ok.log");
  CHRONIKCategory* bad = AddFileCategory("bad", "x");
  std::snprintf(bad->Device.File.Pattern, 128, "/proc/none/x.log");
  conf_->Magic = 1547;
  EXPECT_EQ(chronik_init(ctx_.get(), conf_.get()), -1);
  conf_->Magic = CHRONIK_CONF_MAGIC;
  // One more category than the conf may hold; it is refused before any device is opened, as is a
  // wrong magic number.
  conf_->Count = 129;
  EXPECT_EQ(chronik_init(ctx_.get(), conf_.get()), -1);
  conf_->Count = 2;
  testing::internal::CaptureStdout();
  // One device that cannot be opened fails the whole initialisation, including the category whose
  // file could be opened.
  EXPECT_EQ(chronik_init(ctx_.get(), conf_.get()), CHRONIK_ERR_FILE_OPEN);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "open log file /proc/none/x.log fail\n");
  EXPECT_EQ(ctx_->count, 0);
  // With errors suppressed the same failure is tolerated, and both categories exist afterwards.
  conf_->SuppressError = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(chronik_init(ctx_.get(), conf_.get()), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(ctx_->count, 2);
  EXPECT_EQ(conf_->CategoryList[0].MaxMsgSize, CHRONIK_DEFAULT_MAX_MSG_SIZE);
  // A device that failed to open is tried again at the write, and fails.
  CHRONIKEvent event = Text(0);
  chronik_fini(ctx_.get());
  // MustSucc on the failing category outweighs SuppressError, which is still set.
  bad->MustSucc = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(chronik_init(ctx_.get(), conf_.get()), CHRONIK_ERR_FILE_OPEN);
  testing::internal::GetCapturedStdout();
  // Delayed opening lets the initialisation succeed even with MustSucc set, since no device is
  // tried yet.
  conf_->DelayInit = 1;
  // The earlier rounds created this file; it has to go so that the check below shows that
  // initialisation did not open it.
  std::remove((folder_ + "/ok.log").c_str());
  ASSERT_EQ(chronik_init(ctx_.get(), conf_.get()), 0);
  EXPECT_FALSE(Exists("ok.log"));
  chronik_log(chronik_get_category(ctx_.get(), "ok"), &event, "late");
  // The write tries the device again and may print its failure; the capture keeps that out of the
  // test's output.
  testing::internal::CaptureStdout();
  chronik_log(chronik_get_category(ctx_.get(), "bad"), &event, "never");
  testing::internal::GetCapturedStdout();
  chronik_fini(ctx_.get());
  EXPECT_EQ(Read("ok.log"), "late");
}

// An allocator that refuses its `g_refused`-th call (counting from 1).
int g_allocations = 0;
// 0 refuses nothing, because the counter is raised before it is compared and so starts at 1.
int g_refused = 0;
void* CountingAllocator(size_t count, size_t size) {
  return ++g_allocations == g_refused ? nullptr : std::calloc(count, size);
}

// Refusing the second request matters most: the first has succeeded by then and must be undone.
TEST_F(ChronikTest, ABufferThatCannotBeHadFailsTheInitialisation) {
  AddFileCategory("first", "first.log");
  AddFileCategory("second", "second.log");
  chronik_set_allocator(&CountingAllocator);
  struct Case {
    int refused;  // 0: none
    int rc;
  } kCases[] = {{1, -1}, {2, -1}, {0, 0}};
  for (const Case& c : kCases) {
    // The count starts over each round, so a refused number refers to the requests of that
    // initialisation.
    g_allocations = 0;
    g_refused = c.refused;
    EXPECT_EQ(chronik_init(ctx_.get(), conf_.get()), c.rc) << c.refused;
    if (c.rc != 0) {
      // Nothing is handed back half made: no category, no buffer kept.
      EXPECT_EQ(ctx_->count, 0);
      EXPECT_EQ(ctx_->inst[0].msg, nullptr);
      EXPECT_EQ(chronik_get_category(ctx_.get(), "first"), nullptr);
    } else {
      CHRONIKEvent event = Text(0);
      EXPECT_EQ(chronik_log(chronik_get_category(ctx_.get(), "second"), &event,
                            "kept"),
                0);
    }
  }
  // The hook outlives this test's context, so it is taken out before the test ends.
  chronik_set_allocator(nullptr);
  chronik_fini(ctx_.get());
  EXPECT_EQ(Read("second.log"), "kept");
}

// With a size of 16, 15 characters and the terminator just fit. Anything longer is cut to 14, two
// below the size, whether it had 16 characters or 400.
TEST_F(ChronikTest, LongMessagesAreCutWithoutANulReachingTheFile) {
  AddFileCategory("cut", "cut.log")->MaxMsgSize = 16;
  ASSERT_EQ(chronik_init(ctx_.get(), conf_.get()), 0);
  CHRONIKCategoryInst* cat = chronik_get_category(ctx_.get(), "cut");
  struct Case {
    std::string text;
    int32_t len;
  } kCases[] = {
      {std::string(15, 'a'), 15},
      {std::string(16, 'b'), 14},
      {std::string(400, 'c'), 14},
  };
  std::string expected;
  for (const Case& c : kCases) {
    CHRONIKEvent event = Text(0);
    ASSERT_EQ(chronik_log(cat, &event, "%s", c.text.c_str()), 0);
    // The call writes the length it kept back into the event.
    EXPECT_EQ(event.len, c.len);
    expected += c.text.substr(0, c.len);
  }
  chronik_fini(ctx_.get());
  EXPECT_EQ(Read("cut.log"), expected);
}

// A message the hand formatter gives up on part way is formatted again from
// its first argument.
TEST_F(ChronikTest, MessagesReadAsSnprintfWritesThem) {
  AddFileCategory("text", "text.log");
  ASSERT_EQ(chronik_init(ctx_.get(), conf_.get()), 0);
  CHRONIKCategoryInst* cat = chronik_get_category(ctx_.get(), "text");
  CHRONIKEvent event = Text(0);
  chronik_log(cat, &event, "send package %d to channel %s failed|", 7, "main");
  // The hand formatter has already used up -3 and "x" when "%5d" stops it, so the second pass must
  // start from untouched arguments. 2.25 is exact in binary and rounds to the even digit, 2.2.
  chronik_log(cat, &event, "%d %s then %5d %.1f|", -3, "x", 42, 2.25);
  chronik_fini(ctx_.get());
  EXPECT_EQ(Read("text.log"),
            "send package 7 to channel main failed|-3 x then    42 2.2|");
}

// Ten bytes need 20 digits and a terminator, so 21 holds them all. A dump that does not fit is cut
// to two below the size and then to whole pairs: 20 leaves 18 digits or 9 bytes, and 15 leaves 13,
// of which 12 are used for 6 bytes.
TEST_F(ChronikTest, HexCalls) {
  struct Case {
    int32_t max;
    const char* written;
  } kCases[] = {
      {21, "00FF10AB7F8001020304"},
      {20, "00FF10AB7F80010203"},
      {15, "00FF10AB7F80"},
  };
  const char bytes[] = "\x00\xFF\x10\xAB\x7F\x80\x01\x02\x03\x04";
  for (const Case& c : kCases) {
    conf_->Count = 0;
    AddFileCategory("hex", "hex.log")->MaxMsgSize = c.max;
    ASSERT_EQ(chronik_init(ctx_.get(), conf_.get()), 0);
    CHRONIKEvent event = Text(0);
    event.msg = bytes;
    // The data begins with a zero byte, so its length has to be given; it leaves out the literal's
    // own terminator.
    event.len = 10;
    EXPECT_EQ(chronik_log_hex(chronik_get_category(ctx_.get(), "hex"), &event),
              0);
    chronik_fini(ctx_.get());
    EXPECT_EQ(Read("hex.log"), c.written) << c.max;
    std::remove((folder_ + "/hex.log").c_str());
  }
  EXPECT_EQ(chronik_log_hex(nullptr, nullptr), -1);
}

TEST_F(ChronikTest, BusLayout) {
  // The percent signs are doubled because snprintf copies the format into the conf: "%%d" arrives
  // there as "%d".
  std::snprintf(AddFileCategory("bus", "bus.log")->Format, 128,
                "[%%d.%%u][%%h][(%%f:%%l) (%%F)][%%M][%%p] %%m%%n");
  // Arrives as "<%c|%U|%C|%%|%q|%f|%l>%m!%". The pair "%%", the unknown "%q" and the lone "%" at
  // the end write nothing, and the missing location gives "(nil)" and 0.
  std::snprintf(AddFileCategory("odd", "odd.log")->Format, 128,
                "<%%c|%%U|%%C|%%%%|%%q|%%f|%%l>%%m!%%");
  ASSERT_EQ(chronik_init(ctx_.get(), conf_.get()), 0);
  CHRONIKLocation where{"file.cc", 42, "Function"};
  CHRONIKEvent event = Text(CHRONIK_PRIORITY_ERROR);
  event.location = &where;
  chronik_log(chronik_get_category(ctx_.get(), "bus"), &event, "text");
  CHRONIKEvent bare = Text(0);
  bare.id = 7;
  bare.cls = 9;
  chronik_log(chronik_get_category(ctx_.get(), "odd"), &bare, "body");
  chronik_fini(ctx_.get());
  // The date and time are matched by shape, as their digits depend on the local time zone; the
  // microseconds come from the test clock and are fixed.
  EXPECT_TRUE(std::regex_match(
      Read("bus.log"),
      std::regex(R"(\[\d{8} \d\d:\d\d:\d\d\.000345\]\[0\.0\.0\.0\])"
                 R"(\[\(file\.cc:42\) \(Function\)\]\[unknown\]\[ERROR   \] )"
                 R"(text\n)")))
      << Read("bus.log");
  EXPECT_EQ(Read("odd.log"), "<odd|7|9|||(nil)|0>body!");
}

// What a line carries around its message when the format marks the message
// more than once: the last suffix begun that is not empty.
TEST_F(ChronikTest, RepeatedMessageMarksKeepTheLastSuffix) {
  // In "%m12345%m9" the second mark starts the suffix again, so 9 replaces 12345. In "x%mab%m"
  // nothing follows the second mark and "ab" stays. The message itself appears once in both.
  struct Case {
    const char* format;
    const char* line;
  } kCases[] = {
      {"%m", "m"},
      {"a%m", "am"},
      {"%mb", "mb"},
      {"x%mab%m", "xmab"},
      {"<%p>%m[%m]", "<FATAL   >m]"},
      {"ab%m%mcd", "abmcd"},
      {"%m12345%m9", "m9"},
  };
  for (const Case& c : kCases) {
    conf_->Count = 0;
    // Copied through "%s", so the formats in the table are written with single percent signs.
    std::snprintf(AddFileCategory("twice", "twice.log")->Format, 128, "%s",
                  c.format);
    ASSERT_EQ(chronik_init(ctx_.get(), conf_.get()), 0);
    CHRONIKEvent event = Text(0);
    chronik_log(chronik_get_category(ctx_.get(), "twice"), &event, "m");
    chronik_fini(ctx_.get());
    EXPECT_EQ(Read("twice.log"), c.line) << c.format;
    std::remove((folder_ + "/twice.log").c_str());
  }
}

// The layout's edges: zero-padded and plain numbers, conversions it does not
// know, a "%" that ends the format, a second "%m" that begins the suffix
// again, and an affix that fills up, which ends the layout there.
TEST_F(ChronikTest, LayoutEdges) {
  CHRONIKCategory* conf = AddFileCategory("lay", "lay.log");
  ASSERT_EQ(chronik_init(ctx_.get(), conf_.get()), 0);
  CHRONIKCategoryInst* cat = chronik_get_category(ctx_.get(), "lay");
  // 255 characters, the longest name used here; eight of them bring an affix close to its end,
  // where the last two cases probe it.
  const std::string name(255, 'f');
  const std::string eight = [&] {
    std::string all;
    for (int i = 0; i < 8; ++i) all += name;
    return all;
  }();
  // Microseconds are padded to six digits but not cut: 5 gives 000005, while 1234567 keeps all
  // seven. In the last case 2,040 bytes of names leave room for seven letters, "abcdefg", and the
  // "%mX" after them is not reached.
  struct Case {
    const char* format;
    int32_t usec;
    int line;
    std::string prefix;
    std::string suffix;
  } kCases[] = {
      {"%u|%l", 5, 0, "000005|0", ""},
      {"%u|%l", 999999, 7, "999999|7", ""},
      {"%u|%l", 0, 123456789, "000000|123456789", ""},
      {"%u|%l", 1234567, 100, "1234567|100", ""},
      {"a%qb%%c%", 0, 1, "abc", ""},
      {"<%p>%m[%m]", 0, 1, "<NOTICE  >", "]"},
      {"x%mab%m", 0, 1, "x", "ab"},
      // Eight names fill 2,040 bytes; a ninth does not fit and is left out.
      {"%f%f%f%f%f%f%f%f%f%m|%n", 0, 1, eight, "|\n"},
      // The literal fills the affix to its last byte and ends the layout.
      {"%f%f%f%f%f%f%f%fabcdefghij%mX", 0, 1, eight + "abcdefg", ""},
  };
  for (const Case& c : kCases) {
    // The format is changed after chronik_init, which works because the layout reads it from the
    // conf at each call.
    std::snprintf(conf->Format, sizeof(conf->Format), "%s", c.format);
    CHRONIKLocation where{name.c_str(), c.line, "F"};
    CHRONIKEvent event = Text(CHRONIK_PRIORITY_NOTICE);
    event.location = &where;
    char prefix[kChronikAffixSize];
    char suffix[kChronikAffixSize];
    chronik_format_layout(cat, &event, ChronikTime{1700000000, c.usec}, prefix,
                          suffix);
    EXPECT_EQ(prefix, c.prefix) << c.format;
    EXPECT_EQ(suffix, c.suffix) << c.format;
  }
}

// Lines of one second share their date text; the next line of another
// second, also one of an earlier second, carries its own.
TEST_F(ChronikTest, DateFollowsTheClockFromLineToLine) {
  std::snprintf(AddFileCategory("dated", "dated.log")->Format, 128,
                "%%d %%m%%n");
  ASSERT_EQ(chronik_init(ctx_.get(), conf_.get()), 0);
  CHRONIKCategoryInst* cat = chronik_get_category(ctx_.get(), "dated");
  // The same second twice, one day later, and then back to one second after the first, so a date
  // text kept from the previous line would show up as wrong.
  const int64_t kSeconds[] = {1700000000, 1700000000, 1700086400, 1700000001};
  std::string expected;
  for (int64_t sec : kSeconds) {
    g_chronik_test_seconds = sec;
    CHRONIKEvent event = Text(0);
    chronik_log(cat, &event, "x");
    const time_t at = static_cast<time_t>(sec);
    tm local{};
    // The expected text goes through the local time zone as well, so the test does not depend on
    // where it runs.
    localtime_r(&at, &local);
    char date[32];
    std::strftime(date, sizeof(date), "%Y%m%d %H:%M:%S", &local);
    expected += std::string(date) + " x\n";
  }
  chronik_fini(ctx_.get());
  EXPECT_EQ(Read("dated.log"), expected);
}

// A line goes to the file of the second it is stamped with, also when the
// clock moves on while it is being written.
TEST_F(ChronikTest, ALineGoesToTheFileOfItsStamp) {
  CHRONIKCategory* timed = AddFileCategory("timed", "");
  std::snprintf(timed->Device.File.Pattern, sizeof(timed->Device.File.Pattern),
                "%s/s%%S.log", folder_.c_str());
  // With "%S" in the pattern and a precision of one second, each second has a file of its own.
  timed->Device.File.Precision = 1;
  std::snprintf(timed->Format, sizeof(timed->Format), "%%d|%%m%%n");
  // Static, so that the lambda can use it without a capture and still convert to a plain function
  // pointer.
  static int64_t reads = 0;
  // Each reading moves the clock on by a second. Code that read it once for the stamp and again
  // for the file name would put the line in the wrong file.
  chronik_set_clock([] { return ChronikTime{1700000000 + reads++, 0}; });
  ASSERT_EQ(chronik_init(ctx_.get(), conf_.get()), 0);
  CHRONIKCategoryInst* cat = chronik_get_category(ctx_.get(), "timed");
  for (int i = 0; i < 3; ++i) {
    CHRONIKEvent event = Text(0);
    ASSERT_EQ(chronik_log(cat, &event, "x"), 0);
  }
  chronik_fini(ctx_.get());
  int lines = 0;
  for (const auto& file : std::filesystem::directory_iterator(folder_)) {
    const std::string name = file.path().filename().string();
    std::istringstream in(Read(name));
    for (std::string line; std::getline(in, line); ++lines) {
      // "YYYYMMDD HH:MM:SS|x" in the file "sSS.log".
      EXPECT_EQ(line.substr(15, 2), name.substr(1, 2)) << line;
    }
  }
  // Without this count the loop would also pass if no line had been written.
  EXPECT_EQ(lines, 3);
}

TEST_F(ChronikTest, BinaryRecordsCarryANumberedHead) {
  AddFileCategory("bin", "bin.log");
  // The same event, but this file gets the body without the head.
  AddFileCategory("raw", "raw.log")->Device.File.DropBinaryHead = 1;
  ASSERT_EQ(chronik_init(ctx_.get(), conf_.get()), 0);
  CHRONIKEvent event{};
  event.binary = 1;
  event.msg = "xyz";
  event.len = 3;
  event.id = 5;
  event.type = 6;
  for (const char* name : {"bin", "bin", "raw"}) {
    EXPECT_EQ(chronik_log_event(chronik_get_category(ctx_.get(), name), &event),
              0);
  }
  // A binary event is not a text call.
  EXPECT_EQ(chronik_log(chronik_get_category(ctx_.get(), "bin"), &event, "x"),
            -1);
  chronik_fini(ctx_.get());
  std::string bin = Read("bin.log");
  // Two records of a 40-byte head and a 3-byte body: 2 * 43 = 86.
  ASSERT_EQ(bin.size(), 86u);
  CHRONIKBinHead second;
  // The second head starts at 43, which is not aligned for its 32-bit fields, so it is copied out
  // instead of being read in place.
  std::memcpy(&second, bin.data() + 43, sizeof(second));
  EXPECT_EQ(second.Ver, 1);
  EXPECT_EQ(second.Magic, 55);
  EXPECT_EQ(second.HeadLen, 40);
  // The multi-byte fields are stored in network byte order and are converted before they are
  // compared.
  EXPECT_EQ(ntohl(second.BodyLen), 3u);
  // The second record in this file carries number 2.
  EXPECT_EQ(ntohl(second.Seq), 2u);
  EXPECT_EQ(ntohl(second.ID), 5u);
  EXPECT_EQ(ntohl(second.Type), 6u);
  EXPECT_EQ(ntohl(second.sec), 1700000000u);
  // The second body follows its head at 43 + 40 = 83.
  EXPECT_EQ(bin.substr(83), "xyz");
  EXPECT_EQ(Read("raw.log"), "xyz");
}

}  // namespace
