// The online-time service of the sandbox backend: the day's play time of a
// signed-in platform account, for a cookie that carries a platform ticket
// this backend issued to that account.
#include <cstdlib>
#include <string>

#include "sandbox/backend/backend_state.h"

namespace velk::sandbox {

namespace {

// The value of `name` in a "k=v; k2=v2;" cookie text; empty when absent.
std::string CookieValue(const std::string& cookie, const std::string& name) {
  size_t at = 0;
  while (at < cookie.size()) {
    while (at < cookie.size() && cookie[at] == ' ') ++at;
    size_t end = cookie.find(';', at);
    if (end == std::string::npos) end = cookie.size();
    std::string item = cookie.substr(at, end - at);
    size_t eq = item.find('=');
    if (eq != std::string::npos && item.substr(0, eq) == name) {
      return item.substr(eq + 1);
    }
    at = end + 1;
  }
  return "";
}

// Hex text to bytes; empty for anything that is not whole hex pairs.
std::string Unhex(const std::string& text) {
  if (text.size() % 2 != 0) return "";
  std::string out;
  for (size_t i = 0; i < text.size(); i += 2) {
    char pair[3] = {text[i], text[i + 1], 0};
    char* end = nullptr;
    long byte = std::strtol(pair, &end, 16);
    if (end != pair + 2) return "";
    out.push_back(static_cast<char>(byte));
  }
  return out;
}

}  // namespace

void AnswerOnlineTimeQuery(SandboxBackend::State& state,
                           const httplib::Request& req,
                           httplib::Response& res) {
  std::string cookie = req.get_header_value("Cookie");
  uint64_t xkq_id =
      std::strtoull(CookieValue(cookie, "xkq_id").c_str(), nullptr, 10);
  std::string ticket = Unhex(CookieValue(cookie, "xkq_ticket"));
  uint32_t seconds = 0;
  bool known = false;
  {
    std::lock_guard<std::mutex> hold(state.lock_);
    auto it = state.sessions_.find(ticket);
    known = !ticket.empty() && it != state.sessions_.end() &&
            it->second.gameid == 0 && it->second.userid == xkq_id;
    seconds = state.today_duration_;
  }
  if (!known || !req.has_param("GameID")) {
    res.status = 403;
    res.set_content("{\"error\":\"not signed in\"}", "application/json");
    return;
  }
  res.set_content("{\"TodayDuration\":" + std::to_string(seconds) + "}",
                  "application/json");
}

}  // namespace velk::sandbox
