/*
 * Builds the quality record of a download and walks folder trees one entry at a time. The record's
 * fields are set, MeasureElapsed works out the time, and Fill then turns them into lists of
 * values, so measuring has to come first. The walker keeps a stack of open folders. A folder found
 * by one call to Next is opened by the following call, so it is reported before its contents.
 */
#include "sdk/modules/velk_sdk/space_work/space_work_records.h"

#include <system_error>

namespace velk {
namespace {

namespace fs = std::filesystem;

std::string Cut(const std::string& text) {
  return text.size() > kSpaceWorkQosTextMax
             ? text.substr(0, kSpaceWorkQosTextMax)
             : text;
}

}  // namespace

SpaceWorkDownloadQos::SpaceWorkDownloadQos(uint64_t counter_frequency)
    : frequency(counter_frequency) {
  Reset();
}

// start, stop, frequency, work_id, text3 and text4 are left as they were.
void SpaceWorkDownloadQos::Reset() {
  success = false;
  value2 = 0;
  result = 1;
  value4 = value5 = 0;
  elapsed_ms = file_size = bytes = 0;
  kind = 0;
  text1.clear();
  text2.clear();
  upload = false;
  value13 = 0;
}

void SpaceWorkDownloadQos::MeasureElapsed(uint64_t now) {
  stop = now;
  if (frequency == 0) return;
  // With start 1000, stop 6000 and frequency 10000 this gives 500 ms.
  double ms = static_cast<double>(stop - start) * 1000.0 /
              static_cast<double>(frequency);
  elapsed_ms = static_cast<uint32_t>(ms);
}

qos::QosRecord SpaceWorkDownloadQos::Fill() const {
  qos::QosRecord record;
  record.qos_id = kSpaceWorkDownloadQosId;
  // The values carry no names, so their order matters. work_id goes in as its low 32 bits, then
  // its high 32.
  record.int_values = {success ? 1 : 2,
                       value2,
                       result,
                       value4,
                       value5,
                       static_cast<int32_t>(elapsed_ms),
                       static_cast<int32_t>(work_id & 0xFFFFFFFFu),
                       static_cast<int32_t>(work_id >> 32),
                       static_cast<int32_t>(file_size),
                       static_cast<int32_t>(bytes),
                       kind,
                       upload ? 1 : 0,
                       value13};
  record.str_values = {Cut(text1), Cut(text2), Cut(text3), Cut(text4)};
  return record;
}

DirectoryWalker::DirectoryWalker(const std::string& root, bool report_dots)
    : root_(root), report_dots_(report_dots) {
  for (char& c : root_) {
    if (c == '\\') c = '/';
  }
  if (root_.size() > 1 && root_.back() == '/') root_.pop_back();
  pending_folder_ = root_;
}

bool DirectoryWalker::Next(std::string* path, bool* is_folder) {
  std::error_code ec;
  if (open_pending_) {
    open_pending_ = false;
    fs::directory_iterator it(fs::path(pending_folder_), ec);
    if (ec) {
      failed_ = true;
      return false;
    }
    stack_.push_back({pending_folder_, std::move(it)});
    // The system's listing starts with "." and "..".
    dots_left_ = report_dots_ ? 2 : 0;
  }
  if (stack_.empty()) return false;
  if (dots_left_ > 0) {
    const char* dot = dots_left_ == 2 ? "." : "..";
    --dots_left_;
    if (path != nullptr) *path = stack_.back().folder + "/" + dot;
    if (is_folder != nullptr) *is_folder = false;
    return true;
  }
  // Several levels can end at once, so finished ones are popped until one has entries left.
  while (!stack_.empty() && stack_.back().it == fs::directory_iterator()) {
    stack_.pop_back();
  }
  if (stack_.empty()) return false;
  Level& top = stack_.back();
  // Copied, because the increment below moves the iterator on.
  const fs::directory_entry entry = *top.it;
  const std::string full = top.folder + "/" + entry.path().filename().string();
  top.it.increment(ec);
  if (ec) {
    failed_ = true;
    top.it = fs::directory_iterator();
  }
  std::error_code type_ec;
  // Symlinks to folders are not entered, so a link back to a parent cannot make the walk endless.
  const bool folder = entry.is_directory(type_ec) && !entry.is_symlink(type_ec);
  if (folder) {
    pending_folder_ = full;
    open_pending_ = true;
  }
  if (path != nullptr) *path = full;
  if (is_folder != nullptr) *is_folder = folder;
  return true;
}

void DirectoryWalker::Reset() {
  stack_.clear();
  pending_folder_ = root_;
  open_pending_ = true;
  dots_left_ = 0;
  failed_ = false;
}

// Drops everything from "?sign=" on: a/b?sign=x&v=2 becomes a/b.
std::string CutSignature(const std::string& url) {
  size_t at = url.find("?sign=");
  return at == std::string::npos ? url : url.substr(0, at);
}

}  // namespace velk
