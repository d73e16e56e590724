// A phone sends whatever its apps put in a notification: compose titles, bodies and
// categories from any bytes. The first byte picks the flags; the rest is split at 0xFF into
// title, app, text, reply and then sender/text pairs of chat lines.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "QueltShared/notices/MirrorNotice.h"
#include "platform/Text.h"

namespace M = quelt::MirrorNotice;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  std::vector<std::string> parts(1);
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] == 0xFF) {
      parts.emplace_back();
    } else {
      parts.back().push_back(static_cast<char>(data[i]));
    }
  }
  parts.resize(std::max<std::size_t>(parts.size(), 4));
  const std::string& title = parts[0];
  const std::string& app = parts[1];
  const std::string& text = parts[2];
  std::optional<std::string> reply;
  if (flags & 1) reply = parts[3];
  std::vector<M::ChatLine> chat;
  std::vector<M::Action> actions;
  for (std::size_t i = 4; i + 1 < parts.size(); i += 2) {
    std::optional<std::string> sender;
    if (!(flags & 2)) sender = parts[i];
    chat.emplace_back(sender, parts[i + 1], (flags >> (i % 8)) & 1);
    actions.push_back({parts[i], parts[i + 1], ((flags >> 2) & 1) != 0});
  }

  // Every line is trimmed and says something; the body is made of them and so is trimmed.
  auto lines = M::lines(title, text, chat);
  for (const std::string& line : lines) {
    check(!line.empty() && quelt::text::trimmed(line) == line);
  }
  std::string body = M::body(title, text, chat, reply, flags & 8, flags & 16);
  check(quelt::text::trimmed(body) == body);
  check(body.size() >= lines.size());
  if (auto line = M::replyLine(reply, chat)) check(line->rfind("You: ", 0) == 0);

  std::string shown = M::title(title, app);
  check(quelt::text::trimmed(app).empty() || shown.find(" \u00b7 ") != std::string::npos);

  std::string category = M::actionsCategory(flags & 32, actions);
  check(category == M::actionsCategory(flags & 32, actions));
  if (!actions.empty()) check(category.rfind("mirror:actions:", 0) == 0);
  check(M::phoneAction(M::actionIdentifier(text)).value_or("\xFF") == text ||
        !quelt::text::hasPrefix(M::actionIdentifier(text), "phone-action:"));
  return 0;
}
