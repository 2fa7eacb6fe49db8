// The text of an event 23001 taken apart: the status code, the header fields
// and the body of the final response. The text is outside input (any server's
// reply), so every malformed shape falls back to a logged default.
#ifndef VELK_SDK_MODULES_VELK_SDK_HTTP_HTTP_RESPONSE_TEXT_H_
#define VELK_SDK_MODULES_VELK_SDK_HTTP_HTTP_RESPONSE_TEXT_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace velk {

struct HttpResponseText {
  int32_t response_code = 0;
  // Lower-case field name to the text after its first colon, untrimmed; the
  // last line of a name wins.
  std::map<std::string, std::string> header_fields;
  std::string body;  // every byte after the header block
};

// A header block is the status line and the field lines up to CR LF CR LF.
// After a block whose status is 1xx or 3xx another block may follow (the
// responses of a redirect, as libcurl collects them); the values come from
// the last block and the body from what follows it.
HttpResponseText ParseHttpResponseText(std::string_view text);

// The number at the start of `text` the way atoi reads it (leading white
// space, a sign, digits up to the first other character; 0 without digits),
// held at the int32 limits instead of overflowing.
int32_t ReadDecimalPrefix(std::string_view text);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_HTTP_HTTP_RESPONSE_TEXT_H_
