// The room notices the sandbox backend queued for one player, as its
// "/sandbox/room_notices" route answers them: a JSON list of the messages'
// bytes in hexadecimal, oldest first.
#ifndef VELK_SANDBOX_PLATFORM_CLIENT_ROOM_NOTICES_H_
#define VELK_SANDBOX_PLATFORM_CLIENT_ROOM_NOTICES_H_

#include <string>
#include <vector>

namespace velk::sandbox {

// The bodies in order; false (and nothing appended) with `error` set when
// the text is no such list.
bool ParseRoomNoticeList(const std::string& text,
                         std::vector<std::string>* bodies, std::string* error);

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_PLATFORM_CLIENT_ROOM_NOTICES_H_
