// One mirrored notification as the phone link hands it to the companion: a JSON object
// read strictly, with bounds on every size, so a bad record is refused whole before
// anything is shown.
//
//   {"source": "pixel", "key": "0|com.chat|7", "package": "com.chat", "app": "Chat",
//    "title": "Anna", "text": "Hi", "chat": [{"sender": "Anna", "text": "Hi",
//    "fromMe": false}], "actions": [{"id": "reply", "title": "Reply", "input": true}],
//    "postedAt": 1765000000000, "serverNow": 1765000000400, "replay": false}
//
// Required: source and key (non-empty), title and text (possibly empty), postedAt and
// serverNow (milliseconds since 1970). The rest may be left out (or null): package and
// app are then empty, chat and actions empty, replay false. In a chat line only text is
// required; in an action id and title. Unknown keys are ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "QueltShared/notices/MirrorNotice.h"
#include "platform/Error.h"

namespace quelt {

struct MirrorRecord {
  std::string source;
  std::string key;
  std::string package;
  std::string app;
  std::string title;
  std::string text;
  std::vector<MirrorNotice::ChatLine> chat;
  std::vector<MirrorNotice::Action> actions;
  std::int64_t postedAt = 0;
  std::int64_t serverNow = 0;
  bool replay = false;

  // The largest record read, in bytes.
  static constexpr std::size_t maxBytes = 1 << 20;
  // The longest source, key, package, app name or action id, in bytes.
  static constexpr std::size_t maxNameBytes = 1024;
  // The longest title, text, sender, chat line or action title, in bytes.
  static constexpr std::size_t maxTextBytes = 64 * 1024;
  static constexpr std::size_t maxChatLines = 100;
  static constexpr std::size_t maxActions = 16;
  // How deep arrays and objects may nest; a record needs three levels.
  static constexpr std::size_t maxDepth = 8;

  // The record in the bytes, or why they are not one (a message naming the field).
  [[nodiscard]] static platform::Expected<MirrorRecord> parse(std::string_view bytes);
};

}  // namespace quelt
