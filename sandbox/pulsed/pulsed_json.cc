/*
 * Renders received packages as single JSON lines and reads a report record back from JSON.
 * PackageLine unpacks the head first to learn the sender's version, then the whole package into
 * the caller's scratch structure, and passes that to Body, which picks the fields by command.
 * ReportFromJson goes the opposite way and fills a QOSRep through the Copy helpers. In both
 * directions list counts are held to the capacity of the fixed arrays, so neither a sender's count
 * nor a long JSON list can run past them.
 */
#include "sandbox/pulsed/pulsed_json.h"

#include <cstring>

namespace velk::sandbox {
namespace {

std::string OneLine(const Json::Value& value) {
  Json::StreamWriterBuilder writer;
  // An empty indentation makes jsoncpp write without line breaks, so a record stays on one line of
  // the log.
  writer["indentation"] = "";
  return Json::writeString(writer, value);
}

// A text field, which a sender may fill without a NUL.
Json::Value Text(const char* field, size_t size) {
  return Json::Value(std::string(field, strnlen(field, size)));
}
// The argument must be a true array: on a pointer, sizeof would give the pointer's size and cut
// the text.
#define TEXT(field) Text(field, sizeof(field))

// The count comes from the sender, so the capacity bounds it too. A zero or negative count gives
// [] and not null.
template <typename T>
Json::Value Ints(const T* values, int count, int capacity) {
  Json::Value list(Json::arrayValue);
  for (int i = 0; i < count && i < capacity; ++i) list.append(values[i]);
  return list;
}

Json::Value Texts(const char (*values)[QOS_CS_ADINFO_STR_LEN], int count) {
  Json::Value list(Json::arrayValue);
  for (int i = 0; i < count && i < QOS_CS_ADINFO_MAX_STR; ++i) {
    list.append(TEXT(values[i]));
  }
  return list;
}

// AppendDescFlag decides which description is read. A flag matching none of the three leaves just
// the common fields.
Json::Value Item(const QOSCSQosRep& item) {
  Json::Value out;
  out["QosID"] = item.QosID;
  out["QosVal"] = item.QosVal;
  out["AppendDescFlag"] = item.AppendDescFlag;
  if (item.AppendDescFlag == QOS_APPEND_DESC_COMM) {
    const QOSAppendDescComm& c = item.AppendDesc.Comm;
    out["Comm"]["IntList"] = Ints(c.IntList, c.IntNum, QOS_CS_ADINFO_MAX_INT);
    out["Comm"]["StrList"] = Texts(c.StrList, c.StrNum);
  } else if (item.AppendDescFlag == QOS_APPEND_DESC_ORBIX) {
    const QOSAppendDescOrbix& o = item.AppendDesc.Orbix;
    // The reference stays good while Uin and Time are added beside it, because jsoncpp keeps
    // object members in a map.
    Json::Value& ad = out["Orbix"]["AdInfo"];
    out["Orbix"]["Uin"] = o.Uin;
    out["Orbix"]["Time"] = o.Time;
    ad["StatType"] = o.AdInfo.StatType;
    ad["StatID"] = o.AdInfo.StatID;
    ad["IP"] = TEXT(o.AdInfo.IP);
    ad["IntList"] =
        Ints(o.AdInfo.IntList, o.AdInfo.IntNum, QOS_CS_ADINFO_MAX_INT);
    ad["StrList"] = Texts(o.AdInfo.StrList, o.AdInfo.StrNum);
    ad["Resvlen"] = o.AdInfo.Resvlen;
    ad["Bloblen"] = o.AdInfo.Bloblen;
  } else if (item.AppendDescFlag == QOS_APPEND_DESC_NO) {
    out["No"]["Res"] = item.AppendDesc.No.Res;
  }
  return out;
}

// A command without a case here logs {} because the body starts as an object, not as null.
Json::Value Body(const QOSCSPkg& pkg) {
  Json::Value body(Json::objectValue);
  const QOSCSPkgBody& b = pkg.Body;
  switch (pkg.Head.Cmd) {
    case QOS_GET_REQ:
      body["BusinessID"] = b.QOSGetReq.BusinessID;
      body["QosResFlag"] = b.QOSGetReq.QosResFlag;
      body["SpdFlag"] = b.QOSGetReq.SpdFlag;
      break;
    case QOS_GET_RES: {
      const QOSGetRes& r = b.QOSGetRes;
      body["Score"] = r.Score;
      body["GroupID"] = r.GroupID;
      body["QosResFlag"] = r.QosResFlag;
      body["ConndIPPortList"] = Json::Value(Json::arrayValue);
      for (uint32_t i = 0; i < r.ConndIPPortNum && i < QOS_CS_MAX_CONNDIP;
           ++i) {
        Json::Value entry;
        entry["ConndIP"] = TEXT(r.ConndIPPortList[i].ConndIP);
        entry["ConndPort"] = r.ConndIPPortList[i].ConndPort;
        body["ConndIPPortList"].append(entry);
      }
      body["GameSvrList"]["Mask"] = TEXT(r.GameSvrList.Mask);
      break;
    }
    case QOS_REP: {
      const QOSRep& r = b.QOSRep;
      body["BusinessID"] = r.BusinessID;
      body["CltID"] = TEXT(r.CltID);
      body["ServerID"] = TEXT(r.ServerID);
      // The count is logged as sent while the list below stops at QOS_CS_MAX_REP, so the two can
      // differ.
      body["QosNum"] = r.QosNum;
      body["QosList"] = Json::Value(Json::arrayValue);
      for (int i = 0; i < r.QosNum && i < QOS_CS_MAX_REP; ++i) {
        body["QosList"].append(Item(r.QosList[i]));
      }
      body["Flag"] = r.Flag;
      break;
    }
    default:
      break;
  }
  return body;
}

std::string Hex(const char* bytes, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    // Without the cast a signed char of 0x80 or more would give a negative index. Byte 0xab gives
    // 10 and 11, so "ab".
    auto b = static_cast<unsigned char>(bytes[i]);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// Zeroing first clears the rest of the field after a short text. With a size of 4, "ab" becomes a,
// b, 0, 0 and "abcdef" becomes abcd with no NUL.
void CopyText(const Json::Value& value, char* field, size_t size) {
  std::string text = value.asString();
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), std::min(text.size(), size));
}

// Returns how many values were stored, which callers use as the count field. Values past the
// capacity are dropped, and a null list gives 0.
template <typename T>
int CopyInts(const Json::Value& list, T* out, int capacity) {
  int n = 0;
  for (const Json::Value& v : list) {
    if (n == capacity) break;
    out[n++] = static_cast<T>(v.asInt());
  }
  return n;
}

int CopyTexts(const Json::Value& list, char (*out)[QOS_CS_ADINFO_STR_LEN]) {
  int n = 0;
  for (const Json::Value& v : list) {
    if (n == QOS_CS_ADINFO_MAX_STR) break;
    CopyText(v, out[n++], QOS_CS_ADINFO_STR_LEN);
  }
  return n;
}

}  // namespace

