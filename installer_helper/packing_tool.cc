/*
 * Runs one packing job per call: it picks the command from the first argument, hands the rest to
 * that command's function and returns its exit status. Parse splits the arguments against the
 * options the command knows, key and payload files are read where it takes them, and then the
 * block, check or build library does the work. Bad command lines give kToolUsage before a file is
 * read; later failures give kToolFailed with a message. Writing a block also keeps the Md5 block
 * in step with the BiD block, whichever of them comes first.
 */
#include "installer_helper/packing_tool.h"

#include <algorithm>
#include <map>
#include <optional>
#include <span>

#include "installer_helper/executable_adjuster.h"
#include "installer_helper/integrity_check.h"
#include "installer_helper/md5_text.h"
#include "installer_helper/named_data_block.h"
#include "platform/exclusive_file.h"
#include "platform/mapped_file.h"
#include "platform/paths.h"
#include "platform/random.h"

namespace quarvel {
namespace {

// The version names listed here have to stay in step with kVersionValueNames, since Build matches
// NAME against that table.
constexpr char kHelp[] =
    "usage: quarvel_pack COMMAND ...\n"
    "\n"
    "  write-block FILE NAME PAYLOAD_FILE [--key-file KEY_FILE]\n"
    "      append the contents of PAYLOAD_FILE to FILE as block NAME\n"
    "  read-block FILE NAME OUT_FILE [--key-file KEY_FILE]\n"
    "      write the payload of the first block NAME in FILE to OUT_FILE\n"
    "  check FILE [--res-out PATH] [--bid-out PATH]\n"
    "      run the installer's start-up check on FILE\n"
    "  build [--template EXE] --output EXE [--key-file KEY_FILE] [--res FILE]\n"
    "        [--bid FILE] [--icon ICO] [--version NAME=TEXT]...\n"
    "      build an installer; NAME is one of Comments, CompanyName,\n"
    "      FileDescription, FileVersion, InternalName, LegalCopyright,\n"
    "      LegalTrademarks, OriginalFilename, PrivateBuild, ProductName,\n"
    "      ProductVersion, SpecialBuild. The template defaults to the setup\n"
    "      beside quarvel_pack. A PE template gets the icon and the version\n"
    "      resource inside; an ELF one (this project's setup) gets them\n"
    "      beside the output as EXE.ico and EXE.version\n"
    "\n"
    "The key is read from KEY_FILE (one trailing line break is dropped) so\n"
    "that it never shows in a process list; without one the default key is\n"
    "used, except by build, which then seals the blocks under a fresh random\n"
    "key (a built installer needs its Key block). The payload of a Key block "
    "loses one trailing line break the same\n"
    "way. The payload of an Md5 block is the MD5 of the Res block as 32\n"
    "UPPER-CASE hexadecimal characters (0-9, A-F), one trailing line break\n"
    "dropped; lower-case text is refused. It may be followed by the MD5 of\n"
    "the BiD block (64 characters in all), as build writes it, so that a\n"
    "damaged core library fails the check too: write-block adds it to the\n"
    "32-character form when FILE holds a BiD block, and a BiD block written\n"
    "after an Md5 block that does not cover it has that Md5 block written\n"
    "again after it, with the BiD MD5.\n"
    "Options take --name value and --name=value alike.\n"
    "Exit status: 0 done, 1 the job failed, 2 bad command line.\n";

constexpr char kMd5TextRule[] =
    "the MD5 text must be 32 upper-case hexadecimal characters (0-9, A-F), "
    "or 64 with the BiD MD5 after the Res MD5";

// Options are stored under their name with the dashes and without any "=value". A multimap is
// needed because --version may be given more than once.
struct Parsed {
  std::vector<std::string> positional;
  std::multimap<std::string, std::string> options;
};

// Splits `args` into positional arguments and options, and stops at the first fault with a message
// and nullopt. An option is checked against `known` before its value is looked for, so an unknown
// one at the end of the line is called unknown and not short of a value. Single-dash arguments
// count as positional.
std::optional<Parsed> Parse(std::span<const std::string> args,
                            std::span<const std::string_view> known,
                            std::ostream& err) {
  Parsed parsed;
  for (size_t i = 0; i < args.size(); ++i) {
    if (!args[i].starts_with("--")) {
      parsed.positional.push_back(args[i]);
      continue;
    }
    // --name=value and --name value read alike.
    std::string arg = args[i];
    std::optional<std::string> value;
    // The first "=" splits, so "--version=FileVersion=1" gives the option "--version" and the
    // value "FileVersion=1". An empty value, as in "--res=", still counts as given.
    if (size_t eq = arg.find('='); eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
    }
    bool is_known = false;
    for (std::string_view k : known) is_known |= arg == k;
    if (!is_known) {
      err << "quarvel_pack: unknown option " << arg << "\n";
      return std::nullopt;
    }
    if (!value) {
      if (i + 1 >= args.size()) {
        err << "quarvel_pack: " << arg << " needs a value\n";
        return std::nullopt;
      }
      // Stepping `i` keeps the value from being read again as a positional argument. The value is
      // taken as it stands, even when it begins with "--".
      value = args[++i];
    }
    parsed.options.emplace(arg, *value);
  }
  return parsed;
}

// For options that take a single value; Build reads --version through equal_range instead. An
// absent option gives nullopt, which is different from an option given with empty text.
std::optional<std::string> Option(const Parsed& parsed, const char* name) {
  auto it = parsed.options.find(name);
  if (it == parsed.options.end()) return std::nullopt;
  return it->second;
}

// Copies the mapped bytes, because the mapping ends with this function and callers go on to change
// or keep the vector.
std::optional<std::vector<uint8_t>> ReadFile(const std::string& path,
                                             std::ostream& err) {
  std::optional<velk::platform::MappedFile> file =
      velk::platform::MappedFile::Open(path);
  if (!file) {
    err << "quarvel_pack: cannot read " << path << "\n";
    return std::nullopt;
  }
  return std::vector<uint8_t>(file->bytes().begin(), file->bytes().end());
}

// Text files usually end in a line break that is no part of the key or of
// the MD5 text they hold; a key with it would open nothing.
void DropOneLineBreak(std::vector<uint8_t>* bytes) {
  // Drops at most one break: "k\r\n" and "k\n" both become "k", while "k\n\n" keeps one. A "\r"
  // with no "\n" after it stays.
  if (!bytes->empty() && bytes->back() == '\n') {
    bytes->pop_back();
    if (!bytes->empty() && bytes->back() == '\r') bytes->pop_back();
  }
}

// nullopt means the key file could not be read and the job has to stop. An empty string means no
// key was given, or that the file held none; the block functions then use the default key, and
// Build makes a random one.
std::optional<std::string> ReadKey(const Parsed& parsed, std::ostream& err) {
  std::optional<std::string> path = Option(parsed, "--key-file");
  if (!path) return std::string();
  std::optional<std::vector<uint8_t>> bytes = ReadFile(*path, err);
  if (!bytes) return std::nullopt;
  DropOneLineBreak(&*bytes);
  return std::string(bytes->begin(), bytes->end());
}

// Why an Md5 payload can never match a Res block, or empty when it can.
std::string Md5PayloadFault(std::span<const uint8_t> md5) {
  // Length is tested first, so a line of 32 digits, two spaces and "res.ini" is reported as 32 + 2
  // + 7 = 41 characters and not for its spaces.
  if (md5.size() != 32 && md5.size() != 64) {
    return std::string(kMd5TextRule) + "; this one has " +
           std::to_string(md5.size());
  }
  for (uint8_t c : md5) {
    if (c >= 'a' && c <= 'f') {
      return std::string(kMd5TextRule) + "; this one has lower-case letters";
    }
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
      return std::string(kMd5TextRule) + "; this one has other characters";
    }
  }
  return {};
}

bool WriteNewFile(const std::string& path, std::span<const uint8_t> bytes,
                  std::ostream& err) {
  if (!velk::platform::ReplaceFileContents(path, bytes)) {
    err << "quarvel_pack: cannot write " << path << "\n";
    return false;
  }
  return true;
}

int Usage(std::ostream& err, const char* what) {
  err << "quarvel_pack: " << what << " (see --help)\n";
  return kToolUsage;
}

// kNotFound tells WriteBlock to go on with a plain append, as nothing was changed; kFailed ends
// the job.
enum class Rewrite { kDone, kNotFound, kFailed };

// `file` (the bytes at `path`) with its Md5 block `md5` taken out and the
// BiD block `bid` appended, then the Md5 block again holding the Res MD5
// and the BiD MD5: written in one replacement, so the file is either as it
// was or whole. kNotFound when the Md5 block's bytes are not found as this
// tool writes them.
Rewrite RewriteMd5AfterBid(const std::string& path,
                           const std::vector<uint8_t>& file,
                           const std::vector<uint8_t>& md5,
                           const std::vector<uint8_t>& bid,
                           const std::string& key) {
  // The same name, payload and key give the same bytes, as the cipher starts afresh for each part,
  // so the old block can be rebuilt here and looked for as plain bytes.
  std::vector<uint8_t> old_block = EncodeNamedDataBlock("Md5", md5, key);
  auto at =
      std::search(file.begin(), file.end(), old_block.begin(), old_block.end());
  if (at == file.end()) return Rewrite::kNotFound;
  std::vector<uint8_t> bytes(file.begin(), at);
  bytes.insert(bytes.end(), at + static_cast<ptrdiff_t>(old_block.size()),
               file.end());
  std::vector<uint8_t> bid_block = EncodeNamedDataBlock("BiD", bid, key);
  bytes.insert(bytes.end(), bid_block.begin(), bid_block.end());
  // `md5` needs at least 32 bytes, which WriteBlock checks before the call. A 64-byte one carries
  // the MD5 of another BiD in its second half; that half is dropped and the new one put in its
  // place, giving 64 again.
  std::vector<uint8_t> covering(md5.begin(), md5.begin() + 32);
  std::string bid_md5 = Md5Text(bid);
  covering.insert(covering.end(), bid_md5.begin(), bid_md5.end());
  std::vector<uint8_t> new_block = EncodeNamedDataBlock("Md5", covering, key);
  bytes.insert(bytes.end(), new_block.begin(), new_block.end());
  // The replacement keeps the old file's permissions itself.
  return velk::platform::ReplaceFileContents(path, bytes) ? Rewrite::kDone
                                                          : Rewrite::kFailed;
}

// The checks on key, payload and MD5 text come before the target file is touched, so a refused job
// leaves it as it was. The target is then changed in one of two ways: a plain append, or, for a
// BiD block that an earlier Md5 block does not cover, a rewrite of the whole file.
int WriteBlock(std::span<const std::string> args, std::ostream& out,
               std::ostream& err) {
  static constexpr std::string_view kKnown[] = {"--key-file"};
  std::optional<Parsed> parsed = Parse(args, kKnown, err);
  if (!parsed) return kToolUsage;
  if (parsed->positional.size() != 3) {
    return Usage(err, "write-block needs FILE NAME PAYLOAD_FILE");
  }
  std::optional<std::string> key = ReadKey(*parsed, err);
  std::optional<std::vector<uint8_t>> payload =
      key ? ReadFile(parsed->positional[2], err) : std::nullopt;
  if (!payload) return kToolFailed;
  const std::string& name = parsed->positional[1];
  // Has to come before the length check, or a 32-character MD5 file ending in a line break would
  // count 33 and be refused. Res and BiD payloads are kept to the byte, because their MD5 covers a
  // final line break too.
  if (name == "Key" || name == "Md5") DropOneLineBreak(&*payload);
  if (name == "Md5") {
    if (std::string fault = Md5PayloadFault(*payload); !fault.empty()) {
      err << "quarvel_pack: " << parsed->positional[2] << ": " << fault
          << "; nothing written\n";
      return kToolFailed;
    }
  }
  // A Key file holding just a line break is empty by now and is refused here as well.
  if (payload->empty()) {
    err << "quarvel_pack: the payload is empty; nothing written\n";
    return kToolFailed;
  }
  // The Md5 block is what tells a damaged core library: one written as the
  // Res MD5 alone leaves the BiD block unchecked. The BiD MD5 is added when
  // the file holds that block; a BiD written after an Md5 block that does
  // not cover it has that block written again after it, covering it. What
  // the check reads stays as it was, so installers made before still load.
  std::string note;
  bool written = false;
  if (name == "Md5" || name == "BiD") {
    std::optional<std::vector<uint8_t>> file =
        ReadFile(parsed->positional[0], err);
    if (!file) return kToolFailed;
    // Looks under the same key: blocks of these names sealed under another key do not match and
    // play no part below.
    std::optional<std::vector<uint8_t>> bid =
        FindNamedDataBlock(*file, "BiD", *key);
    // Text that is already 64 characters long is taken as given, without comparing its second half
    // with the BiD block in the file.
    if (name == "Md5" && payload->size() == 32 && bid) {
      std::string bid_md5 = Md5Text(*bid);
      payload->insert(payload->end(), bid_md5.begin(), bid_md5.end());
      note = ", the BiD block's MD5 added after the Res MD5";
    } else if (name == "BiD" && !bid) {
      // Reached for the first BiD block under this key. A second one would not be read, since the
      // search takes the earliest, so it is appended without touching the Md5 block.
      std::optional<std::vector<uint8_t>> md5 =
          FindNamedDataBlock(*file, "Md5", *key);
      std::string bid_md5 = Md5Text(*payload);
      // Below 32 bytes there is no Res MD5 to carry over. The size test before std::equal also
      // keeps its range, bytes 32 to 63, inside the vector.
      if (md5 && md5->size() >= 32 &&
          !(md5->size() == 64 &&
            std::equal(bid_md5.begin(), bid_md5.end(), md5->begin() + 32))) {
        switch (RewriteMd5AfterBid(parsed->positional[0], *file, *md5, *payload,
                                   *key)) {
          case Rewrite::kDone:
            written = true;
            note = "; the Md5 block written again after it, with its MD5";
            break;
          case Rewrite::kFailed:
            err << "quarvel_pack: cannot write " << parsed->positional[0]
                << " (not writable or the disk is full); it is unchanged\n";
            return kToolFailed;
          case Rewrite::kNotFound:
            break;  // an Md5 block of another form: appended as before
        }
      }
    }
  }
  // `written` is true when the rewrite has already put the BiD block in place; appending as well
  // would store it twice.
  if (!written && !WriteNamedDataBlock(parsed->positional[0],
                                       parsed->positional[1], *payload, *key)) {
    err << "quarvel_pack: cannot append to " << parsed->positional[0]
        << " (missing, not writable or in use); it is unchanged\n";
    return kToolFailed;
  }
  out << "appended block " << parsed->positional[1] << " (" << payload->size()
      << " bytes" << note << ")\n";
  return kToolOk;
}

// OUT_FILE is written after the block was found, so a failed read leaves an existing file there
// alone. One message covers a wrong key, an absent block and an unreadable file, because
// ReadNamedDataBlock returns a plain false for all three.
int ReadBlock(std::span<const std::string> args, std::ostream& out,
              std::ostream& err) {
  static constexpr std::string_view kKnown[] = {"--key-file"};
  std::optional<Parsed> parsed = Parse(args, kKnown, err);
  if (!parsed) return kToolUsage;
  if (parsed->positional.size() != 3) {
    return Usage(err, "read-block needs FILE NAME OUT_FILE");
  }
  std::optional<std::string> key = ReadKey(*parsed, err);
  if (!key) return kToolFailed;
  std::vector<uint8_t> payload;
  if (!ReadNamedDataBlock(parsed->positional[0], parsed->positional[1],
                          &payload, *key)) {
    err << "quarvel_pack: no block " << parsed->positional[1]
        << " under this key in " << parsed->positional[0] << "\n";
    return kToolFailed;
  }
  if (!WriteNewFile(parsed->positional[2], payload, err)) return kToolFailed;
  out << "read block " << parsed->positional[1] << " (" << payload.size()
      << " bytes)\n";
  return kToolOk;
}

const char* CheckMeaning(int32_t result) {
  switch (result) {
    case kCheckPassed:
      return "all checks passed";
    case kCheckNoKey:
      return "no Key block, or an empty key";
    case kCheckMd5Missing:
      return "the Md5 block is missing or too short";
    case kCheckMd5Mismatch:
      return "the Md5 block does not match the Res or BiD block, or a block "
             "is cut (the MD5 text must be 32 or 64 upper-case hexadecimal "
             "characters, 0-9 and A-F)";
  }
  return "unknown result";
}

// Takes no key option, as the check is given just the path and finds the key in the file's own Key
// block. The result line goes to `out` for failures too, and the payloads are written out after a
// pass and not otherwise.
int Check(std::span<const std::string> args, std::ostream& out,
          std::ostream& err) {
  static constexpr std::string_view kKnown[] = {"--res-out", "--bid-out"};
  std::optional<Parsed> parsed = Parse(args, kKnown, err);
  if (!parsed) return kToolUsage;
  if (parsed->positional.size() != 1) return Usage(err, "check needs FILE");
  std::vector<uint8_t> res, bid;
  int32_t result = CheckNamedFileBlocks(parsed->positional[0], &res, &bid);
  out << "check result " << result << ": " << CheckMeaning(result) << "\n";
  if (result != kCheckPassed) return kToolFailed;
  out << "Res " << res.size() << " bytes, BiD " << bid.size() << " bytes\n";
  if (auto path = Option(*parsed, "--res-out");
      path && !WriteNewFile(*path, res, err)) {
    return kToolFailed;
  }
  if (auto path = Option(*parsed, "--bid-out");
      path && !WriteNewFile(*path, bid, err)) {
    return kToolFailed;
  }
  return kToolOk;
}

const char* AdjustMeaning(int32_t result) {
  switch (result) {
    case kAdjustDone:
      return "the installer is built";
    case kAdjustIconFailed:
      return "the icon could not be replaced";
    case kAdjustVersionFailed:
      return "the version resource could not be written";
    case kAdjustCopyFailed:
      return "the template could not be copied";
    case kAdjustMoveFailed:
      return "the finished file could not be moved to the output path";
    case kAdjustBlocksFailed:
      return "the data blocks could not be appended";
  }
  return "unknown result";
}

// Works in three stages: options are turned into an AdjustRequest, then key and payload files are
// read, then the library builds the output. Usage errors belong to the first stage, so they are
// reported before a file is read or a key made.
int Build(std::span<const std::string> args, std::ostream& out,
          std::ostream& err) {
  static constexpr std::string_view kKnown[] = {
      "--template", "--output", "--key-file", "--res",
      "--bid",      "--icon",   "--version"};
  std::optional<Parsed> parsed = Parse(args, kKnown, err);
  if (!parsed) return kToolUsage;
  if (!parsed->positional.empty()) {
    return Usage(err, "build takes options only");
  }
  std::optional<std::string> template_path = Option(*parsed, "--template");
  std::optional<std::string> output_path = Option(*parsed, "--output");
  if (!template_path)
    template_path = velk::platform::ExecutableDir() + "/setup";
  if (!output_path) return Usage(err, "build needs --output");
  AdjustRequest request;
  request.template_path = *template_path;
  request.output_path = *output_path;
  request.icon_path = Option(*parsed, "--icon").value_or("");
  // Equal keys in a multimap keep the order they were added in, so when a NAME is given twice the
  // later text wins.
  auto [begin, end] = parsed->options.equal_range("--version");
  for (auto it = begin; it != end; ++it) {
    size_t eq = it->second.find('=');
    std::string name = it->second.substr(0, eq);
    size_t index = kVersionValueNames.size();
    for (size_t i = 0; i < kVersionValueNames.size(); ++i) {
      if (kVersionValueNames[i] == name) index = i;
    }
    if (eq == std::string::npos || index == kVersionValueNames.size()) {
      err << "quarvel_pack: --version wants NAME=TEXT with a known NAME, not "
          << it->second << "\n";
      return kToolUsage;
    }
    // Text after the first "=" is kept whole: "Comments=a=b" stores "a=b".
    request.version[index] = it->second.substr(eq + 1);
  }
  std::optional<std::string> key = ReadKey(*parsed, err);
  if (!key) return kToolFailed;
  // Without a Key block no installer passes its own start-up check: a
  // build without a key file seals its blocks under a fresh random key.
  if (key->empty()) {
    uint8_t random[16];
    int error = 0;
    if (!velk::platform::RandomBytes(random, sizeof(random), &error)) {
      err << "quarvel_pack: no random key could be made; give --key-file\n";
      return kToolFailed;
    }
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Two digits a byte, high half first: 0x3F becomes "3F", and 16 bytes give a key of 32
    // characters.
    for (uint8_t b : random) {
      key->push_back(kDigits[b >> 4]);
      key->push_back(kDigits[b & 15]);
    }
  }
  request.key_text = *key;
  // Declared out here so that both outlive the build call; a payload whose option is not given
  // stays empty.
  std::vector<uint8_t> res, bid;
  for (auto [option, bytes] : {std::pair{"--res", &res}, {"--bid", &bid}}) {
    if (auto path = Option(*parsed, option)) {
      std::optional<std::vector<uint8_t>> read = ReadFile(*path, err);
      if (!read) return kToolFailed;
      *bytes = std::move(*read);
    }
  }
  request.res = res;
  request.bid = bid;
  std::string why;
  int32_t result = AdjustTheExternalExecutableProgram(request, &why);
  (result == kAdjustDone ? out : err)
      << "build result " << result << ": " << AdjustMeaning(result)
      << (why.empty() ? "" : ": " + why) << "\n";
  return result == kAdjustDone ? kToolOk : kToolFailed;
}

}  // namespace

int RunPackingTool(const std::vector<std::string>& args, std::ostream& out,
                   std::ostream& err) {
  // An exception from a command, such as std::bad_alloc on a huge file, becomes a message and
  // kToolFailed instead of ending the program.
  try {
    if (args.empty()) return Usage(err, "no command given");
    // Help is looked for in all arguments before a command runs, so "build --help" prints it and
    // builds nothing.
    for (const std::string& arg : args) {
      if (arg == "--help" || arg == "-h") {
        out << kHelp;
        return kToolOk;
      }
    }
    const std::string& command = args[0];
    std::span<const std::string> rest(args.begin() + 1, args.end());
    if (command == "help") {
      out << kHelp;
      return kToolOk;
    }
    if (command == "write-block") return WriteBlock(rest, out, err);
    if (command == "read-block") return ReadBlock(rest, out, err);
    if (command == "check") return Check(rest, out, err);
    if (command == "build") return Build(rest, out, err);
    return Usage(err, ("unknown command " + command).c_str());
  } catch (const std::exception& e) {
    err << "quarvel_pack: " << e.what() << "\n";
    return kToolFailed;
  }
}

}  // namespace quarvel
