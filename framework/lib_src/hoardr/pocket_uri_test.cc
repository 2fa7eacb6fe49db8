/*
 * Exercises the URI record from parse to comparison: return codes and canonical texts, component
 * access, the standard form, and matching stored blocks against a text. Parsing and comparison run
 * over tables whose failure output names the case. The last test builds a record from each block
 * and uses its text as the expected answer, so the two ways of spelling a block are held together.
 */
#include "framework/lib_src/hoardr/pocket_uri.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

TEST(PocketUriTest, ParseResults) {
  // With 1019 characters "://" lies just past the limit and gives -2. One character fewer passes
  // that check and fails as an unknown scheme, -5.
  std::string long_scheme(1019, 'x');
  struct Case {
    std::string text;
    int rc;
    // Null where only the return code is of interest, as for the names and paths at their longest
    // permitted length. The empty texts of failing cases are not compared.
    const char* canonical;
  } kCases[] = {
      {"pocket-data://1/log:main/ring/0", 0, "pocket-data://1/log:main/ring/0"},
      {"POCKET-Data://1/log:main/ring/0", 0, "pocket-data://1/log:main/ring/0"},
      {"pocket-data://1/log:main/ring/0/any/path", 0,
       "pocket-data://1/log:main/ring/0"},
      {"pocket-data:///log/ring", 0, "pocket-data://0/log:/ring/"},
      {"pocket-data://*/log", 0, "pocket-data://*/log:*/*/*"},
      {"pocket-meta://3/lib:2:7/type:4/some/path", 0,
       "pocket-meta://3/lib:2:7/type:4/some/path"},
      {"pocket-meta://3/lib/type", 0, "pocket-meta://3/lib:0:0/type:0/"},
      {"pocket-data://1/a:b:c/ring/0", -3, ""},
      {"pocket-data://1/a/ri:ng/0", -3, ""},
      {"pocket-data://1:2/a/ring/0", -3, ""},
      {"pocket-meta://3/lib:1:2:3/type", -3, ""},
      {"pocket-data://x1/a/b/c", -3, ""},
      {"pocket-data://1/" + std::string(31, 'p') + "/b/c", 0, nullptr},
      {"pocket-data://1/" + std::string(32, 'p') + "/b/c", -4, ""},
      {"pocket-data://1/a/b/c/" + std::string(359, 'q'), 0, nullptr},
      {"pocket-data://1/a/b/c/" + std::string(360, 'q'), -4, ""},
      {"pocket-data://99999999999/a/b/c", -4, ""},
      {"pocket-data:1/a/b/c", -2, ""},
      {long_scheme + "://1/a/b/c", -2, ""},
      {long_scheme.substr(1) + "://1/a/b/c", -5, ""},
      {"http://1/a/b/c", -5, ""},
  };
  for (const Case& c : kCases) {
    // Left uninitialised, since pocket_uri_set clears the record before it parses.
    PocketUri uri;
    EXPECT_EQ(pocket_uri_set(&uri, c.text.c_str()), c.rc) << c.text;
    if (c.rc != 0) {
      // The type is set only after all fields are stored, so a failure at any stage must leave
      // none.
      EXPECT_EQ(uri.type, kPocketUriNone) << c.text;
      continue;
    }
    if (c.canonical != nullptr) {
      EXPECT_STREQ(pocket_uri_text(&uri), c.canonical) << c.text;
    }
  }
  PocketUri uri;
  // Null text returns before the record is touched, so only the code can be checked.
  EXPECT_EQ(pocket_uri_set(&uri, nullptr), -1);
}

TEST(PocketUriTest, DataFieldsAndComponents) {
  PocketUri uri;
  ASSERT_EQ(pocket_uri_set(&uri, "pocket-data://1/log:main/ring/0"), 0);
  ASSERT_EQ(uri.type, kPocketUriData);
  EXPECT_EQ(uri.data.bid, 1);
  EXPECT_STREQ(uri.data.part1, "log");
  EXPECT_STREQ(uri.data.part2, "main");
  EXPECT_STREQ(uri.data.part3, "ring");
  EXPECT_STREQ(uri.data.part4, "0");
  EXPECT_EQ(pocket_uri_is_null(&uri), 0);
  EXPECT_FALSE(pocket_uri_is_query(&uri));
  // Indexed by component: 0 is the text, 1 to 5 are the fields, and 6 and 7 do not exist.
  const char kTypes[] = "VVVVVVXX";
  for (int component = 0; component < 8; ++component) {
    EXPECT_EQ(pocket_hash_type(&uri, component), kTypes[component])
        << component;
    // Only bid, component 1, is an integer key.
    EXPECT_EQ(pocket_hash_size(&uri, component), component == 1 ? 4u : 0u);
  }
  // Compares addresses: the key is the record's own text, not a copy.
  EXPECT_EQ(pocket_hash_ptr(&uri, 0), uri.text);

  PocketUri query;
  ASSERT_EQ(pocket_uri_set(&query, "pocket-data://*/log:main/ring/0"), 0);
  EXPECT_TRUE(pocket_uri_is_query(&query));
  EXPECT_EQ(pocket_hash_type(&query, 0), '*');
  // One wildcard field makes component 0 a wildcard, while the other fields keep their own kind.
  EXPECT_EQ(pocket_hash_type(&query, 1), '*');
  EXPECT_EQ(pocket_hash_type(&query, 2), 'V');
}

