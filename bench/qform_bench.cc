// qform's walk over a full report of general items (eight items, thirty
// integers and ten texts each), packing and unpacking, beside a hand-written
// conversion of the same fields into the same network form.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "framework/lib_src/qform/qform.h"
#include "framework/lib_src/vitalz/qos_cs.h"

namespace {

// Every count is set to its maximum, so packing walks each list to its end.
std::unique_ptr<QOSRep> FullReport() {
  auto r = std::make_unique<QOSRep>();
  // The texts filled below get no terminator of their own; the zeros left here end them, and
  // PutText's strlen depends on that.
  std::memset(r.get(), 0, sizeof(QOSRep));
  r->BusinessID = 1001;
  std::strcpy(r->CltID, "client-0123456789");
  std::strcpy(r->ServerID, "server-0123456789");
  r->QosNum = QOS_CS_MAX_REP;
  for (int i = 0; i < QOS_CS_MAX_REP; ++i) {
    QOSCSQosRep& item = r->QosList[i];
    item.QosID = 3800 + i;
    item.QosVal = i;
    // Marks Comm as the member of AppendDesc in use; HandPack reads Comm without checking this
    // flag.
    item.AppendDescFlag = QOS_APPEND_DESC_COMM;
    QOSAppendDescComm& c = item.AppendDesc.Comm;
    c.IntNum = QOS_CS_ADINFO_MAX_INT;
    for (int k = 0; k < QOS_CS_ADINFO_MAX_INT; ++k) c.IntList[k] = k * 1000;
    c.StrNum = QOS_CS_ADINFO_MAX_STR;
    for (auto& text : c.StrList) std::memset(text, 'q', 48);
  }
  r->Flag = 1;
  return r;
}

// Looks the description up by name on each call. The pack and unpack loops call it while timed, so
// their figures include the lookup.
const QFormMeta* RepMeta() {
  return qform_find_meta(qos_cs_metalib(), "QOSRep");
}

// Swaps a little-endian host's value to big-endian, so 1001 goes out as 00 00 03 E9. The memcpy
// allows for an unaligned out, which is common after a text.
char* PutInt(char* out, int32_t value) {
  uint32_t v = __builtin_bswap32(static_cast<uint32_t>(value));
  std::memcpy(out, &v, 4);
  return out + 4;
}

// The length prefix counts the terminator: "client-0123456789" has 17 characters, so 18 is
// written, then 18 bytes, and out moves on by 22. Nothing checks the room left; the caller's
// buffer must hold it all.
char* PutText(char* out, const char* text) {
  size_t n = std::strlen(text) + 1;
  out = PutInt(out, static_cast<int32_t>(n));
  std::memcpy(out, text, n);
  return out + n;
}

// The same network form, written field by field.
size_t HandPack(const QOSRep& r, char* out) {
  char* p = PutInt(out, r.BusinessID);
  p = PutText(p, r.CltID);
  p = PutText(p, r.ServerID);
  p = PutInt(p, r.QosNum);
  for (int i = 0; i < r.QosNum; ++i) {
    const QOSCSQosRep& item = r.QosList[i];
    p = PutInt(p, item.QosID);
    p = PutInt(p, item.QosVal);
    p = PutInt(p, item.AppendDescFlag);
    const QOSAppendDescComm& c = item.AppendDesc.Comm;
    // Each count goes before its entries, and only that many entries are written, not the whole
    // array.
    p = PutInt(p, c.IntNum);
    for (int k = 0; k < c.IntNum; ++k) p = PutInt(p, c.IntList[k]);
    p = PutInt(p, c.StrNum);
    for (int k = 0; k < c.StrNum; ++k) p = PutText(p, c.StrList[k]);
  }
  p = PutInt(p, r.Flag);
  return static_cast<size_t>(p - out);
}

void BM_QformPackFullReport(benchmark::State& state) {
  auto report = FullReport();
  std::vector<char> net(qform_meta_max_net_size(RepMeta()));
  for (auto _ : state) {
    // Rebuilt on every pass because qform_pack changes iBuff to the length it used.
    QFormBuffer n{net.data(), net.size()};
    QFormBuffer h{reinterpret_cast<char*>(report.get()), sizeof(QOSRep)};
    if (qform_pack(RepMeta(), &n, &h, 0) != 0) state.SkipWithError("pack");
    benchmark::DoNotOptimize(net.data());
  }
  // Counts the bytes of the host struct, not of the packed form, as the other two rows do, so the
  // rates compare directly.
  state.SetBytesProcessed(state.iterations() * sizeof(QOSRep));
}
BENCHMARK(BM_QformPackFullReport);

void BM_QformUnpackFullReport(benchmark::State& state) {
  auto report = FullReport();
  std::vector<char> net(qform_meta_max_net_size(RepMeta()));
  QFormBuffer n{net.data(), net.size()};
  QFormBuffer h{reinterpret_cast<char*>(report.get()), sizeof(QOSRep)};
  qform_pack(RepMeta(), &n, &h, 0);
  // Unpacking is given just the packed bytes, not the buffer's full capacity.
  const size_t packed = n.iBuff;
  auto back = std::make_unique<QOSRep>();
  for (auto _ : state) {
    QFormBuffer in{net.data(), packed};
    QFormBuffer out{reinterpret_cast<char*>(back.get()), sizeof(QOSRep)};
    if (qform_unpack(RepMeta(), &in, &out, 0) != 0) {
      state.SkipWithError("unpack");
    }
    benchmark::DoNotOptimize(back.get());
  }
  state.SetBytesProcessed(state.iterations() * sizeof(QOSRep));
}
BENCHMARK(BM_QformUnpackFullReport);

void BM_HandWrittenPackFullReport(benchmark::State& state) {
  auto report = FullReport();
  std::vector<char> net(qform_meta_max_net_size(RepMeta()));
  for (auto _ : state) {
    benchmark::DoNotOptimize(HandPack(*report, net.data()));
  }
  state.SetBytesProcessed(state.iterations() * sizeof(QOSRep));
}
BENCHMARK(BM_HandWrittenPackFullReport);

}  // namespace

BENCHMARK_MAIN();
