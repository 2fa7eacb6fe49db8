// The CRC that binds a plain call's validator to the length of its body.
#ifndef VELK_SHARE_AUTH_CONTENT_LENGTH_CRC_H_
#define VELK_SHARE_AUTH_CONTENT_LENGTH_CRC_H_

#include <cstdint>

namespace velk::share {

// CRC-32 (IEEE 802.3) of `length` written in decimal, without terminator.
uint32_t ContentLengthCrc(int32_t length);

}  // namespace velk::share

#endif  // VELK_SHARE_AUTH_CONTENT_LENGTH_CRC_H_
