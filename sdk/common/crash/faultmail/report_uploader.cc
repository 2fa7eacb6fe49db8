/*
 * Posts a crash report with libcurl, one multipart form per request. UploadCrashReport first has
 * MetaFields turn entry 0, a JSON object, into name and value pairs for the metadata address, then
 * sends each later entry as a file tied to the report by its guid. Each Post uses its own curl
 * handle and blocks until an answer, an error or a timeout. The first failure ends the upload.
 */
#include "sdk/common/crash/faultmail/report_uploader.h"

#include <curl/curl.h>
#include <json/json.h>

#include <memory>

#include "platform/environment.h"
#include "sdk/common/curl_trust.h"

namespace velk::crash {
namespace {

constexpr long kTimeoutSeconds = 60;

// Returning the full byte count tells libcurl the chunk was consumed; any other count would abort
// the transfer. Without a callback libcurl would print the body to stdout.
size_t DiscardBody(char*, size_t size, size_t count, void*) {
  return size * count;
}

// Booleans become "1" or "0", and -5 becomes "-5". Values matching no earlier test are written as
// JSON on one line, because the empty indentation removes line breaks.
std::string FieldText(const Json::Value& value) {
  if (value.isString()) return value.asString();
  if (value.isBool()) return value.asBool() ? "1" : "0";
  if (value.isUInt64()) return std::to_string(value.asUInt64());
  if (value.isInt64()) return std::to_string(value.asInt64());
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, value);
}

// One multipart POST; `file` (when given) goes as the part "file".
bool Post(const std::string& url,
          const std::vector<std::pair<std::string, std::string>>& fields,
          const ReportEntry* file, std::string* error) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                           curl_easy_cleanup);
  if (!curl) {
    *error = "curl_easy_init failed";
    return false;
  }
  // Lives until the function returns, because curl_easy_perform reads the parts from it.
  std::unique_ptr<curl_mime, decltype(&curl_mime_free)> mime(
      curl_mime_init(curl.get()), curl_mime_free);
  for (const auto& [name, value] : fields) {
    curl_mimepart* part = curl_mime_addpart(mime.get());
    curl_mime_name(part, name.c_str());
    curl_mime_data(part, value.data(), value.size());
  }
  if (file != nullptr) {
    curl_mimepart* part = curl_mime_addpart(mime.get());
    curl_mime_name(part, "file");
    curl_mime_filename(part, file->name.c_str());
    curl_mime_type(part, "application/octet-stream");
    curl_mime_data(part, file->bytes.data(), file->bytes.size());
  }
  std::string ca_bundle = platform::EnvironmentOr("VELK_CA_BUNDLE", "");
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect therefore comes back as its own 3xx status and fails the check for 200.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 15L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, kTimeoutSeconds);
  curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, DiscardBody);
  SetPeerTrust(c, ca_bundle);
  CURLcode code = curl_easy_perform(c);
  if (code != CURLE_OK) {
    *error = url + ": " + curl_easy_strerror(code);
    return false;
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // curl_easy_perform also succeeds on HTTP error answers, so the status decides. Even 201 or 204
  // counts as a failure.
  if (status != 200) {
    *error = url + ": answered " + std::to_string(status);
    return false;
  }
  return true;
}

}  // namespace

bool MetaFields(const CrashReport& report,
                std::vector<std::pair<std::string, std::string>>* fields) {
  fields->clear();
  if (report.entries.empty()) return false;
  const std::string& text = report.entries[0].bytes;
  Json::Value root;
  std::string errors;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  // JsonCpp can throw instead of returning false, for instance on nesting that is too deep.
  try {
    if (!reader->parse(text.data(), text.data() + text.size(), &root,
                       &errors) ||
        !root.isObject()) {
      return false;
    }
    fields->emplace_back("guid", report.guid);
    for (const std::string& name : root.getMemberNames()) {
      // The report's own guid is already in the list, so a member of that name must not add a
      // second one.
      if (name == "guid") continue;
      fields->emplace_back(name, FieldText(root[name]));
    }
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

bool UploadCrashReport(const CrashReport& report, const std::string& meta_url,
                       const std::string& file_url, std::string* error) {
  std::vector<std::pair<std::string, std::string>> fields;
  if (!MetaFields(report, &fields)) {
    *error = "the report's description is no JSON object";
    return false;
  }
  if (!Post(meta_url, fields, nullptr, error)) return false;
  // Entry 0 has gone out as form fields. Posts made before a failure are not undone, and a new
  // call starts again with the metadata.
  for (size_t i = 1; i < report.entries.size(); ++i) {
    const ReportEntry& entry = report.entries[i];
    if (!Post(file_url, {{"guid", report.guid}, {"name", entry.name}}, &entry,
              error)) {
      return false;
    }
  }
  return true;
}

}  // namespace velk::crash
