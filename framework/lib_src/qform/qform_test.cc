/*
 * Packs host records to network bytes and unpacks them again, comparing return codes, bytes and
 * host fields with values written by hand. Pack and Unpack wrap the library calls in buffers, so a
 * table row needs little more than a meta name and a record. Metas come from the library image of
 * the test cases, and two tests alter private copies of that image. The error text belongs to the
 * latest call on the thread, so it is checked before another library call is made.
 */
#include "framework/lib_src/qform/qform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "framework/lib_src/qform/qform_cases.h"
#include "framework/lib_src/qform/qform_internal.h"

namespace {

// EXPECT is used because ASSERT works just in functions returning void. After a failed lookup the
// test therefore goes on with a null meta.
const QFormMeta* Meta(const char* name) {
  const QFormMeta* meta = qform_find_meta(qform_cases_metalib(), name);
  EXPECT_NE(meta, nullptr) << name;
  return meta;
}

// Values are taken as int so that bytes above 0x7F, such as 0xFE, can be listed without a cast at
// each one.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// Packs `host` and answers the code; the packed bytes go to `*net`.
template <typename T>
int Pack(const char* meta, T* host, int version, std::string* net,
         size_t net_size = 4096) {
  // The 0xEE filling makes a byte that the packer counts but does not write differ from an
  // expected zero.
  std::string buffer(net_size, '\xEE');
  QFormBuffer n{buffer.data(), buffer.size()};
  // The cast drops the type, so the caller must pass the name of the meta that describes T.
  // Nothing here compares the two.
  QFormBuffer h{reinterpret_cast<char*>(host), sizeof(T)};
  int rc = qform_pack(Meta(meta), &n, &h, version);
  *net = buffer.substr(0, n.iBuff);
  return rc;
}

template <typename T>
int Unpack(const char* meta, const std::string& net, T* host, int version,
           int skip = 0, size_t* consumed = nullptr) {
  // The buffer wants a writable pointer while `net` is const, so the call works on a copy.
  std::string copy = net;
  QFormBuffer n{copy.data(), copy.size()};
  QFormBuffer h{reinterpret_cast<char*>(host), sizeof(T)};
  int rc = qform_unpack_ex(Meta(meta), &n, &h, version, skip);
  // The count is handed over on failure too, so a caller has to look at the return code first.
  if (consumed != nullptr) *consumed = n.iBuff;
  return rc;
}

TEST(QFormLibraryTest, ImageCarriesItsHeaderAndFindsMetasByName) {
  const QFormMetaLib* lib = qform_cases_metalib();
  // The image starts with two 16-bit values and a 32-bit one. The next test changes each of these
  // in turn and expects a refusal.
  const auto* header = reinterpret_cast<const uint16_t*>(lib);
  EXPECT_EQ(header[0], 726);
  EXPECT_EQ(header[1], 11);
  EXPECT_EQ(reinterpret_cast<const uint32_t*>(lib)[1], 32u);
  EXPECT_STREQ(qform_library_name(lib), "qform_cases");
  const QFormMeta* meta = qform_find_meta(lib, "Holder");
  ASSERT_NE(meta, nullptr);
  EXPECT_STREQ(qform_meta_name(meta), "Holder");
  // The size in the meta has to equal the compiler's sizeof, otherwise the stored host offsets
  // would not fit the struct.
  EXPECT_EQ(qform_meta_host_size(meta), sizeof(Holder));
  // pack=1 leaves no padding: a byte, a 5-byte branch and a 16-bit tail.
  EXPECT_EQ(qform_meta_host_size(qform_find_meta(lib, "CodedHolder")), 8u);
  EXPECT_EQ(qform_find_meta(lib, "Nothing"), nullptr);
  EXPECT_EQ(qform_find_meta(nullptr, "Holder"), nullptr);
  EXPECT_EQ(qform_find_meta(lib, nullptr), nullptr);
  // The flag starts at 0, so the check below proves that the lookup itself set it.
  int found = 0;
  EXPECT_EQ(qform_macro_value(lib, "TEXT_LEN", &found), 32);
  EXPECT_EQ(found, 1);
  // The search runs within one named group: 7 has a name in Color, 3 has none and gives null.
  EXPECT_STREQ(qform_find_macro_by_value(lib, "Color", 7), "COLOR_BLUE");
  EXPECT_EQ(qform_find_macro_by_value(lib, "Color", 3), nullptr);
}

TEST(QFormLibraryTest, ImageOfAnotherBuildOrWidthIsRefused) {
  const auto* image = reinterpret_cast<const char*>(qform_cases_metalib());
  // On a little-endian host these turn 726 (0x02D6) into 727, 11 into 12 and 32 into 64.
  struct Case {
    size_t offset;
    uint8_t value;
  } kCases[] = {{0, 0xD7}, {2, 12}, {4, 64}};
  for (const Case& c : kCases) {
    // The copy is read as a QFormMetaLib, so it is aligned. It is filled again in every round,
    // which leaves one altered byte at a time.
    alignas(8) static char copy[1 << 16];
    uint32_t total = 0;
    // The image holds its own total size at offset 8. It is compared with the copy's capacity
    // before that many bytes are copied.
    std::memcpy(&total, image + 8, 4);
    ASSERT_LE(total, sizeof(copy));
    std::memcpy(copy, image, total);
    copy[c.offset] = static_cast<char>(c.value);
    const auto* lib = reinterpret_cast<const QFormMetaLib*>(copy);
    EXPECT_EQ(qform_find_meta(lib, "Holder"), nullptr) << c.offset;
    EXPECT_STREQ(qform_library_name(lib), "");
  }
}

// A damaged image may give the outermost record a length kept in an
// enclosing one, which it does not have: refused, never followed.
TEST(QFormLibraryTest, OutermostLengthInAnEnclosingRecordIsRefused) {
  const auto* image = reinterpret_cast<const char*>(qform_cases_metalib());
  alignas(8) static char copy[1 << 16];
  uint32_t total = 0;
  std::memcpy(&total, image + 8, 4);
  ASSERT_LE(total, sizeof(copy));
  std::memcpy(copy, image, total);
  // The meta is looked up in the copy, so writing through the cast pointer leaves the shared image
  // as it was.
  auto* meta = const_cast<QFormMeta*>(
      qform_find_meta(reinterpret_cast<const QFormMetaLib*>(copy), "Holder"));
  ASSERT_NE(meta, nullptr);
  // This claims a 2-byte length at offset 0 of the enclosing record, but Holder is passed as the
  // outermost one.
  meta->m.sizeinfo = {qform_image::kParentField, 2, 0};
  Holder host{};
  std::string buffer(4096, '\0');
  QFormBuffer net{buffer.data(), buffer.size()};
  QFormBuffer h{reinterpret_cast<char*>(&host), sizeof(host)};
  EXPECT_EQ(qform_pack(meta, &net, &h, 0), QFORM_ERR_SIZEINFO);
  // Both buffers are set up again because a call may change their sizes.
  net = {buffer.data(), buffer.size()};
  h = {reinterpret_cast<char*>(&host), sizeof(host)};
  EXPECT_EQ(qform_unpack_ex(meta, &net, &h, 0, 0), QFORM_ERR_SIZEINFO);
}

TEST(QFormByteOrderTest, EveryTypeMatchesTheHandWrittenBytes) {
  Scalars s;
  // Padding is zeroed here and in `back`, since the memcmp at the end compares the padding bytes
  // as well.
  std::memset(&s, 0, sizeof(s));
  s.I8 = -2;
  s.U8 = 0xAB;
  s.I16 = -3;
  s.U16 = 0x1234;
  s.I32 = 0x01020304;
  s.L = -1;
  s.I64 = 0x0102030405060708LL;
  s.F = 1.0f;
  s.D = 1.0;
  s.Ip = 0x7F000001;
  // The eight bytes are reversed as a single unit, so the seconds (9) go first and the low year
  // byte (0xE8 of 0x07E8) goes last.
  s.When = QFormDateTime{{2024, 5, 6}, {13, 7, 9}};
  s.W = u'\u4E2D';
  // The length prefix counts the NUL: "abc" gives 4, and the two wide units below give 6 bytes.
  std::strcpy(s.S, "abc");
  s.WS[0] = u'A';
  s.WS[1] = u'B';
  const std::string expected = Bytes({
      0xFE,
      0xAB,
      0xFF,
      0xFD,
      0x12,
      0x34,
      0x01,
      0x02,
      0x03,
      0x04,  //
      0xFF,
      0xFF,
      0xFF,
      0xFF,  // L
      0x01,
      0x02,
      0x03,
      0x04,
      0x05,
      0x06,
      0x07,
      0x08,  // I64
      0x3F,
      0x80,
      0x00,
      0x00,  // F
      0x3F,
      0xF0,
      0x00,
      0x00,
      0x00,
      0x00,
      0x00,
      0x00,  // D
      0x7F,
      0x00,
      0x00,
      0x01,  // Ip
      0x09,
      0x07,
      0x00,
      0x0D,
      0x06,
      0x05,
      0x07,
      0xE8,  // datetime, one unit
      0x4E,
      0x2D,  // W
      0x00,
      0x00,
      0x00,
      0x04,
      'a',
      'b',
      'c',
      0x00,  // S
      // WS: the length is big-endian, the units stay in host order.
      0x00,
      0x00,
      0x00,
      0x06,
      'A',
      0x00,
      'B',
      0x00,
      0x00,
      0x00,
  });
  std::string net;
  ASSERT_EQ(Pack("Scalars", &s, 0, &net), 0) << qform_error_text();
  EXPECT_EQ(net, expected);

  Scalars back;
  std::memset(&back, 0, sizeof(back));
  size_t consumed = 0;
  // The hand-written bytes are unpacked rather than the packer's output, so a mistake shared by
  // both directions cannot cancel itself out.
  ASSERT_EQ(Unpack("Scalars", expected, &back, 0, 0, &consumed), 0)
      << qform_error_text();
  EXPECT_EQ(consumed, expected.size());
  EXPECT_EQ(std::memcmp(&back, &s, sizeof(s)), 0);
}

// One row per edge case: a host record set up by `fill`, packed at
// `version`, with the code and bytes the packer must give.
TEST(QFormPackTest, EdgeCases) {
  // The packing step is a function because the rows use different host types. Each one builds its
  // record and passes back the library's code.
  struct Case {
    const char* name;
    const char* meta;
    std::function<int(std::string*)> pack;
    int rc;
    std::string bytes;  // checked when rc is 0
  } kCases[] = {
      {"cut-off 10 leaves out the version-11 entries", "Versioned",
       [](std::string* net) {
         // B and S are newer than 10 and vanish without a gap, so C follows A directly.
         Versioned v{1, 2, "xy", 3};
         return Pack("Versioned", &v, 10, net);
       },
       0, Bytes({0, 0, 0, 1, 0, 0, 0, 3})},
      {"current version packs everything", "Versioned",
       [](std::string* net) {
         // Version 0 stands for the meta's current version, so all four entries are written.
         Versioned v{1, 2, "xy", 3};
         return Pack("Versioned", &v, 0, net);
       },
       0, Bytes({0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 'x', 'y', 0, 0, 0, 0, 3})},
      {"a version above current is lowered to it", "Versioned",
       [](std::string* net) {
         // The empty string still costs five bytes, a prefix of 1 and its NUL.
         Versioned v{1, 2, "", 3};
         return Pack("Versioned", &v, 99, net);
       },
       0, Bytes({0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 3})},
      {"below the base version", "Versioned",
       [](std::string* net) {
         // The base version is 10, so 9 is one below the lowest accepted cut-off.
         Versioned v{};
         return Pack("Versioned", &v, 9, net);
       },
       QFORM_ERR_VERSION, ""},
      {"refer 0 packs nothing of the array", "Items",
       [](std::string* net) {
         Items it{0, {5, 6, 7, 8}};
         return Pack("Items", &it, 0, net);
       },
       0, Bytes({0, 0, 0, 0})},
      {"refer packs only the used elements", "Items",
       [](std::string* net) {
         // The count limits the array: 7 and 8 stay in the host record and do not reach the wire.
         Items it{2, {5, 6, 7, 8}};
         return Pack("Items", &it, 0, net);
       },
       0, Bytes({0, 0, 0, 2, 0, 0, 0, 5, 0, 0, 0, 6})},
      {"refer = count + 1", "Items",
       [](std::string* net) {
         // The array holds four elements, so counts from 0 to 4 are valid and 5 would read behind
         // it.
         Items it{5, {}};
         return Pack("Items", &it, 0, net);
       },
       QFORM_ERR_REFER, ""},
      {"negative refer", "Items",
       [](std::string* net) {
         // The count has to be judged as a signed value. Taken as unsigned, -1 would be reported
         // as a huge number.
         Items it{-1, {}};
         return Pack("Items", &it, 0, net);
       },
       QFORM_ERR_REFER, ""},
      {"31 characters in 32 bytes", "Text32",
       [](std::string* net) {
         // The NUL takes the last byte, so the prefix of 32 equals the full capacity.
         Text32 t;
         std::memset(t.Text, 'a', 31);
         t.Text[31] = '\0';
         return Pack("Text32", &t, 0, net);
       },
       0, Bytes({0, 0, 0, 32}) + std::string(31, 'a') + std::string(1, '\0')},
      {"32 characters in 32 bytes", "Text32",
       [](std::string* net) {
         Text32 t;
         std::memset(t.Text, 'a', 32);
         return Pack("Text32", &t, 0, net);
       },
       QFORM_ERR_STRING, ""},
      {"a union branch and its length", "Holder",
       [](std::string* net) {
         // Len is 0 in the host record. The 4 on the wire is what the packer measured for the
         // branch.
         Holder h{};
         h.Sel = 1;
         h.Body.Num = 9;
         h.Tail = 4;
         return Pack("Holder", &h, 0, net);
       },
       0, Bytes({0, 0, 0, 1, 0, 4, 0, 0, 0, 9, 0, 0, 0, 4})},
      {"a branch over an id range", "Holder",
       [](std::string* net) {
         // Id 3 selects the pair, whose two 4-byte numbers give the length 8.
         Holder h{};
         h.Sel = 3;
         h.Body.Two = Pair{5, 6};
         h.Tail = 4;
         return Pack("Holder", &h, 0, net);
       },
       0, Bytes({0, 0, 0, 3, 0, 8, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 4})},
      {"no matching branch zeroes the length field", "Holder",
       [](std::string* net) {
         Holder h{};
         h.Sel = 4;
         // The stale value must not reach the wire, because a receiver would take it for the
         // length of a body that is not there.
         h.Len = 0x7777;
         h.Tail = 4;
         return Pack("Holder", &h, 0, net);
       },
       0, Bytes({0, 0, 0, 4, 0, 0, 0, 0, 0, 4})},
      {"a branch newer than the cut-off is no branch", "Holder",
       [](std::string* net) {
         Holder h{};
         h.Sel = 5;
         h.Len = 0x7777;
         // Late is set to show that its value is dropped along with the branch, and that Len
         // becomes 0 as it does for an unknown id.
         h.Body.Late = 1;
         h.Tail = 4;
         return Pack("Holder", &h, 10, net);
       },
       0, Bytes({0, 0, 0, 5, 0, 0, 0, 0, 0, 4})},
      {"a packed record takes its branch by id", "CodedHolder",
       [](std::string* net) {
         CodedHolder h{};
         h.Sel = 100;
         // No length is written here, so the receiver depends on the id byte alone to know that
         // five bytes follow.
         h.Body.Long = Wide{9, 0x01020304};
         h.Tail = 0xABCD;
         return Pack("CodedHolder", &h, 0, net);
       },
       0, Bytes({100, 9, 1, 2, 3, 4, 0xAB, 0xCD})},
      {"the last branch takes the ids the others leave", "CodedHolder",
       [](std::string* net) {
         CodedHolder h{};
         h.Sel = 101;
         // This branch takes two bytes on the wire although the union's space in the host record
         // is five bytes wide.
         h.Body.Other = 0x0506;
         h.Tail = 1;
         return Pack("CodedHolder", &h, 0, net);
       },
       0, Bytes({101, 5, 6, 0, 1})},
      {"an earlier branch keeps its own id", "CodedHolder",
       [](std::string* net) {
         CodedHolder h{};
         // Id 0 must reach its own branch, so the catch-all branch may be tried just after the
         // others have failed to match.
         h.Sel = 0;
         h.Body.Data = 7;
         h.Tail = 1;
         return Pack("CodedHolder", &h, 0, net);
       },
       0, Bytes({0, 0, 0, 0, 7, 0, 1})},
      {"255 bytes fit a 1-byte length", "Framed",
       [](std::string* net) {
         static Framed f;
         // The 4-byte N counts towards the length: 4 + 251 = 255, the largest value that one byte
         // can hold.
         f.Blob.N = 251;
         std::memset(f.Blob.Data, 1, sizeof(f.Blob.Data));
         f.After = 2;
         return Pack("Framed", &f, 0, net);
       },
       0, Bytes({255, 0, 0, 0, 251}) + std::string(251, '\1') + Bytes({0, 2})},
      {"256 bytes overflow a 1-byte length", "Framed",
       [](std::string* net) {
         static Framed f;
         // One more element makes 4 + 252 = 256, which must fail instead of being stored as 0.
         f.Blob.N = 252;
         return Pack("Framed", &f, 0, net);
       },
       QFORM_ERR_SIZEINFO, ""},
      {"a 256-byte string in a 1-byte prefix", "OneByteText",
       [](std::string* net) {
         static OneByteText t;
         // 255 characters fit the field, but with the NUL the length is 256 and no longer fits the
         // prefix.
         std::memset(t.Text, 'z', 255);
         t.Text[255] = '\0';
         return Pack("OneByteText", &t, 0, net);
       },
       QFORM_ERR_SIZEINFO, ""},
      {"a record with its own prefix, per element", "PrefixedList",
       [](std::string* net) {
         PrefixedList p{};
         p.Count = 2;
         // The prefix leaves itself out: K, the string's own prefix and "a" with its NUL give 4 +
         // 4 + 2 = 10. The empty string in the second element gives 9.
         p.Elems[0].K = 1;
         std::strcpy(p.Elems[0].T, "a");
         p.Elems[1].K = 2;
         return Pack("PrefixedList", &p, 0, net);
       },
       0, Bytes({0, 0, 0, 2, 0, 10, 0, 0, 0, 1, 0, 0, 0, 2, 'a', 0,  //
                 0, 9, 0, 0, 0, 2,  0, 0, 0, 1, 0})},
      {"33 levels", "Deep33",
       [](std::string* net) {
         Deep33 d{};
         return Pack("Deep33", &d, 0, net);
       },
       QFORM_ERR_TOO_COMPLEX, ""},
      {"32 levels", "Deep32",
       [](std::string* net) {
         // This is the deepest nesting accepted. The levels add no bytes, so the innermost four
         // are all that is written.
         Deep32 d{};
         return Pack("Deep32", &d, 0, net);
       },
       0, Bytes({0, 0, 0, 0})},
      {"network buffer too small", "Items",
       [](std::string* net) {
         // The record needs 4 + 3 * 4 = 16 bytes and the buffer offers 10.
         Items it{3, {1, 2, 3}};
         return Pack("Items", &it, 0, net, 10);
       },
       QFORM_ERR_NET_BUFFER, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string net;
    EXPECT_EQ(c.pack(&net), c.rc) << qform_error_text();
    if (c.rc == 0) {
      EXPECT_EQ(net, c.bytes);
      EXPECT_STREQ(qform_error_text(), "");
    } else {
      EXPECT_STRNE(qform_error_text(), "");
    }
  }
}

TEST(QFormPackTest, HostBufferShorterThanTheRecordIsChecked) {
  Items it{2, {5, 6, 7, 8}};
  char net[64];
  QFormBuffer n{net, sizeof(net)};
  // The count and the two used elements need 12 host bytes. Sizes of 8 and 11 both fall short, the
  // latter by a single byte.
  QFormBuffer h{reinterpret_cast<char*>(&it), 8};
  EXPECT_EQ(qform_pack(Meta("Items"), &n, &h, 0), QFORM_ERR_HOST_BUFFER);
  h.iBuff = 11;
  n.iBuff = sizeof(net);
  EXPECT_EQ(qform_pack(Meta("Items"), &n, &h, 0), QFORM_ERR_HOST_BUFFER);
  // A size beyond the record is accepted and lowered to sizeof(it), so the caller learns how much
  // of the host buffer was used.
  h.iBuff = sizeof(it) + 100;
  n.iBuff = sizeof(net);
  EXPECT_EQ(qform_pack(Meta("Items"), &n, &h, 0), 0);
  EXPECT_EQ(h.iBuff, sizeof(it));
  EXPECT_EQ(n.iBuff, 12u);
}

TEST(QFormPackTest, BadArgumentsAreRefused) {
  Items it{};
  char net[64];
  QFormBuffer n{net, sizeof(net)};
  QFormBuffer h{reinterpret_cast<char*>(&it), sizeof(it)};
  QFormBuffer empty{net, 0};
  EXPECT_EQ(qform_pack(nullptr, &n, &h, 0), QFORM_ERR_PARAM);
  // The meta exists, yet it cannot be packed by itself and is refused as a bad parameter.
  EXPECT_EQ(qform_pack(Meta("Choice"), &n, &h, 0), QFORM_ERR_PARAM);
  EXPECT_EQ(qform_pack(Meta("Items"), &empty, &h, 0), QFORM_ERR_PARAM);
  EXPECT_EQ(qform_unpack(Meta("Items"), &n, nullptr, 0), QFORM_ERR_PARAM);
  EXPECT_NE(std::strstr(qform_error_text(), "invalid parameters"), nullptr);
}

TEST(QFormPackTest, VersionIndicatorTakesTheCutOff) {
  // Y is newer than the cut-off of 10, so 9 is not sent and the stamped version tells the receiver
  // so.
  Indicated in{0, 8, 9};
  std::string net;
  ASSERT_EQ(Pack("Indicated", &in, 10, &net), 0);
  EXPECT_EQ(in.Ver, 10);  // the packer stamps the host record
  EXPECT_EQ(net, Bytes({0, 10, 0, 0, 0, 8}));
}

TEST(QFormUnpackTest, EdgeCases) {
  struct Case {
    const char* name;
    std::function<int()> run;
    int rc;
  } kCases[] = {
      {"older data gets the defaults",
       [] {
         // The 0x55 pattern shows which bytes the unpacker wrote. Starting from zeros, a missing
         // write to S[7] would go unnoticed.
         Versioned v;
         std::memset(&v, 0x55, sizeof(v));
         int rc = Unpack("Versioned", Bytes({0, 0, 0, 1, 0, 0, 0, 3}), &v, 10);
         EXPECT_EQ(v.A, 1);
         EXPECT_EQ(v.B, 77);
         EXPECT_STREQ(v.S, "hi");
         EXPECT_EQ(v.S[7], 0);
         EXPECT_EQ(v.C, 3);
         return rc;
       },
       0},
      {"skipping defaults leaves newer entries alone",
       [] {
         Versioned v;
         // With defaults skipped, the pattern must survive in B and S, so the caller keeps what
         // the record held before.
         std::memset(&v, 0x55, sizeof(v));
         int rc =
             Unpack("Versioned", Bytes({0, 0, 0, 1, 0, 0, 0, 3}), &v, 10, 1);
         EXPECT_EQ(v.B, 0x55555555);
         EXPECT_EQ(v.S[0], 0x55);
         return rc;
       },
       0},
      {"the indicator says 10 whatever the cut-off",
       [] {
         // Version 0 alone would mean the current version and a read of Y. The 10 in the data
         // overrides that, so Y gets its default of 5.
         Indicated in{0, 0, 0};
         int rc = Unpack("Indicated", Bytes({0, 10, 0, 0, 0, 8}), &in, 0);
         EXPECT_EQ(in.Ver, 10);
         EXPECT_EQ(in.X, 8);
         EXPECT_EQ(in.Y, 5);
         return rc;
       },
       0},
      {"an indicator above current",
       [] {
         // The sender claims 12 while this meta knows nothing above 11, so the layout of the data
         // is unknown.
         Indicated in{};
         return Unpack("Indicated", Bytes({0, 12, 0, 0, 0, 8}), &in, 0);
       },
       QFORM_ERR_INDICATOR},
      {"an indicator of 0 lets the cut-off stand",
       [] {
         // With the indicator at 0 the data counts as version 11, so Y is read from the bytes
         // instead of getting its default.
         Indicated in{};
         int rc = Unpack("Indicated", Bytes({0, 0, 0, 0, 0, 8, 0, 0, 0, 6}),
                         &in, 11);
         EXPECT_EQ(in.Y, 6);
         return rc;
       },
       0},
      {"cut-off below base",
       [] {
         Versioned v{};
         return Unpack("Versioned", Bytes({0, 0, 0, 1}), &v, 9);
       },
       QFORM_ERR_VERSION},
      {"refer = count + 1 on the wire",
       [] {
         // The count is checked before the missing elements are noticed, hence the refer code and
         // not the buffer code.
         Items it{};
         return Unpack("Items", Bytes({0, 0, 0, 5, 0, 0, 0, 1}), &it, 0);
       },
       QFORM_ERR_REFER},
      {"array cut short",
       [] {
         // Two elements need 8 bytes and 6 are left.
         Items it{};
         return Unpack("Items", Bytes({0, 0, 0, 2, 0, 0, 0, 1, 0, 0}), &it, 0);
       },
       QFORM_ERR_NET_BUFFER},
      {"a string length of 0",
       [] {
         // The length includes the NUL, so the smallest valid one is 1.
         Text32 t{};
         return Unpack("Text32", Bytes({0, 0, 0, 0}), &t, 0);
       },
       QFORM_ERR_NET_BUFFER},
      {"a string prefix cut short",
       [] {
         Text32 t{};
         return Unpack("Text32", Bytes({0, 0, 0}), &t, 0);
       },
       QFORM_ERR_NET_BUFFER},
      {"a string longer than the bytes left",
       [] {
         Text32 t{};
         return Unpack("Text32", Bytes({0, 0, 0, 8, 'a', 0}), &t, 0);
       },
       QFORM_ERR_NET_BUFFER},
      {"a string longer than its capacity",
       [] {
         // All 33 bytes are present, so the fault is the capacity of 32 and the string code is
         // expected.
         Text32 t{};
         return Unpack(
             "Text32",
             Bytes({0, 0, 0, 33}) + std::string(32, 'a') + std::string(1, '\0'),
             &t, 0);
       },
       QFORM_ERR_STRING},
      {"a string without its NUL",
       [] {
         Text32 t{};
         return Unpack("Text32", Bytes({0, 0, 0, 2, 'a', 'b'}), &t, 0);
       },
       QFORM_ERR_STRING},
      {"a declared length longer than the entries use",
       [] {
         // Num uses four of the six declared bytes. The two 0xAA bytes must be skipped, or Tail
         // would start with them.
         Holder h{};
         int rc = Unpack(
             "Holder",
             Bytes({0, 0, 0, 1, 0, 6, 0, 0, 0, 9, 0xAA, 0xAA, 0, 0, 0, 4}), &h,
             0);
         EXPECT_EQ(h.Body.Num, 9);
         EXPECT_EQ(h.Tail, 4);
         return rc;
       },
       0},
      {"a declared length past the buffer",
       [] {
         Holder h{};
         return Unpack("Holder", Bytes({0, 0, 0, 1, 0, 16, 0, 0, 0, 9}), &h, 0);
       },
       QFORM_ERR_NET_BUFFER},
      {"a declared length shorter than the branch",
       [] {
         // Num would fit the whole buffer, but it must not read past the two bytes declared for
         // the branch.
         Holder h{};
         return Unpack("Holder",
                       Bytes({0, 0, 0, 1, 0, 2, 0, 0, 0, 9, 0, 0, 0, 4}), &h,
                       0);
       },
       QFORM_ERR_NET_BUFFER},
      {"no branch reads no body",
       [] {
         // Tail is read straight after Len, since an id without a branch has no body.
         Holder h{};
         int rc =
             Unpack("Holder", Bytes({0, 0, 0, 4, 0, 0, 0, 0, 0, 4}), &h, 0);
         EXPECT_EQ(h.Tail, 4);
         return rc;
       },
       0},
      {"a 1-byte length past the buffer",
       [] {
         // The prefix claims 200 bytes and five follow.
         static Framed f;
         return Unpack("Framed", Bytes({200, 0, 0, 0, 1, 7}), &f, 0);
       },
       QFORM_ERR_NET_BUFFER},
      {"33 levels",
       [] {
         Deep33 d{};
         return Unpack("Deep33", Bytes({0, 0, 0, 0}), &d, 0);
       },
       QFORM_ERR_TOO_COMPLEX},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.run(), c.rc) << qform_error_text();
  }
}

TEST(QFormRoundTripTest, PrefixedElementsComeBack) {
  // Empty braces zero both records, so unused elements compare equal in the memcmp.
  PrefixedList p{};
  p.Count = 3;
  for (int i = 0; i < 3; ++i) {
    p.Elems[i].K = i + 1;
    std::snprintf(p.Elems[i].T, sizeof(p.Elems[i].T), "item-%d", i);
  }
  std::string net;
  ASSERT_EQ(Pack("PrefixedList", &p, 0, &net), 0);
  PrefixedList back{};
  size_t consumed = 0;
  ASSERT_EQ(Unpack("PrefixedList", net, &back, 0, 0, &consumed), 0);
  EXPECT_EQ(consumed, net.size());
  EXPECT_EQ(std::memcmp(&back, &p, sizeof(p)), 0);
}

TEST(QFormErrorTextTest, EachThreadHasItsOwnAndASuccessClearsIt) {
  Items it{9, {}};
  std::string net;
  ASSERT_EQ(Pack("Items", &it, 0, &net), QFORM_ERR_REFER);
  const std::string text = qform_error_text();
  EXPECT_NE(text.find("; invalid refer value: expect refer_value<9> in [0, "
                      "array_count<4>] about entry<List> of meta<Items>"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("; entry<List> of meta<Items> "), std::string::npos);
  std::string other = "unset";
  // Joining before the comparison makes sure that the other thread has finished writing `other`.
  std::thread([&] { other = qform_error_text(); }).join();
  EXPECT_EQ(other, "");
  // The text must survive another thread's call, and the next successful pack on this thread must
  // clear it.
  EXPECT_EQ(qform_error_text(), text);
  it.Num = 1;
  ASSERT_EQ(Pack("Items", &it, 0, &net), 0);
  EXPECT_STREQ(qform_error_text(), "");
}

}  // namespace
