/*
 * Turns a template into a finished installer, working on a uniquely named copy in the output's
 * folder. The public function creates that file and hands it to Assemble, which copies the
 * template in, applies icon and version, appends the data blocks and renames the result into
 * place. The order matters: rewriting the image for an icon drops whatever follows it, so the
 * blocks come after the resource steps. Files meant to sit beside an ELF output are collected in a
 * shared list, from which the public function removes the working copies when a step fails.
 */
#include "installer_helper/executable_adjuster.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "installer_helper/icon_resource.h"
#include "installer_helper/md5_text.h"
#include "installer_helper/named_data_block.h"
#include "installer_helper/pe_image.h"
#include "installer_helper/version_resource.h"
#include "platform/exclusive_file.h"
#include "platform/mapped_file.h"
#include "platform/paths.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;

std::span<const uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// `to` must already exist and be empty, since the bytes are appended; the template's permissions
// are then carried over, and a failure to do that is ignored.
bool CopyInto(const std::string& from, const std::string& to) {
  std::optional<velk::platform::MappedFile> source =
      velk::platform::MappedFile::Open(from);
  if (!source) return false;
  std::optional<velk::platform::ExclusiveFile> target =
      velk::platform::ExclusiveFile::OpenExisting(to);
  if (!target || !target->Append(source->bytes())) return false;
  std::error_code ec;
  fs::permissions(to, fs::status(from, ec).permissions(), ec);
  return true;
}

// A file that cannot be read or has fewer than four bytes counts as no ELF, which sends it down
// the PE path.
bool IsElf(const std::string& path) {
  std::optional<velk::platform::MappedFile> file =
      velk::platform::MappedFile::Open(path);
  static constexpr uint8_t kElf[] = {0x7f, 'E', 'L', 'F'};
  return file && file->bytes().size() >= 4 &&
         std::equal(kElf, kElf + 4, file->bytes().begin());
}

// Why the PE steps cannot work on `path`, or empty when they can.
std::string PeFault(const std::string& path) {
  std::optional<velk::platform::MappedFile> file =
      velk::platform::MappedFile::Open(path);
  if (!file) return "cannot read " + path;
  std::string why;
  return PeImage::Parse(file->bytes(), &why) ? std::string() : why;
}

// An ELF program has no resource tree: the icon and the compiled version
// record go beside it, as "<output>.ico" and "<output>.version", written under
// a working name first and moved into place with the program.
struct Beside {
  std::string work, final_path;
};

bool WriteBeside(const std::string& work, std::span<const uint8_t> bytes,
                 const std::string& final_path, std::vector<Beside>* out) {
  // Only a written file enters the list, which serves both the final moves and the clean-up after
  // a failure.
  if (!velk::platform::ReplaceFileContents(work, bytes)) return false;
  out->push_back({work, final_path});
  return true;
}

// A block with an empty payload is not written, and is no failure.
bool AppendBlock(const std::string& path, std::string_view name,
                 std::span<const uint8_t> payload, std::string_view key) {
  return payload.empty() || WriteNamedDataBlock(path, name, payload, key);
}

int32_t Assemble(const AdjustRequest& request, const std::string& work,
                 std::vector<Beside>* beside, std::string* why) {
  if (!CopyInto(request.template_path, work)) {
    *why = "cannot read " + request.template_path + " or write beside " +
           request.output_path;
    return kAdjustCopyFailed;
  }
  std::error_code ec;
  bool elf = IsElf(work);
  // An empty path or a missing file skips the icon step; with `ec` passed, a failed lookup does
  // not throw.
  bool icon =
      !request.icon_path.empty() && fs::is_regular_file(request.icon_path, ec);
  if (icon && elf) {
    std::optional<velk::platform::MappedFile> ico =
        velk::platform::MappedFile::Open(request.icon_path);
    if (!ico || !WriteBeside(work + ".ico", ico->bytes(),
                             request.output_path + ".ico", beside)) {
      *why = "cannot copy " + request.icon_path + " beside the output";
      return kAdjustIconFailed;
    }
  } else if (icon && !ReplaceIcon(request.icon_path, work)) {
    // ReplaceIcon only reports failure, so the program is parsed again to tell a broken image from
    // a bad icon file.
    std::string pe = PeFault(work);
    *why = pe.empty() ? request.icon_path + " is no icon file" : pe;
    return kAdjustIconFailed;
  }
  if (request.routine != nullptr) request.routine();
  std::string script = BuildVersionScript(request.version);
  if (elf) {
    std::optional<std::vector<uint8_t>> record = CompileVersionScript(script);
    if (!record) {
      *why = "the version texts do not compile";
      return kAdjustVersionFailed;
    }
    if (!WriteBeside(work + ".version", *record,
                     request.output_path + ".version", beside)) {
      *why = "cannot write the version record beside the output";
      return kAdjustVersionFailed;
    }
  } else if (!WriteVersionResource(work, script)) {
    std::string pe = PeFault(work);
    *why = pe.empty() ? "the version texts do not compile" : pe;
    return kAdjustVersionFailed;
  }
  // The Md5 block covers the core library as well: a damaged one must fail
  // the start-up check, not be loaded.
  std::string md5 = Md5Text(request.res);
  // An empty `bid` adds no digest; otherwise the payload is two 32-digit digests, 64 characters,
  // with that of `res` first.
  if (!request.bid.empty()) md5 += Md5Text(request.bid);
  // The "Key" block is stored under an empty key, as its payload is what the other three blocks
  // are read with.
  if (!AppendBlock(work, "Key", AsBytes(request.key_text), "") ||
      !AppendBlock(work, "Res", request.res, request.key_text) ||
      !AppendBlock(work, "Md5", AsBytes(md5), request.key_text) ||
      !AppendBlock(work, "BiD", request.bid, request.key_text)) {
    *why = "cannot append to " + work;
    return kAdjustBlocksFailed;
  }
  // The companions move first, so the program appears at its output path only once they are in
  // place.
  for (const Beside& file : *beside) {
    fs::rename(file.work, file.final_path, ec);
    if (ec) {
      *why = ec.message() + ": " + file.final_path;
      return kAdjustMoveFailed;
    }
  }
  fs::rename(work, request.output_path, ec);
  if (ec) *why = ec.message() + ": " + request.output_path;
  return ec ? kAdjustMoveFailed : kAdjustDone;
}

}  // namespace

int32_t AdjustTheExternalExecutableProgram(const AdjustRequest& request) {
  std::string why;
  return AdjustTheExternalExecutableProgram(request, &why);
}

int32_t AdjustTheExternalExecutableProgram(const AdjustRequest& request,
                                           std::string* why) {
  why->clear();
  std::string folder = velk::platform::DirName(request.output_path);
  // Sharing the output's folder lets the last step be a plain rename. For "out/setup.exe" the name
  // starts with ".setup.exe." in "out".
  std::optional<std::string> work = velk::platform::CreateUniqueFile(
      folder.empty() ? "." : folder,
      "." + velk::platform::BaseName(request.output_path) + ".");
  if (!work) {
    *why = "cannot create a working file in " + (folder.empty() ? "." : folder);
    return kAdjustCopyFailed;
  }
  std::vector<Beside> beside;
  int32_t result = Assemble(request, *work, &beside, why);
  if (result != kAdjustDone) {
    // Removal errors are ignored, so the caller still gets the result of the step that failed.
    std::error_code ec;
    fs::remove(*work, ec);
    for (const Beside& file : beside) fs::remove(file.work, ec);
  }
  return result;
}

}  // namespace quarvel
