// The relay clock, identifiers, address texts and socket helpers.
#include "p2p/p2sp/relay_utils.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/random.h"
#include "platform/socket_io.h"
#include "sdk/common/velk_log.h"

namespace velk::service {

// Steady-clock milliseconds count from an arbitrary start, so a value means something only
// compared with another NowMs() value in the same run, not as a date.
uint64_t NowMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// The three kinds of answer steer a reader: 0 means wait for more bytes, -1 means the stream
// cannot be cut here, anything else is the size to cut. AA 00 00 01 00 gives 256 although only
// five bytes are there yet.
int32_t NatTlvGetMsgLength(const uint8_t* bytes, uint32_t available) {
  if (bytes == nullptr || available < 5) return 0;
  if (bytes[0] != 0xAA && bytes[0] != 0x99) return -1;
  // Each byte is widened to 32 unsigned bits before its shift; a plain byte would promote to int,
  // and 0x80 shifted by 24 does not fit there.
  const uint32_t length = (uint32_t{bytes[1]} << 24) |
                          (uint32_t{bytes[2]} << 16) |
                          (uint32_t{bytes[3]} << 8) | uint32_t{bytes[4]};
  // A length the signed answer cannot hold would read as an error code; one
  // shorter than the prefix would make a reader that cuts by it stand still.
  if (length < 5 || length > 0x7FFFFFFFu) return -1;
  return static_cast<int32_t>(length);
}

namespace {

constexpr uint32_t kLoopbackHostOrder = 0x7F000001;
constexpr int kBindAttempts = 200;
// Room for a burst of a few thousand full datagrams (the kernel counts each
// at about twice its length) while the worker is busy elsewhere; 256 KiB
// overflowed within a 2,000-package burst. The kernel caps it at its
// net.core.rmem_max.
constexpr int32_t kReceiveBufferBytes = 4 << 20;

// Writing the bytes high to low and copying them into the result gives network order on a CPU of
// either endianness: 0x7F000001 lies in memory as 7F 00 00 01.
uint32_t ToNetworkOrder(uint32_t host) {
  uint8_t bytes[4] = {
      static_cast<uint8_t>(host >> 24), static_cast<uint8_t>(host >> 16),
      static_cast<uint8_t>(host >> 8), static_cast<uint8_t>(host)};
  uint32_t network;
  std::memcpy(&network, bytes, sizeof(network));
  return network;
}

// Port 9001 is 0x2329, so memory holds 23 29; a little-endian CPU reads that back as the number
// 0x2923, which must not be printed or calculated with.
uint16_t PortToNetworkOrder(uint16_t host) {
  uint8_t bytes[2] = {static_cast<uint8_t>(host >> 8),
                      static_cast<uint8_t>(host)};
  uint16_t network;
  std::memcpy(&network, bytes, sizeof(network));
  return network;
}

uint16_t PortToHostOrder(uint16_t network) {
  uint8_t bytes[2];
  std::memcpy(bytes, &network, sizeof(bytes));
  return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

// The remainder is 0..64505, so the port falls in 1025..65530 and privileged ports never come up.
uint16_t DrawPort() {
  uint32_t value = 0;
  // Without random bits the draw still moves on: every busy port then costs
  // one of the bounded attempts.
  static std::atomic<uint32_t> fallback{0};
  // fetch_add returns the value before the addition, so successive fallback draws start with 0,
  // 7919 and 15838, giving ports 1025, 8944 and 16863.
  if (!platform::RandomBytes(&value, sizeof(value), nullptr)) {
    value = fallback.fetch_add(7919);
  }
  return static_cast<uint16_t>(value % 64506 + 1025);
}

}  // namespace

void CreateUuid(Guid* out) {
  if (out == nullptr) return;
  uint8_t bytes[16] = {};
  int error = 0;
  if (!platform::RandomBytes(bytes, sizeof(bytes), &error)) {
    // The caller gets no return value; an all-zero identifier is the only sign of failure, and it
    // overwrites whatever `out` held.
    VELK_LOGF_ERROR("CreateUuid, no random bits, err=%d", error);
    *out = Guid();
    return;
  }
  // Version 4 in the top bits of data3, the RFC 4122 variant in data4[0].
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  // The low six bits stay random and the top two become binary 10, so 0xFF turns into 0xBF.
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  // The fields are assembled high byte first, so UuidToText prints the bytes in the order they
  // were drawn, whatever the CPU's endianness.
  out->data1 = static_cast<uint32_t>(bytes[0]) << 24 |
               static_cast<uint32_t>(bytes[1]) << 16 |
               static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
  out->data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
  out->data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
  std::memcpy(out->data4, bytes + 8, sizeof(out->data4));
}

std::string UuidToText(const Guid& g) {
  // 32 hex digits, 4 hyphens and the terminating null make 37.
  char text[37];
  std::snprintf(
      text, sizeof(text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
      static_cast<unsigned>(g.data1), g.data2, g.data3, g.data4[0], g.data4[1],
      g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
  return text;
}

std::string IpToText(uint32_t network_order_ip) {
  uint8_t b[4];
  std::memcpy(b, &network_order_ip, sizeof(b));
  char text[16];
  std::snprintf(text, sizeof(text), "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

std::string HostIpToText(uint32_t host_order_ip) {
  return IpToText(ToNetworkOrder(host_order_ip));
}

std::string RelayNodeInfo::ToString() const {
  return "node_id=" + std::to_string(node_id) +
         ", node_flag=" + std::to_string(node_flag) +
         ", ping_port=" + std::to_string(ping_port) +
         ", ip=" + HostIpToText(ip) + ", port=" + std::to_string(port) +
         ", isp=" + std::to_string(isp);
}

std::string PingServerInfo::ToString() const {
  return "node_id=" + std::to_string(node_id) + ", ip=" + HostIpToText(ip) +
         ", port=" + std::to_string(static_cast<uint16_t>(port)) +
         ", isp=" + std::to_string(isp);
}

// Unlike the other two records, this one holds both address and port in network order, hence
// IpToText directly and a conversion for the port.
std::string RelayMeasureTarget::ToString() const {
  return "node_id=" + std::to_string(node_id) + ", ip:port=" + IpToText(ip) +
         ":" + std::to_string(PortToHostOrder(port));
}

bool BindRandomPort(platform::SocketHandle socket, uint16_t* port) {
  return BindRandomPortWith(socket, port, DrawPort);
}

// One socket serves all attempts, since a failed bind leaves it unbound. The drawn port stays in
// host order here and is converted both for the bind and for the caller.
bool BindRandomPortWith(platform::SocketHandle socket, uint16_t* port,
                        const std::function<uint16_t()>& draw) {
  const uint32_t loopback = ToNetworkOrder(kLoopbackHostOrder);
  for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
    const uint16_t host_port = draw();
    int error = 0;
    if (platform::BindSocketIpv4(socket, loopback,
                                 PortToNetworkOrder(host_port), &error)) {
      // Written only on success, so after a false return the caller's variable keeps its old
      // value.
      if (port != nullptr) *port = PortToNetworkOrder(host_port);
      return true;
    }
    // Only a busy port is worth another draw; a different error would most likely repeat for every
    // port, so it ends the loop at once.
    if (!platform::IsAddressInUse(error)) {
      VELK_LOGF_TRACE("BindRandomPort bind , err=%u",
                      static_cast<unsigned>(error));
      return false;
    }
  }
  return false;
}

void AdjustSocketBuff(platform::SocketHandle socket, int32_t send_size) {
  int previous = 0;
  platform::GetSocketBufferSize(socket, platform::SocketBuffer::kSend,
                                &previous, nullptr);
  platform::SetSocketBufferSize(socket, platform::SocketBuffer::kSend,
                                send_size, nullptr);
  VELK_LOGF_ERROR(
      "[UDP] AdjustSocketBuff, previous send_buf=%d, new send_buf=%d", previous,
      send_size);
  // Cleared so that the send size cannot pass for the receive size in the log if the query leaves
  // it unwritten.
  previous = 0;
  platform::GetSocketBufferSize(socket, platform::SocketBuffer::kReceive,
                                &previous, nullptr);
  platform::SetSocketBufferSize(socket, platform::SocketBuffer::kReceive,
                                kReceiveBufferBytes, nullptr);
  VELK_LOGF_ERROR(
      "[UDP] AdjustSocketBuff, previous recv_buf=%d, new recv_buf=%d", previous,
      kReceiveBufferBytes);
}

}  // namespace velk::service
