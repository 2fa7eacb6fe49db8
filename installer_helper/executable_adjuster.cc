#include "installer_helper/executable_adjuster.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "installer_helper/icon_resource.h"
#include "installer_helper/md5_text.h"
#include "installer_helper/named_data_block.h"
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

// A block with an empty payload is not written, and is no failure.
bool AppendBlock(const std::string& path, std::string_view name,
                 std::span<const uint8_t> payload, std::string_view key) {
  return payload.empty() || WriteNamedDataBlock(path, name, payload, key);
}

int32_t Assemble(const AdjustRequest& request, const std::string& work) {
  if (!CopyInto(request.template_path, work)) return kAdjustCopyFailed;
  std::error_code ec;
  if (!request.icon_path.empty() &&
      fs::is_regular_file(request.icon_path, ec) &&
      !ReplaceIcon(request.icon_path, work)) {
    return kAdjustIconFailed;
  }
  if (request.routine != nullptr) request.routine();
  if (!WriteVersionResource(work, BuildVersionScript(request.version))) {
    return kAdjustVersionFailed;
  }
  std::string md5 = Md5Text(request.res);
  if (!AppendBlock(work, "Key", AsBytes(request.key_text), "") ||
      !AppendBlock(work, "Res", request.res, request.key_text) ||
      !AppendBlock(work, "Md5", AsBytes(md5), request.key_text) ||
      !AppendBlock(work, "BiD", request.bid, request.key_text)) {
    return kAdjustBlocksFailed;
  }
  fs::rename(work, request.output_path, ec);
  return ec ? kAdjustMoveFailed : kAdjustDone;
}

}  // namespace

int32_t AdjustTheExternalExecutableProgram(const AdjustRequest& request) {
  std::string folder = velk::platform::DirName(request.output_path);
  std::optional<std::string> work = velk::platform::CreateUniqueFile(
      folder.empty() ? "." : folder,
      "." + velk::platform::BaseName(request.output_path) + ".");
  if (!work) return kAdjustCopyFailed;
  int32_t result = Assemble(request, *work);
  if (result != kAdjustDone) {
    std::error_code ec;
    fs::remove(*work, ec);
  }
  return result;
}

}  // namespace quarvel
