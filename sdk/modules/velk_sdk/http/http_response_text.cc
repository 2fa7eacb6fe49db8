/*
 * Splits the raw text of an HTTP exchange into status code, header fields and body.
 * ParseHttpResponseText first walks over the blocks of interim and redirect responses, then reads
 * the status and the fields from the last block and takes the bytes after it as the body. The
 * helpers work on views into the caller's text, and copies are made only for what goes into the
 * result. No state is kept between calls.
 */
#include "sdk/modules/velk_sdk/http/http_response_text.h"

#include "sdk/modules/velk_share/service/service_log.h"

namespace velk {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kBlockEnd = "\r\n\r\n";

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

// Changes the letters A to Z only and does not depend on the locale.
char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The status of the block that starts `text`; 0 when its first line has no
// space. `log` is false while looking for the last block, so each fall-back
// is logged once, for the block whose values are used.
int32_t ParseHttpResponseCode(std::string_view text, bool log) {
  size_t line_end = text.find(kLineEnd);
  if (line_end == std::string_view::npos) {
    if (log)
      VELK_SERVICE_TRACE("[VelkHttpResponse][ParseHttpResponseCode]no cr");
    return 0;
  }
  std::string_view line = text.substr(0, line_end);
  size_t space = line.find(' ');
  if (space == std::string_view::npos) {
    if (log) {
      VELK_SERVICE_TRACE(
          "[VelkHttpResponse][ParseHttpResponseCode] fistline no space");
    }
    return 0;
  }
  // For "HTTP/1.1 200 OK" this leaves "200 OK" and then "200". Without a second space, find gives
  // npos and substr takes the whole rest.
  std::string_view rest = line.substr(space + 1);
  int32_t code = ReadDecimalPrefix(rest.substr(0, rest.find(' ')));
  if (log) {
    VELK_SERVICE_TRACE(
        "[VelkHttpResponse][ParseHttpResponseCode] response_code:%d", code);
  }
  return code;
}

bool FollowedByAnotherBlock(int32_t code, std::string_view after) {
  bool interim = (code >= 100 && code < 200) || (code >= 300 && code < 400);
  return interim && after.substr(0, 5) == "HTTP/";
}

void ParseHttpResponseHeaders(std::string_view block,
                              std::map<std::string, std::string>* fields) {
  size_t status_end = block.find(kLineEnd);
  // The caller has cut off the closing CR LF CR LF, so a response with a status line and no fields
  // ends up here with an empty map.
  if (status_end == std::string_view::npos) {
    VELK_SERVICE_TRACE("[VelkHttpResponse][ParseHttpResponseHeaders]no cr");
    return;
  }
  std::string_view rest = block.substr(status_end + kLineEnd.size());
  for (;;) {
    size_t end = rest.find(kLineEnd);
    // The last line has no CR LF of its own; end is then npos, substr takes all that is left, and
    // the loop stops below.
    std::string_view line = rest.substr(0, end);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string name(line.substr(0, colon));
      for (char& c : name) c = LowerAscii(c);
      std::string value(line.substr(colon + 1));
      // Values may carry cookies and tokens: only their length is logged.
      VELK_SERVICE_TRACE(
          "[VelkHttpResponse][ParseHttpResponseHeaders]header:%s,value "
          "size:%zu",
          name.c_str(), value.size());
      (*fields)[std::move(name)] = std::move(value);
    }
    if (end == std::string_view::npos) break;
    rest = rest.substr(end + kLineEnd.size());
  }
}

}  // namespace

int32_t ReadDecimalPrefix(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int64_t value = 0;
  // The negative side reaches one further: "-2147483648" is kept exactly, while "2147483648" is
  // held at 2147483647. Stopping at the limit also keeps the 64-bit value from overflowing on long
  // digit runs.
  const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value >= limit) {
      value = limit;
      break;
    }
  }
  return static_cast<int32_t>(negative ? -value : value);
}

HttpResponseText ParseHttpResponseText(std::string_view text) {
  VELK_SERVICE_TRACE("[VelkHttpResponse][ParseHttpResponseData] data size:%zu",
                     text.size());
  HttpResponseText parsed;
  size_t start = 0;
  size_t block_end = text.find(kBlockEnd);
  // Moves start to the next block only if the status allows one and the text goes on with "HTTP/".
  // A body that begins that way after a 200 therefore stays body.
  while (block_end != std::string_view::npos) {
    size_t next = block_end + kBlockEnd.size();
    int32_t code = ParseHttpResponseCode(text.substr(start), false);
    if (!FollowedByAnotherBlock(code, text.substr(next))) break;
    start = next;
    block_end = text.find(kBlockEnd, start);
  }
  std::string_view last = text.substr(start);
  parsed.response_code = ParseHttpResponseCode(last, true);
  // The last block never ends, so only the status is filled in; fields and body stay empty.
  if (block_end == std::string_view::npos) {
    VELK_SERVICE_ERROR("[VelkHttpResponse][ParseHttpResponseHeaders]no crcr");
    VELK_SERVICE_ERROR("[VelkHttpResponse][ParseHttpResponseBody]no crcr");
    return parsed;
  }
  ParseHttpResponseHeaders(text.substr(start, block_end - start),
                           &parsed.header_fields);
  parsed.body.assign(text.substr(block_end + kBlockEnd.size()));
  return parsed;
}

}  // namespace velk