std::string PackageLine(const QFormMeta* meta, const char* bytes, size_t size,
                        QOSCSPkg* scratch, bool* ok) {
  *ok = false;
  // Both the error line and the package line end with this, so the raw bytes are logged even when
  // they cannot be unpacked.
  std::string tail = ",\"bytes\":" + std::to_string(size) + ",\"raw\":\"" +
                     Hex(bytes, size) + "\"}";
  QOSCSPkgHead head{};
  std::string copy(bytes, size);
  QFormBuffer net{copy.data(), copy.size()};
  QFormBuffer host{reinterpret_cast<char*>(&head), sizeof(head)};
  const QFormMeta* head_meta =
      qform_find_meta(qos_cs_metalib(), "QOSCSPkgHead");
  int rc = qform_unpack(head_meta, &net, &host, 0);
  if (rc == 0) {
    // The caller reuses scratch for package after package, so old values must go before the next
    // unpacking.
    std::memset(scratch, 0, sizeof(QOSCSPkg));
    // The second pass reads the head again, so both buffers are set back to their start and full
    // size.
    net = QFormBuffer{copy.data(), copy.size()};
    host = QFormBuffer{reinterpret_cast<char*>(scratch), sizeof(QOSCSPkg)};
    rc = qform_unpack(meta, &net, &host, head.ProtoVer);
  }
  // After a failed head, scratch still holds the previous package, so callers must look at *ok
  // before using it.
  if (rc != 0) return "{\"error\":" + OneLine(qform_error_text()) + tail;
  *ok = true;
  Json::Value h;
  h["Magic"] = scratch->Head.Magic;
  h["HeadLen"] = scratch->Head.HeadLen;
  h["BodyLen"] = scratch->Head.BodyLen;
  h["Cmd"] = scratch->Head.Cmd;
  h["ProtoVer"] = scratch->Head.ProtoVer;
  h["Seq"] = scratch->Head.Seq;
  // The pieces are joined by hand because jsoncpp writes members in key order, which would put
  // body before head.
  return "{\"head\":" + OneLine(h) + ",\"body\":" + OneLine(Body(*scratch)) +
         tail;
}

