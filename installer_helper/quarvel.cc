// The library's exports by their plain names: each copies its texts, calls
// the library's own code and turns the outcome into byte sets and a result.
// No exception leaves an export.
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "installer_helper/byte_set.h"
#include "installer_helper/executable_adjuster.h"
#include "installer_helper/host_paths.h"
#include "installer_helper/integrity_check.h"
#include "installer_helper/md5_text.h"
#include "installer_helper/named_data_block.h"
#include "installer_helper/quarvel_exports.h"
#include "platform/paths.h"
#include "platform/process_heap.h"

// C linkage keeps each name unmangled, so a host can look it up by the plain text; default
// visibility exposes it even when the rest of the library is built hidden.
#define QUARVEL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using quarvel::ByteSet;

// Recorded when the library loads, before any export runs.
[[maybe_unused]] const quarvel::HostPaths& kHostPathsAtLoad =
    quarvel::RecordedHostPaths();

// The text CallMd5 last handed out; valid until the next call or unload.
std::unique_ptr<char[]> call_md5_result;

// Building a std::string from a null pointer is undefined, so null becomes "" here. Code past this
// point cannot tell a missing text from an empty one.
std::string Text(const char* text) { return text == nullptr ? "" : text; }

// A null path becomes the empty path before its separators are normalized.
std::string PathText(const char* text) {
  return velk::platform::NormalizeSeparators(Text(text));
}

// Gives the caller an owned copy of a byte set's contents, which stays as it was even if the
// variable's block is later freed or replaced.
std::vector<uint8_t> Copy(const ByteSet* variable) {
  std::span<const uint8_t> bytes = quarvel::ByteSetBytes(variable);
  return {bytes.begin(), bytes.end()};
}

// Hands both outputs over, or neither when a block cannot be allocated.
bool HandOver(ByteSet* first, const std::vector<uint8_t>& first_bytes,
              ByteSet* second, const std::vector<uint8_t>& second_bytes) {
  // Both blocks are made before either output is touched. That order is what lets a failure leave
  // the caller's variables exactly as they were.
  ByteSet a = quarvel::NewByteSet(first_bytes);
  ByteSet b = quarvel::NewByteSet(second_bytes);
  // A null block is a failure only when there were bytes to put in it; for empty contents, null is
  // accepted as the empty set.
  if ((a == nullptr && !first_bytes.empty()) ||
      (b == nullptr && !second_bytes.empty())) {
    // One block may have been made while the other failed, so both are released before giving up.
    velk::platform::ProcessHeapFree(a);
    velk::platform::ProcessHeapFree(b);
    return false;
  }
  for (auto [variable, block] : {std::pair{first, a}, std::pair{second, b}}) {
    // A null output address means the caller does not want that set. Nobody would own its block,
    // so it is freed here.
    if (variable == nullptr) {
      velk::platform::ProcessHeapFree(block);
    } else {
      // The block the variable held is freed first, so a caller must pass in either null or a
      // block from the process heap, not an uninitialized pointer. If both outputs name the same
      // variable, the second pass frees the first block and the variable ends up with the second.
      velk::platform::ProcessHeapFree(*variable);
      *variable = block;
    }
  }
  return true;
}

}  // namespace

// Checks the host's own executable and passes the checker's result code through. An exception, or
// a block that cannot be allocated, is reported as kCheckNoKey, so that code does not always
// describe the file.
QUARVEL_EXPORT int32_t IntegrityCheckProcedure(int32_t ignored, ByteSet* res,
                                               ByteSet* bid) {
  try {
    std::vector<uint8_t> res_bytes, bid_bytes;
    int32_t result =
        quarvel::CheckHostExecutableBlocks(ignored, &res_bytes, &bid_bytes);
    // Returning before HandOver keeps the caller's earlier blocks in place when the check does not
    // pass.
    if (result != quarvel::kCheckPassed) return result;
    return HandOver(res, res_bytes, bid, bid_bytes) ? result
                                                    : quarvel::kCheckNoKey;
  } catch (...) {
    return quarvel::kCheckNoKey;
  }
}

// Same contract as IntegrityCheckProcedure, but for the file at the given path: outputs change
// only on kCheckPassed.
QUARVEL_EXPORT int32_t IntegrityCheckProcedureA(const char* path, ByteSet* res,
                                                ByteSet* bid) {
  try {
    std::vector<uint8_t> res_bytes, bid_bytes;
    int32_t result =
        quarvel::CheckNamedFileBlocks(PathText(path), &res_bytes, &bid_bytes);
    if (result != quarvel::kCheckPassed) return result;
    return HandOver(res, res_bytes, bid, bid_bytes) ? result
                                                    : quarvel::kCheckNoKey;
  } catch (...) {
    return quarvel::kCheckNoKey;
  }
}

