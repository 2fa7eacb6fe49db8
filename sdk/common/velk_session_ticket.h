// The ticket text with which a game proves a session to a peer or a server.
#ifndef VELK_SDK_COMMON_VELK_SESSION_TICKET_H_
#define VELK_SDK_COMMON_VELK_SESSION_TICKET_H_

#include "sdk/common/velk_string.h"

namespace velk {

struct VelkSessionTicket {
  VelkString ticket;
};

// The flat binding builds and frees a ticket as the string it holds.
static_assert(sizeof(VelkSessionTicket) == sizeof(VelkString));

}  // namespace velk

#endif  // VELK_SDK_COMMON_VELK_SESSION_TICKET_H_
