/*
 * Checks the command line parser through a small option loop like a program's own. Parse runs a
 * list of arguments through that loop and hands back the values, the rest and the first error,
 * which the tests compare with what they expect.
 */
#include "sandbox/options/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velk::sandbox {
namespace {

// Runs `args` through a parser of one number option --n in [low, high],
// one text option --t and one switch --s; answers the error or "".
struct Parsed {
  uint64_t n = 0;
  std::string t;
  bool s = false;
  std::vector<std::string> rest;
  std::string error;
};

Parsed Parse(std::vector<std::string> args) {
  // Goes in before the pointers are taken, since an insert could move the strings; the parser
  // skips this first entry.
  args.insert(args.begin(), "program");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  CommandLine line(static_cast<int>(argv.size()), argv.data());
  Parsed out;
  while (line.Next()) {
    // Flag's answer both sets the switch and decides whether the walk goes on, so "--s=yes" leaves
    // s false and ends the walk with an error.
    bool ok = line.Is("--n")   ? line.Number(1, 65535, &out.n)
              : line.Is("--t") ? line.Text(&out.t)
              : line.Is("--s") ? (out.s = line.Flag())
                               : line.Unknown();
    if (!ok) {
      out.error = line.error();
      return out;
    }
  }
  out.rest = line.rest();
  return out;
}

TEST(CommandLineTest, BothFormsAndTheirErrors) {
  struct Case {
    std::vector<std::string> args;
    uint64_t n;
    const char* t;
    const char* error;
  } kCases[] = {
      {{"--n=80", "--t", "a=b"}, 80, "a=b", ""},
      {{"--n", "65535", "--t=", "--s"}, 65535, "", ""},
      {{"--n", "65536"}, 0, "", "--n must be 1 to 65535, not \"65536\""},
      {{"--n=0"}, 0, "", "--n must be 1 to 65535, not \"0\""},
      {{"--n=-1"}, 0, "", "--n must be 1 to 65535, not \"-1\""},
      {{"--n=+5"}, 0, "", "--n must be 1 to 65535, not \"+5\""},
      {{"--n= 5"}, 0, "", "--n must be 1 to 65535, not \" 5\""},
      {{"--n=5x"}, 0, "", "--n must be 1 to 65535, not \"5x\""},
      {{"--n=99999999999999999999999"},
       0,
       "",
       "--n must be 1 to 65535, not \"99999999999999999999999\""},
      {{"--n"}, 0, "", "--n needs a value"},
      {{"--s=yes"}, 0, "", "--s takes no value, not \"yes\""},
      {{"--frob"}, 0, "", "unknown argument --frob (see --help)"},
      {{"--frob=1"}, 0, "", "unknown argument --frob=1 (see --help)"},
  };
  for (const Case& c : kCases) {
    Parsed p = Parse(c.args);
    EXPECT_EQ(p.error, c.error) << c.args[0];
    // Values are compared only where no error is expected; the n and t of the other rows are
    // fillers.
    if (*c.error == '\0') {
      EXPECT_EQ(p.n, c.n) << c.args[0];
      EXPECT_EQ(p.t, c.t) << c.args[0];
    }
  }
}

TEST(CommandLineTest, DoubleDashHandsOverTheRest) {
  Parsed p = Parse({"--s", "--", "--n=7", "game"});
  EXPECT_EQ(p.error, "");
  EXPECT_TRUE(p.s);
  // The "--n=7" stands after "--", so it is handed over as text and n keeps its initial 0.
  EXPECT_EQ(p.n, 0u);
  EXPECT_EQ(p.rest, (std::vector<std::string>{"--n=7", "game"}));
}

}  // namespace
}  // namespace velk::sandbox