bool ReportFromJson(const Json::Value& json, QOSRep* report,
                    std::string* error) {
  if (!json.isObject()) {
    *error = "the record is no JSON object";
    return false;
  }
  // Cleared only after the type check, so a refused record leaves the report untouched.
  std::memset(report, 0, sizeof(*report));
  report->BusinessID = json.get("BusinessID", 0).asInt();
  CopyText(json.get("CltID", ""), report->CltID, sizeof(report->CltID));
  CopyText(json.get("ServerID", ""), report->ServerID,
           sizeof(report->ServerID));
  report->Flag = json.get("Flag", 0).asInt();
  // A missing QosList reads as null here, and the loop below then runs zero times.
  const Json::Value& items = json["QosList"];
  int n = 0;
  for (const Json::Value& item : items) {
    if (n == QOS_CS_MAX_REP) break;
    QOSCSQosRep& out = report->QosList[n++];
    out.QosID = item.get("QosID", 0).asInt();
    out.QosVal = item.get("QosVal", 0).asInt();
    // The flag is taken as given and is not derived from the member present, so a record with
    // "Orbix" has to name its own flag.
    out.AppendDescFlag =
        item.get("AppendDescFlag", QOS_APPEND_DESC_COMM).asInt();
    if (item.isMember("Comm")) {
      QOSAppendDescComm& c = out.AppendDesc.Comm;
      c.IntNum =
          CopyInts(item["Comm"]["IntList"], c.IntList, QOS_CS_ADINFO_MAX_INT);
      c.StrNum = CopyTexts(item["Comm"]["StrList"], c.StrList);
    } else if (item.isMember("Orbix")) {
      QOSAppendDescOrbix& o = out.AppendDesc.Orbix;
      const Json::Value& ad = item["Orbix"]["AdInfo"];
      o.Uin = item["Orbix"].get("Uin", 0).asInt();
      o.Time = item["Orbix"].get("Time", 0).asInt();
      CopyText(ad.get("IP", ""), o.AdInfo.IP, sizeof(o.AdInfo.IP));
      o.AdInfo.IntNum =
          CopyInts(ad["IntList"], o.AdInfo.IntList, QOS_CS_ADINFO_MAX_INT);
      o.AdInfo.StrNum = CopyTexts(ad["StrList"], o.AdInfo.StrList);
    }
  }
  // An explicit count may differ from the items given: the probe must
  // refuse a count its list cannot hold.
  report->QosNum = json.get("QosNum", n).asInt();
  return true;
}

}  // namespace velk::sandbox
