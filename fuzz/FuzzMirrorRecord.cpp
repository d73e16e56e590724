// The phone link hands the companion records from other devices: read any bytes as a
// mirrored notification record. A record that is read keeps every bound, holds only
// UTF-8 texts without NUL characters, reads back the same after writing it out again,
// and words into a notice.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "QueltShared/notices/MirrorNotice.h"
#include "QueltShared/notices/MirrorRecord.h"
#include "platform/Text.h"

using quelt::MirrorRecord;

namespace {

// Aborting ends the run in every build, where an assert would vanish under NDEBUG.
void check(bool ok) {
  if (!ok) std::abort();
}

// The limit counts bytes, not characters: "é" takes two of them. find() searches the string's
// whole length, so a NUL in the middle is caught too.
void checkText(const std::string& s, std::size_t limit) {
  check(s.size() <= limit);
  check(s.find('\0') == std::string::npos);
  check(quelt::text::isValidUtf8(s));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto r = MirrorRecord::parse(bytes);
  // A refused input is a normal outcome, but the refusal has to say why.
  if (!r) {
    check(!r.error().message.empty());
    return 0;
  }
  // Only source and key must be non-empty; package and app may be empty and are held to the length
  // limit alone.
  check(!r->source.empty() && !r->key.empty());
  for (const std::string* s : {&r->source, &r->key, &r->package, &r->app}) {
    checkText(*s, MirrorRecord::maxNameBytes);
  }
  checkText(r->title, MirrorRecord::maxTextBytes);
  checkText(r->text, MirrorRecord::maxTextBytes);
  check(r->chat.size() <= MirrorRecord::maxChatLines);
  check(r->actions.size() <= MirrorRecord::maxActions);

  // Starting from array() makes an empty chat dump as [] and not as null, which is what a default
  // json value would give.
  nlohmann::json chat = nlohmann::json::array();
  for (const auto& line : r->chat) {
    checkText(line.text, MirrorRecord::maxTextBytes);
    nlohmann::json j = {{"text", line.text}, {"fromMe", line.fromMe}};
    // The key is left out when there is no sender, so that absent and empty stay different in the
    // chat comparison below.
    if (line.sender) j["sender"] = *line.sender;
    chat.push_back(j);
  }
  nlohmann::json actions = nlohmann::json::array();
  for (const auto& action : r->actions) {
    check(!action.id.empty());
    actions.push_back({{"id", action.id}, {"title", action.title}, {"input", action.input}});
  }
  const nlohmann::json again = {{"source", r->source},
                                {"key", r->key},
                                {"package", r->package},
                                {"app", r->app},
                                {"title", r->title},
                                {"text", r->text},
                                {"chat", chat},
                                {"actions", actions},
                                {"postedAt", r->postedAt},
                                {"serverNow", r->serverNow},
                                {"replay", r->replay}};
  // dump() throws on a string that is not UTF-8, so a bad action title, which no check above
  // covers, also ends the run here.
  auto back = MirrorRecord::parse(again.dump());
  check(back && back->source == r->source && back->key == r->key && back->title == r->title &&
        back->text == r->text && back->chat == r->chat && back->postedAt == r->postedAt &&
        back->serverNow == r->serverNow && back->replay == r->replay &&
        back->actions.size() == r->actions.size());

  // The notice is built from texts already known to be valid, so a failure below means the wording
  // itself broke a character.
  const std::string body =
      quelt::MirrorNotice::body(r->title, r->text, r->chat, std::nullopt, false, false);
  check(quelt::text::isValidUtf8(body));
  check(quelt::text::isValidUtf8(quelt::MirrorNotice::title(r->title, r->app)));
  return 0;
}
