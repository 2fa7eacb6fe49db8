/*
 * Builds streams of header and body in memory, feeds them to a PipeFrameReader cut up in different
 * ways, and compares what its callbacks hand out with a list of strings. Bodies and skipped
 * headers go into the same vector, so a comparison checks their order too. Each Feed call stands
 * for one read or record, which matters once a header is oversized, because the reader drops the
 * rest of that call's bytes.
 */
#include "sdk/modules/velk_sdk/pipe/pipe_frame_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/modules/velk_sdk/pipe/velk_pipe_package_header.h"

namespace velk {
namespace {

// A negative `declared_size` means the body's real length. The parameter is 64 bits wide so that
// -1 stays apart from sizes near the top of the header's 32-bit range, such as 0xFFFFFFF0.
std::string Frame(const std::string& body, uint32_t reserved = 0,
                  int64_t declared_size = -1) {
  VelkPipePackageHeader header;
  header.size = declared_size >= 0 ? static_cast<uint32_t>(declared_size)
                                   : static_cast<uint32_t>(body.size());
  header.reserved = reserved;
  std::string out(VelkPipePackageHeader::kSize, '\0');
  header.WriteTo(reinterpret_cast<uint8_t*>(out.data()));
  return out + body;
}

// Feeds `stream` in pieces of `piece` bytes (0: all at once) and records what
// comes out, skips as "!" followed by the declared size.
std::vector<std::string> FeedInPieces(const std::string& stream, size_t piece,
                                      size_t max_body = 16) {
  std::vector<std::string> out;
  PipeFrameReader reader(max_body);
  PipeFrameReader::Handler handler{
      [&](const uint8_t* body, size_t size) {
        out.emplace_back(reinterpret_cast<const char*>(body), size);
      },
      [&](PipeFrameReader::Skip why, uint32_t size) {
        out.push_back(
            (why == PipeFrameReader::Skip::kUnrecognizedHeader ? "!r" : "!l") +
            std::to_string(size));
      }};
  // A step of 0 would never move the loop below forward.
  if (piece == 0) piece = stream.size();
  for (size_t at = 0; at < stream.size(); at += piece) {
    std::string part = stream.substr(at, piece);
    reader.Feed(reinterpret_cast<const uint8_t*>(part.data()), part.size(),
                handler);
  }
  return out;
}

TEST(PipeFrameReaderTest, FramesComeOutWholeHoweverTheBytesArrive) {
  // The limit is 16, and a body of exactly 16 bytes still passes. A body of size 0 is handed out
  // as an empty string, not dropped.
  struct Case {
    const char* name;
    std::string stream;
    std::vector<std::string> want;
  } kCases[] = {
      {"three frames",
       Frame("one") + Frame("two") + Frame("three"),
       {"one", "two", "three"}},
      {"reserved word set",
       Frame("a") + Frame("bad", 1) + Frame("c"),
       {"a", "!r3", "c"}},
      {"body at the limit",
       Frame(std::string(16, 'y')),
       {std::string(16, 'y')}},
      {"empty body", Frame("") + Frame("z"), {"", "z"}},
  };
  for (const Case& c : kCases) {
    // The header takes 8 bytes, so pieces of 1, 3 and 7 cut the first header itself, while 9
    // brings it whole with one byte of what follows.
    for (size_t piece : {0, 1, 3, 7, 9}) {
      EXPECT_EQ(FeedInPieces(c.stream, piece), c.want)
          << c.name << ", pieces of " << piece;
    }
  }
}

// A size over the limit cannot come from a sender: the reader gives up on the
// rest of that record and reads the next record as a fresh start, instead of
// passing over as many bytes as the bad header claims.
TEST(PipeFrameReaderTest, OversizedHeaderLosesOnlyTheRestOfItsRecord) {
  // In the first case "b" is lost because it shares a record with the 17-byte body. In the last,
  // the cut after 4 bytes falls inside a header.
  struct Case {
    const char* name;
    std::vector<std::string> records;
    std::vector<std::string> want;
  } kCases[] = {
      {"body over the limit",
       {Frame("a") + Frame(std::string(17, 'x')) + Frame("b"), Frame("c")},
       {"a", "!l17", "c"}},
      {"a size of nearly 4 GiB",
       {Frame("", 0, 0xFFFFFFF0u), Frame("next"), Frame("last")},
       {"!l4294967280", "next", "last"}},
      {"a frame split over records after the bad one",
       {Frame("", 0, 99), Frame("split").substr(0, 4),
        Frame("split").substr(4)},
       {"!l99", "split"}},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> out;
    PipeFrameReader reader(16);
    PipeFrameReader::Handler handler{
        [&](const uint8_t* body, size_t size) {
          out.emplace_back(reinterpret_cast<const char*>(body), size);
        },
        [&](PipeFrameReader::Skip why, uint32_t size) {
          EXPECT_EQ(why, PipeFrameReader::Skip::kTooLarge) << c.name;
          out.push_back("!l" + std::to_string(size));
        }};
    // One Feed per record: joined into one call, the frames behind the bad header would be dropped
    // with it.
    for (const std::string& record : c.records) {
      reader.Feed(reinterpret_cast<const uint8_t*>(record.data()),
                  record.size(), handler);
    }
    EXPECT_EQ(out, c.want) << c.name;
    EXPECT_EQ(reader.pending_size(), 0u) << c.name;
  }
}

TEST(PipeFrameReaderTest, UnfinishedFrameWaitsForItsRest) {
  PipeFrameReader reader(16);
  std::vector<std::string> out;
  PipeFrameReader::Handler handler{
      [&](const uint8_t* body, size_t size) {
        out.emplace_back(reinterpret_cast<const char*>(body), size);
      },
      [&](PipeFrameReader::Skip, uint32_t) { out.push_back("skip"); }};
  std::string frames = Frame("first") + Frame("second");
  // The frames take 13 and 14 bytes, so the cut is at 25: "first" uses 13, and 12 stay pending, a
  // header and "seco".
  size_t cut = frames.size() - 2;
  reader.Feed(reinterpret_cast<const uint8_t*>(frames.data()), cut, handler);
  EXPECT_EQ(out, std::vector<std::string>{"first"});
  EXPECT_EQ(reader.pending_size(), cut - (8 + 5));
  reader.Feed(reinterpret_cast<const uint8_t*>(frames.data()) + cut, 2,
              handler);
  EXPECT_EQ(out, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(reader.pending_size(), 0u);
}

}  // namespace
}  // namespace velk