TEST(PocketUriTest, ComponentComparison) {
  PocketUri a, b, meta;
  ASSERT_EQ(pocket_uri_set(&a, "pocket-data://1/log:main/ring/0"), 0);
  ASSERT_EQ(pocket_uri_set(&b, "pocket-data://2/log:side/ring/0"), 0);
  ASSERT_EQ(pocket_uri_set(&meta, "pocket-meta://1/lib:1:2/t:1"), 0);
  struct Case {
    // `a` and `b` differ in bid and part2 only, so component 2 is equal, 1 gives 3, and 0 and 3
    // give 4. Against `meta` the differing type is reported before any field is read.
    const PocketUri* x;
    const PocketUri* y;
    int component;
    int rc;
  } kCases[] = {
      {&a, &a, 0, 0}, {&a, &b, 0, 4}, {&a, &b, 1, 3},    {&a, &b, 2, 0},
      {&a, &b, 3, 4}, {&a, &b, 6, 2}, {&a, &meta, 1, 1},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(pocket_hash_cmp(c.x, c.y, c.component), c.rc) << c.component;
  }
  PocketUri other_name;
  // Type name, type version and path all differ here, yet the library is the same; the next record
  // differs in lib_build alone.
  ASSERT_EQ(pocket_uri_set(&other_name, "pocket-meta://1/lib:1:2/u:9/p"), 0);
  EXPECT_EQ(pocket_metalib_cmp(&meta, &other_name), 0);
  ASSERT_EQ(pocket_uri_set(&other_name, "pocket-meta://1/lib:1:3/t:1"), 0);
  EXPECT_NE(pocket_metalib_cmp(&meta, &other_name), 0);
}

TEST(PocketUriTest, StandardFormDropsWhatDoesNotNameTheObject) {
  PocketUri meta, standard;
  ASSERT_EQ(pocket_uri_set(&meta, "pocket-meta://1/lib:1:2/t:5/a/b"), 0);
  pocket_uri_std_i(&standard, &meta);
  EXPECT_STREQ(pocket_uri_text(&standard), "pocket-meta://1/lib:1:2/:0/");
  PocketUri data;
  ASSERT_EQ(pocket_uri_set(&data, "pocket-data://1/a:b/c/d/the/path"), 0);
  EXPECT_STREQ(data.data.path, "the/path");
  // With a null source the record is reduced in place.
  pocket_uri_std_i(&data, nullptr);
  EXPECT_STREQ(data.data.path, "");
  // Reads the field directly, not through pocket_uri_text, to show that the text is already in
  // step.
  EXPECT_STREQ(data.text, "pocket-data://1/a:b/c/d");
  // A field changed since the text was spelt is spelt anew.
  std::strcpy(data.data.part1, "z");
  // Without this mark the copy would carry the old spelling along and pocket_uri_sync would leave
  // it.
  data.dirty = 1;
  PocketUri changed;
  pocket_uri_std_i(&changed, &data);
  EXPECT_STREQ(changed.text, "pocket-data://1/z:b/c/d");
  PocketUri empty;
  pocket_uri_init(&empty);
  EXPECT_EQ(pocket_uri_is_null(&empty), 1);
  // A type that is neither data nor meta is reported before the block is looked at.
  empty.type = 7;
  EXPECT_EQ(pocket_uri_is_null(&empty), -2);
}

// A stored block is matched against a text as the record built from it
// would be, fields that fill their whole width included.
TEST(PocketUriTest, StoredBlockIsMatchedByTheTextItsRecordWouldHave) {
  PocketDataBlock plain{};
  plain.bid = 1;
  std::strcpy(plain.part1, "log");
  std::strcpy(plain.part2, "main");
  std::strcpy(plain.part3, "ring");
  std::strcpy(plain.part4, "0");
  std::strcpy(plain.path, "not/in/the/text");
  PocketDataBlock full = plain;
  // All 32 bytes are filled. The record gets a NUL in the last one, so both spellings must stop
  // after 31 characters.
  std::memset(full.part3, 'x', sizeof(full.part3));  // no NUL in the field
  PocketDataBlock wild = plain;
  wild.bid = kPocketWildcard;
  // The size is not part of the text and must not affect the match.
  wild.size = 77;
  PocketDataBlock negative = plain;
  // The longest number a field can hold, 11 characters with its sign.
  negative.bid = INT32_MIN;
  PocketDataBlock empty{};
  for (const PocketDataBlock* block :
       {&plain, &full, &wild, &negative, &empty}) {
    PocketUri record;
    pocket_uri_set_data(&record, block);
    EXPECT_TRUE(pocket_uri_data_text_is(block, record.text)) << record.text;
    // One character more and one fewer must both fail, which a comparison of prefixes would not
    // notice.
    std::string longer = std::string(record.text) + "x";
    EXPECT_FALSE(pocket_uri_data_text_is(block, longer.c_str()));
    std::string shorter(record.text, std::strlen(record.text) - 1);
    EXPECT_FALSE(pocket_uri_data_text_is(block, shorter.c_str()));
  }
  // Only the last field differs, so the match must read the text to its end.
  EXPECT_FALSE(
      pocket_uri_data_text_is(&plain, "pocket-data://1/log:main/ring/1"));
}

}  // namespace
