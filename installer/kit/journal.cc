/*
 * Turns each call into one JSON text, keeps it in memory and, when a path is set, appends it to
 * that file. One lock covers both steps, so memory and file agree on the order.
 */
#include "installer/kit/journal.h"

#include <fstream>

#include "installer/kit/kit_settings.h"

namespace setup::kit {

Journal& Journal::Get() {
  // Not deleted, so calls made during process exit can still record.
  static Journal* journal = new Journal(Settings().journal);
  return *journal;
}

void Journal::Record(const std::string& call, nlohmann::json fields) {
  nlohmann::json line = nlohmann::json::object();
  line["call"] = call;
  if (fields.is_object()) {
    for (auto& [key, value] : fields.items()) line[key] = value;
  }
  std::string text =
      line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.push_back(text);
  if (path_.empty()) return;
  std::ofstream out(path_, std::ios::app | std::ios::binary);
  out << text << '\n';
}

std::vector<std::string> Journal::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

void Journal::Redirect(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  path_ = path;
  lines_.clear();
}

}  // namespace setup::kit
