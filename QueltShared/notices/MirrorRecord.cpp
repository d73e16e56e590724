/*
 * Decodes one JSON record into a MirrorRecord or returns the reason it was refused. parse checks
 * the raw bytes first and then passes the parsed tree to decode, which reads each field through
 * the small helpers above it. A helper that refuses a value throws, which ends the whole decode at
 * once, and parse turns the exception into the returned error, so a half-filled record never
 * reaches the caller.
 */
#include "QueltShared/notices/MirrorRecord.h"

#include "QueltShared/base/Json.h"
#include "platform/Text.h"

namespace quelt {
namespace {

using quelt::json::Json;

[[noreturn]] void refuse(std::string message) {
  throw quelt::json::DecodeFailure{
      quelt::json::decodingError(platform::coderReadCorrupt, std::move(message))};
}

// A text of at most `limit` bytes without NUL characters (which no notification service
// carries).
std::string bounded(const Json& value, const std::string& path, std::size_t limit) {
  std::string s = quelt::json::string(value, path);
  // The limit counts bytes, not characters, and a text of exactly that length passes.
  if (s.size() > limit) {
    refuse(path + " is " + std::to_string(s.size()) + " bytes; at most " + std::to_string(limit));
  }
  if (s.find('\0') != std::string::npos) refuse(path + " contains a NUL character");
  return s;
}

std::string name(const Json& obj, const char* key, const std::string& path) {
  const std::string at = quelt::json::member(path, key);
  std::string s = bounded(quelt::json::required(obj, key, path), at, MirrorRecord::maxNameBytes);
  if (s.empty()) refuse(at + " is empty");
  return s;
}

std::string text(const Json& obj, const char* key, const std::string& path, bool required,
                 std::size_t limit = MirrorRecord::maxTextBytes) {
  auto it = obj.find(key);
  // Only absence and null are excused; an optional value that is present still goes through the
  // same checks as a required one.
  if (!required && (it == obj.end() || it->is_null())) return {};
  return bounded(quelt::json::required(obj, key, path), quelt::json::member(path, key), limit);
}

bool flag(const Json& obj, const char* key, const std::string& path) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return false;
  return quelt::json::boolean(*it, quelt::json::member(path, key));
}

// The array under `key` (empty when absent or null), of at most `limit` elements.
const Json* list(const Json& obj, const char* key, std::size_t limit) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  const Json& a = quelt::json::array(*it, key);
  // Checked before the caller walks the elements, so an overlong list is refused without decoding
  // any of them.
  if (a.size() > limit) {
    refuse(std::string(key) + " has " + std::to_string(a.size()) + " entries; at most " +
           std::to_string(limit));
  }
  return &a;
}

MirrorRecord decode(const Json& root) {
  quelt::json::object(root, "");
  MirrorRecord r;
  r.source = name(root, "source", "");
  r.key = name(root, "key", "");
  // Read with text rather than name because these two may be empty, yet they keep the shorter name
  // limit.
  r.package = text(root, "package", "", false, MirrorRecord::maxNameBytes);
  r.app = text(root, "app", "", false, MirrorRecord::maxNameBytes);
  r.title = text(root, "title", "", true);
  r.text = text(root, "text", "", true);
  if (const Json* chat = list(root, "chat", MirrorRecord::maxChatLines)) {
    for (std::size_t i = 0; i < chat->size(); ++i) {
      const std::string at = "chat[" + std::to_string(i) + "]";
      const Json& line = quelt::json::object((*chat)[i], at);
      std::optional<std::string> sender;
      // A null sender stays absent, while an empty string is kept as a sender that is present but
      // empty.
      if (auto it = line.find("sender"); it != line.end() && !it->is_null()) {
        sender = bounded(*it, at + ".sender", MirrorRecord::maxTextBytes);
      }
      r.chat.emplace_back(std::move(sender), text(line, "text", at, true),
                          flag(line, "fromMe", at));
    }
  }
  if (const Json* actions = list(root, "actions", MirrorRecord::maxActions)) {
    for (std::size_t i = 0; i < actions->size(); ++i) {
      const std::string at = "actions[" + std::to_string(i) + "]";
      const Json& action = quelt::json::object((*actions)[i], at);
      r.actions.push_back(
          {name(action, "id", at), text(action, "title", at, true), flag(action, "input", at)});
    }
  }
  r.postedAt = quelt::json::int64(quelt::json::required(root, "postedAt", ""), "postedAt");
  r.serverNow = quelt::json::int64(quelt::json::required(root, "serverNow", ""), "serverNow");
  r.replay = flag(root, "replay", "");
  return r;
}

}  // namespace

platform::Expected<MirrorRecord> MirrorRecord::parse(std::string_view bytes) {
  try {
    if (bytes.size() > maxBytes) {
      refuse("the record is " + std::to_string(bytes.size()) + " bytes; at most " +
             std::to_string(maxBytes));
    }
    if (!text::isValidUtf8(bytes)) refuse("the record is not valid UTF-8");
    // Depth is measured on the bytes so that deep nesting is refused before the parser runs on it.
    if (json::nestedDeeperThan(bytes, maxDepth)) {
      refuse("the record nests deeper than " + std::to_string(maxDepth) + " levels");
    }
    auto root = quelt::json::parse(bytes);
    if (!root) return root.error();
    return decode(*root);
  } catch (const quelt::json::DecodeFailure& failure) {
    return failure.error;
  }
}

}  // namespace quelt
