// The host's standard input comes from the browser, and its status file from another
// process. The input is the bytes on standard input; whatever the host leaves unread is
// taken as the status file. A reply must be framed exactly and say what the file said.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <nlohmann/json.hpp>

#include "browser-bridge/Host.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t at = 0;
  auto body = quelt::bridge::readRequest([&](unsigned char* buffer, std::size_t want) {
    std::size_t n = std::min(want, size - at);
    std::memcpy(buffer, data + at, n);
    at += n;
    return n;
  });
  if (!body) return 0;
  if (body->size() > quelt::bridge::maxRequestLength || at != 4 + body->size()) std::abort();

  std::string_view statusFile(reinterpret_cast<const char*>(data) + at, size - at);
  auto status = quelt::bridge::parseStatus(statusFile);
  auto reply = quelt::bridge::answer(*body, [&] { return status; });
  if (!reply) return 0;
  if (!quelt::bridge::isStatusRequest(*body) || reply->size() < 4) std::abort();

  std::uint32_t length = 0;
  std::memcpy(&length, reply->data(), 4);
  if (length != reply->size() - 4) std::abort();
  auto json = nlohmann::json::parse(reply->begin() + 4, reply->end(), nullptr, false);
  if (!json.is_object() || json["v"] != 1 || json["running"] != status.has_value()) std::abort();
  if (status && (json["account_id"] != status->accountId || json["device_id"] != status->deviceId ||
                 json["can_notify"] != status->canNotify ||
                 json["phone_notifications"] != status->phoneNotifications))
    std::abort();
  if (!status && json.size() != 2) std::abort();
  return 0;
}
