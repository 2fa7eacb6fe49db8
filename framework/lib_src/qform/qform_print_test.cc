/*
 * Prints host records as text and compares the result with literal output, first into memory, then
 * into a stream, then with inputs that must fail. A record built by Sample() goes into the printer
 * together with the meta that Meta() finds in the test library. The text buffer's iBuff is the
 * capacity before a call and the text length after it. The last test skips the printer and calls
 * the value-to-text helpers directly.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "framework/lib_src/qform/qform.h"
#include "framework/lib_src/qform/qform_cases.h"

namespace {

const QFormMeta* Meta(const char* name) {
  return qform_find_meta(qform_cases_metalib(), name);
}

// The zeroing ends Name and Wide, since no NUL is written for Wide below. Id is above the signed
// 32-bit range, so a signed print would show -294967296.
Printable Sample() {
  Printable p;
  std::memset(&p, 0, sizeof(p));
  p.Id = 4000000000u;
  p.Flags = 0x1F;
  std::strcpy(p.Name, "box");
  p.Wide[0] = u'\u4E2D';  // "Chinese" in two characters
  p.Wide[1] = u'\u6587';
  p.Addr = 0x0A010203;
  p.Day = QFormDate{2024, 5, 6};
  p.Nums[0] = 1;
  p.Nums[1] = -2;
  p.Nums[2] = 3;
  p.Sub.Color = 7;
  p.Sub.Shape = 1;
  return p;
}

TEST(QFormPrintTest, PrintsHeaderEntriesAndSeparator) {
  Printable p = Sample();
  char text[1024];
  QFormBuffer out{text, sizeof(text)};
  QFormBuffer host{reinterpret_cast<char*>(&p), sizeof(p)};
  ASSERT_EQ(qform_print_to_buffer(Meta("Printable"), &out, &host, 0), 0)
      << qform_error_text();
  const std::string expected =
      "[Printable version=\"10\"]:\n"
      "Id=4000000000\n"
      "Flags=0x1f\n"
      "Name=box\n"
      "Wide=\xD6\xD0\xCE\xC4\n"  // the two characters in GBK
      "Addr=10.1.2.3\n"
      "Day=2024-05-06\n"
      "Nums[3]=1 -2 3\n"
      "[Sub]\n"
      "    Color=BLUE\n"
      "    Shape=1\n";
  // The text is cut at iBuff, which must count the characters without a closing NUL.
  EXPECT_EQ(std::string(text, out.iBuff), expected);
}

TEST(QFormPrintTest, OptionsChangeSeparatorIndentAndNames) {
  Printable p = Sample();
  char text[1024] = {};
  QFormSink sink{QFORM_SINK_BUFFER, text, sizeof(text), 0, nullptr};
  QFormBuffer host{reinterpret_cast<char*>(&p.Sub), sizeof(p.Sub)};
  QFormPrintOptions options;
  ASSERT_EQ(qform_output_init(&options), 0);
  EXPECT_EQ(qform_output_init(nullptr), QFORM_ERR_PARAM);
  options.pszSep = "|";
  options.iNoName = 1;
  // The dot does not appear in the expected text, because the entries belong to the outermost
  // record and that level has no indent.
  options.chIndent = '.';
  ASSERT_EQ(qform_print(Meta("Inner"), &sink, &host, 0, &options), 0);
  // Without names only separator and indent come before a value.
  EXPECT_STREQ(text, "|BLUE|1|");
}

TEST(QFormPrintTest, PrintsToAStream) {
  Printable p = Sample();
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  QFormSink sink{QFORM_SINK_FILE, nullptr, 0, 0, file};
  QFormBuffer host{reinterpret_cast<char*>(&p), sizeof(p)};
  ASSERT_EQ(qform_print(Meta("Printable"), &sink, &host, 0, nullptr), 0);
  std::rewind(file);
  char line[64] = {};
  ASSERT_NE(std::fgets(line, sizeof(line), file), nullptr);
  EXPECT_STREQ(line, "[Printable version=\"10\"]:\n");
  std::fclose(file);
  // The stream is already closed, so an unknown kind must be refused before the stream is touched.
  sink.iKind = 9;
  EXPECT_EQ(qform_print(Meta("Printable"), &sink, &host, 0, nullptr),
            QFORM_ERR_SINK);
}

TEST(QFormPrintTest, Failures) {
  Printable p = Sample();
  QFormBuffer host{reinterpret_cast<char*>(&p), sizeof(p)};
  struct Case {
    const char* name;
    const char* meta;
    size_t text_size;
    size_t host_size;
    int version;
    int rc;
  } kCases[] = {
      {"text does not fit", "Printable", 40, sizeof(p), 0,
       QFORM_ERR_TEXT_BUFFER},
      {"version below base", "Printable", 1024, sizeof(p), 9,
       QFORM_ERR_VERSION},
      {"host record cut short", "Printable", 1024, 40, 0,
       QFORM_ERR_HOST_BUFFER},
      {"33 levels", "Deep33", 4096, sizeof(p), 0, QFORM_ERR_TOO_COMPLEX},
      {"empty text buffer", "Printable", 0, sizeof(p), 0, QFORM_ERR_PARAM},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    char text[4096];
    QFormBuffer out{text, c.text_size};
    QFormBuffer h{host.pszBuff, c.host_size};
    EXPECT_EQ(qform_print_to_buffer(Meta(c.meta), &out, &h, c.version), c.rc);
    EXPECT_STRNE(qform_error_text(), "");
  }
  // All 32 bytes are filled and none is NUL, so the printer has to stop at the field's end and
  // report the string.
  Text32 t;
  std::memset(t.Text, 'a', sizeof(t.Text));
  char text[256];
  QFormBuffer out{text, sizeof(text)};
  QFormBuffer h{reinterpret_cast<char*>(&t), sizeof(t)};
  EXPECT_EQ(qform_print_to_buffer(Meta("Text32"), &out, &h, 0),
            QFORM_ERR_STRING);
}

TEST(QFormTextTest, ValueHelpersLeaveEmptyTextWhenTooSmall) {
  // Eight bytes cannot hold the ten characters of 2024-12-31, and a cut date would be misleading,
  // so the text must be empty.
  char text[8];
  QFormDate date{2024, 12, 31};
  EXPECT_STREQ(qform_date_text(&date, text, sizeof(text)), "");
  char big[32];
  EXPECT_STREQ(qform_date_text(&date, big, sizeof(big)), "2024-12-31");
  // A lone time pads its hour with blanks to three places, while a datetime writes it as two
  // digits with a zero.
  QFormTime time{5, 6, 7};
  EXPECT_STREQ(qform_time_text(&time, big, sizeof(big)), "  5:06:07");
  QFormDateTime dt{date, time};
  EXPECT_STREQ(qform_datetime_text(&dt, big, sizeof(big)),
               "2024-12-31 05:06:07");
  EXPECT_STREQ(qform_ip_text(0x7F000001, big, sizeof(big)), "127.0.0.1");
  // Counting stops at the embedded NUL, so the B behind it is left out.
  char16_t units[] = {u'A', u'\u4E2D', 0, u'B'};
  EXPECT_EQ(qform_wstring_units(units, 4), 2u);
  EXPECT_TRUE(qform_wstring_to_text(units, 2, big, sizeof(big)));
  EXPECT_STREQ(big, "A\xD6\xD0");
  // A takes one GBK byte and the other character two, so with the NUL the text needs four bytes
  // and three must fail.
  EXPECT_FALSE(qform_wstring_to_text(units, 2, text, 3));
}

}  // namespace
