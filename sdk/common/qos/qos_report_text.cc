/*
 * Turns a report body into the JSON text for the endpoint, into log lines or into an element of
 * the offline document, and masks secret values in free text. The three body readers take the
 * first entry of the list and clamp its counts before they index the arrays. RedactSecrets works
 * on plain text and knows nothing of the body.
 */
#include "sdk/common/qos/qos_report_text.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <sstream>

#include "sdk/common/velk_log.h"

namespace velk::qos {
namespace {

// Must be lower case, because names are lowered before the search. A word matches anywhere in a
// name, so "pass" covers "password" and "key" covers "session_key".
const char* const kSecretWords[] = {"ticket", "key",    "token",  "credential",
                                    "pass",   "secret", "openid", "open_id"};

bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' ||
         c == '.';
}

bool IsSecretName(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(), [](char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  });
  for (const char* word : kSecretWords) {
    if (name.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

std::string CompactJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

std::string BuildReportJson(const QOSRep& body) {
  const QosEntry& entry = body.QosList[0];
  const QosComm& comm = entry.Comm;
  Json::Value jcomm(Json::objectValue);
  // The counts are plain fields of the body, so they are clamped to the array sizes before they
  // bound a loop. The clamped numbers are also the ones written out, which keeps IntNum and StrNum
  // equal to the list lengths.
  int int_num = std::clamp(comm.IntNum, 0, kQosIntListSize);
  int str_num = std::clamp(comm.StrNum, 0, kQosStrListSize);
  if (int_num > 0) {
    Json::Value& list = jcomm["IntList"] = Json::Value(Json::arrayValue);
    for (int i = 0; i < int_num; ++i) list.append(comm.IntList[i]);
  }
  if (str_num > 0) {
    Json::Value& list = jcomm["StrList"] = Json::Value(Json::arrayValue);
    for (int i = 0; i < str_num; ++i) list.append(QosString(body, i));
  }
  jcomm["IntNum"] = int_num;
  jcomm["StrNum"] = str_num;
  Json::Value jentry(Json::objectValue);
  jentry["AppendDesc"]["Comm"] = jcomm;
  // This value, QosVal, BusinessID, QosNum, Flag and Cmd are constants of the text; changing those
  // fields in the body does not change the report.
  jentry["AppendDescFlag"] = 2;
  jentry["QosID"] = entry.QosID;
  jentry["QosVal"] = 0;
  Json::Value rep(Json::objectValue);
  rep["BusinessID"] = 1;
  rep["QosNum"] = 1;
  rep["Flag"] = 1;
  rep["QosList"].append(jentry);
  Json::Value root(Json::objectValue);
  root["Head"]["Cmd"] = 5;
  root["Body"]["QOSRep"] = rep;
  return CompactJson(root) + "\n";
}

void DumpReport(const QOSRep& body) {
  const QosComm& comm = body.QosList[0].Comm;
  VELK_LOG_TRACE("===qos begin===");
  VELK_LOGF_TRACE("qos id = %d", body.QosList[0].QosID);
  for (int i = 0; i < std::clamp(comm.IntNum, 0, kQosIntListSize); ++i) {
    VELK_LOGF_TRACE("Int%d = %d", i, comm.IntList[i]);
  }
  for (int i = 0; i < std::clamp(comm.StrNum, 0, kQosStrListSize); ++i) {
    VELK_LOGF_TRACE("Str%d = %s", i, QosString(body, i).c_str());
  }
  VELK_LOG_TRACE("===qos end===");
}

Json::Value BodyToOfflineElement(const QOSRep& body) {
  const QosComm& comm = body.QosList[0].Comm;
  Json::Value element(Json::objectValue);
  element["qos_id"] = body.QosList[0].QosID;
  Json::Value& iarr = element["iarr"] = Json::Value(Json::arrayValue);
  for (int i = 0; i < std::clamp(comm.IntNum, 0, kQosIntListSize); ++i) {
    iarr.append(comm.IntList[i]);
  }
  Json::Value& sarr = element["sarr"] = Json::Value(Json::arrayValue);
  for (int i = 0; i < std::clamp(comm.StrNum, 0, kQosStrListSize); ++i) {
    sarr.append(QosString(body, i));
  }
  return element;
}

// Copies the text byte by byte and, at each '=' or ':', looks back in the output for a name. If
// the name is secret, the value is skipped in the input and "***" written instead.
std::string RedactSecrets(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    out.push_back(c);
    ++i;
    if (c != '=' && c != ':') continue;
    // The name ends right before the separator, or before a closing quote.
    size_t end = out.size() - 1;
    // In {"Token":"t0k"} the quote before the colon is stepped over, so the name found is Token.
    if (c == ':' && end > 0 && out[end - 1] == '"') --end;
    size_t begin = end;
    while (begin > 0 && IsNameChar(out[begin - 1])) --begin;
    if (begin == end || !IsSecretName(out.substr(begin, end - begin))) {
      continue;
    }
    size_t value = i;
    while (value < text.size() && text[value] == ' ') ++value;
    size_t stop = value;
    if (value < text.size() && text[value] == '"') {
      stop = text.find('"', value + 1);
      // A quoted value without a closing quote is masked to the end of the text.
      stop = stop == std::string::npos ? text.size() : stop + 1;
      out.append(text, i, value - i);
      out.append("\"***\"");
    } else {
      while (stop < text.size() &&
             std::string_view("&;, \"'|#").find(text[stop]) ==
                 std::string_view::npos) {
        ++stop;
      }
      out.append(text, i, value - i);
      // An empty value gets no mask, so "password=" stays unchanged.
      if (stop > value) out.append("***");
    }
    // Continuing behind the value is what keeps it out of the output.
    i = stop;
  }
  return out;
}

}  // namespace velk::qos
