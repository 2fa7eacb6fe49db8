/*
 * Checks the option walk with one sample table. Parse builds a number, a checked text and a switch
 * row whose takes write into one Outcome, runs the walk and returns that Outcome. The first test
 * compares result and reason over many command lines; the second looks at the stored values and
 * the order of the rest.
 */
#include "sandbox/options/option_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velk::sandbox {
namespace {

struct Settings {
  uint64_t port = 0;
  std::string mode;
  bool plain = false;
};

struct Outcome {
  ParsedLine parsed = ParsedLine::kRun;
  std::string reason;
  Settings settings;
  std::vector<std::string> rest;
};

// A table of a number, a text checked by the program itself and a switch.
Outcome Parse(std::vector<std::string> args, bool take_rest, bool positional) {
  Outcome out;
  // The takes refer to `out` of this call, so the table is built and used up before the function
  // returns.
  const OptionRow rows[] = {
      {"--port",
       [&](CommandLine& line, std::string*) {
         return line.Number(0, 65535, &out.settings.port);
       }},
      {"--mode",
       [&](CommandLine& line, std::string* reason) {
         // When Text fails, `*reason` stays empty and the walk falls back on the line's own error.
         // A mode that is read but refused has already been stored.
         if (!line.Text(&out.settings.mode)) return false;
         if (out.settings.mode == "ok" || out.settings.mode == "drop") {
           return true;
         }
         *reason = "--mode takes ok or drop";
         return false;
       }},
      {"--plain",
       [&](CommandLine& line, std::string*) {
         // The assignment's value is the answer: "--plain=yes" leaves plain false and refuses the
         // line.
         return out.settings.plain = line.Flag();
       }},
  };
  args.insert(args.begin(), "program");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  // With take_rest false the walk gets a null pointer, the case in which arguments after "--" must
  // be refused.
  out.parsed =
      ParseOptions(static_cast<int>(argv.size()), argv.data(), rows,
                   &out.reason, take_rest ? &out.rest : nullptr, positional);
  return out;
}

TEST(OptionTableTest, EachArgumentMeetsItsRowOrARefusalThatNamesIt) {
  struct Case {
    std::vector<std::string> args;
    bool take_rest;
    bool positional;
    ParsedLine parsed;
    std::string reason;
  } const kCases[] = {
      {{"--port=80", "--mode", "drop", "--plain"},
       false,
       false,
       ParsedLine::kRun,
       ""},
      // Help wins over what follows, even a bad option.
      {{"--port=80", "--help", "--bogus"}, false, false, ParsedLine::kHelp, ""},
      {{"-h"}, false, false, ParsedLine::kHelp, ""},
      {{"--bogus=1"},
       false,
       false,
       ParsedLine::kRefused,
       "unknown argument --bogus=1 (see --help)"},
      {{"--port", "70000"},
       false,
       false,
       ParsedLine::kRefused,
       "--port must be 0 to 65535, not \"70000\""},
      {{"--mode=fast"},
       false,
       false,
       ParsedLine::kRefused,
       "--mode takes ok or drop"},
      {{"--plain=yes"},
       false,
       false,
       ParsedLine::kRefused,
       "--plain takes no value, not \"yes\""},
      {{"--port"}, false, false, ParsedLine::kRefused, "--port needs a value"},
      {{"--", "x"},
       false,
       false,
       ParsedLine::kRefused,
       "no arguments are taken after --"},
      {{"--", "x"}, true, false, ParsedLine::kRun, ""},
      {{"file"},
       true,
       false,
       ParsedLine::kRefused,
       "unknown argument file (see --help)"},
      {{"file", "--plain", "out"}, true, true, ParsedLine::kRun, ""},
  };
  // The rest is not compared here; these rows check only the result and the reason.
  for (const Case& c : kCases) {
    const Outcome out = Parse(c.args, c.take_rest, c.positional);
    const std::string where = ::testing::PrintToString(c.args);
    EXPECT_EQ(out.parsed, c.parsed) << where;
    EXPECT_EQ(out.reason, c.reason) << where;
  }
}

TEST(OptionTableTest, TakenValuesAndTheRestArriveInOrder) {
  const Outcome out =
      Parse({"in", "--port", "8080", "--plain", "out", "--", "--not-an-option"},
            true, true);
  ASSERT_EQ(out.parsed, ParsedLine::kRun) << out.reason;
  EXPECT_EQ(out.settings.port, 8080u);
  EXPECT_TRUE(out.settings.plain);
  // Positional arguments are added during the walk and those after "--" at its end, so
  // "--not-an-option" comes last and is never looked up as an option.
  EXPECT_EQ(out.rest,
            (std::vector<std::string>{"in", "out", "--not-an-option"}));
}

}  // namespace
}  // namespace velk::sandbox