// Unlike the other two checks, exceptions and failed allocations become kCheckTrxFailed here. A
// pass does not promise filled outputs, so a caller must look at them as well as at the result.
QUARVEL_EXPORT int32_t IntegrityCheckProcedure_trx(const char* path,
                                                   int32_t ignored,
                                                   ByteSet* first,
                                                   ByteSet* bid) {
  try {
    std::vector<uint8_t> first_bytes, bid_bytes;
    // Both stay empty when the file carries no key: the outputs stay as the
    // caller had them.
    int32_t result = quarvel::CheckNamedFileBlocksTrx(PathText(path), ignored,
                                                      &first_bytes, &bid_bytes);
    if (result != quarvel::kCheckPassed || first_bytes.empty()) return result;
    return HandOver(first, first_bytes, bid, bid_bytes)
               ? result
               : quarvel::kCheckTrxFailed;
  } catch (...) {
    return quarvel::kCheckTrxFailed;
  }
}

QUARVEL_EXPORT int32_t ReadTheNewPeriodOfAttributeData(const char* path,
                                                       const char* name,
                                                       ByteSet* out,
                                                       const char* key) {
  try {
    std::vector<uint8_t> payload;
    bool found = quarvel::ReadNamedDataBlock(PathText(path), Text(name),
                                             &payload, Text(key));
    // ReplaceByteSet stands on the left of && so that it runs whether or not the block was found.
    // With the operands swapped, a failed read would skip it and leave the caller's old contents
    // looking like a fresh result.
    return quarvel::ReplaceByteSet(out, payload) && found ? 1 : 0;
  } catch (...) {
    // The output is emptied on this path too, so that old contents do not outlast a read that
    // threw.
    quarvel::ReplaceByteSet(out, {});
    return 0;
  }
}

// The payload is only viewed, not taken over: the caller still owns its block afterwards. Both a
// refused write and an exception come back as 0.
QUARVEL_EXPORT int32_t WriteTheNewPeriodOfAttributeData(const char* path,
                                                        const char* name,
                                                        ByteSet* payload,
                                                        const char* key) {
  try {
    return quarvel::WriteNamedDataBlock(PathText(path), Text(name),
                                        quarvel::ByteSetBytes(payload),
                                        Text(key))
               ? 1
               : 0;
  } catch (...) {
    return 0;
  }
}

QUARVEL_EXPORT const char* CallMd5(ByteSet* data) {
  try {
    std::string text = quarvel::Md5Text(quarvel::ByteSetBytes(data));
    // The extra byte holds the terminator: 32 hex digits need 33 bytes. The text is completed in a
    // new buffer first, so an exception up to here leaves the previously returned text valid.
    auto slot = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(slot.get(), text.c_str(), text.size() + 1);
    // Moving into the slot frees the previous text, so a caller who needs it longer must copy it
    // before calling again.
    call_md5_result = std::move(slot);
    return call_md5_result.get();
  } catch (...) {
    return nullptr;
  }
}

QUARVEL_EXPORT int32_t AdjustTheExternalExecutableProgram(
    const char* template_path, const char* output_path, const char* key,
    ByteSet* res, quarvel::exports::Routine routine, ByteSet* bid,
    const char* icon_path, const char* comments, const char* company_name,
    const char* file_description, const char* file_version,
    const char* internal_name, const char* legal_copyright,
    const char* legal_trademarks, const char* original_filename,
    const char* private_build, const char* product_name,
    const char* product_version, const char* special_build,
    int32_t /*ignored*/) {
  try {
    quarvel::AdjustRequest request;
    request.template_path = PathText(template_path);
    request.output_path = PathText(output_path);
    request.key_text = Text(key);
    // The copies live in this frame for the whole call, so the request does not depend on the
    // caller's blocks, even if the routine replaces them.
    std::vector<uint8_t> res_bytes = Copy(res);
    std::vector<uint8_t> bid_bytes = Copy(bid);
    request.res = res_bytes;
    request.bid = bid_bytes;
    request.routine = routine;
    request.icon_path = PathText(icon_path);
    // The twelve texts are matched to the version fields by position alone. Two swapped entries
    // would still compile and would put a text under the wrong name, so keep this order in step
    // with the struct.
    request.version = {
        Text(comments),         Text(company_name),      Text(file_description),
        Text(file_version),     Text(internal_name),     Text(legal_copyright),
        Text(legal_trademarks), Text(original_filename), Text(private_build),
        Text(product_name),     Text(product_version),   Text(special_build)};
    return quarvel::AdjustTheExternalExecutableProgram(request);
  } catch (...) {
    // Any exception ends up as this one code, whichever step threw it.
    return quarvel::kAdjustCopyFailed;
  }
}
