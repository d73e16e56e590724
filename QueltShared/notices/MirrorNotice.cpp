/*
 * Turns the parts of a phone notification into the identifiers, categories and text of a desktop
 * notice. Identifiers are built by putting fixed prefixes before the phone's own values, and the
 * matching tests recognise those prefixes when a response comes back. The body is assembled from
 * chat lines or plain text, then the user's reply, then status lines. Texts are compared through
 * the text helpers, not byte by byte, so differently encoded equal texts match. The functions hold
 * no state, so equal input gives equal output.
 */
#include "QueltShared/notices/MirrorNotice.h"

#include <cstdint>
#include <cstdio>

#include "platform/Text.h"

namespace quelt::MirrorNotice {
namespace {

constexpr std::string_view actionPrefix = "phone-action:";
constexpr std::string_view mirrorPrefix = "mirror:";
constexpr std::string_view separator = " \u00b7 ";

// Two absent values are equal, but an absent value differs from a present empty one.
bool sameOptional(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return !a && !b;
  return text::equal(*a, *b);
}

// One chat line as the body shows it, or nullopt when it says nothing.
std::optional<std::string> format(const ChatLine& line, std::string_view trimmedTitle) {
  std::string said = text::trimmed(line.text);
  if (said.empty()) return std::nullopt;
  if (line.fromMe) return std::string(you) + ": " + said;
  if (!line.sender) return said;
  std::string sender = text::trimmed(*line.sender);
  // In a one-to-one chat the title already names the sender.
  if (sender.empty() || text::equal(sender, trimmedTitle)) return said;
  return sender + ": " + said;
}

// FNV-1a: each byte is mixed in before the multiplication, and the unsigned product wraps modulo
// 2^64. Changing the order or a constant would change the category names derived from it.
std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace

bool ChatLine::operator==(const ChatLine& other) const {
  return fromMe == other.fromMe && sameOptional(sender, other.sender) &&
         text::equal(text, other.text);
}

std::string identifier(std::string_view source, std::string_view key) {
  std::string out(mirrorPrefix);
  out.append(source).append(":").append(key);
  return out;
}

std::string thread(std::string_view source, std::string_view package) {
  return identifier(source, package);
}

bool isMirrored(std::string_view identifier) {
  return text::hasPrefix(identifier, mirrorPrefix);
}

std::string categoryIdentifier(const std::optional<std::string>& code) {
  return std::string(code ? codeCategory : category);
}

// Without actions the fixed categories are used. Otherwise the name depends on the code flag and
// on each action's id, title and input flag, in order, so changing or reordering them changes the
// hashed text. With code set and one input action "a" titled "B", that text is "code", a zero
// byte, "a", byte 1, "B", byte 1, "1".
std::string actionsCategory(bool code, const std::vector<Action>& actions) {
  if (actions.empty()) return std::string(code ? codeCategory : category);
  // Hashed over UTF-8 bytes; a text with invalid bytes is hashed as the U+FFFD it reads as,
  // so a category stays a function of the text the notice shows.
  std::string joined = code ? "code" : "";
  for (const Action& action : actions) {
    joined.push_back('\0');
    joined += text::repairedUtf8(action.id);
    joined.push_back('\x01');
    joined += text::repairedUtf8(action.title);
    joined.push_back('\x01');
    joined.push_back(action.input ? '1' : '0');
  }
  // Sixteen hex digits for 64 bits plus the terminator; leading zeros are not printed, so the name
  // can be shorter.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(fnv1a64(joined)));
  return "mirror:actions:" + std::string(hex);
}

std::string actionIdentifier(std::string_view id) {
  std::string out(actionPrefix);
  out.append(id);
  return out;
}

// Undoes actionIdentifier: "phone-action:7" gives "7", the bare prefix gives an empty id, and
// anything else gives nullopt.
std::optional<std::string> phoneAction(std::string_view identifier) {
  // Whole-character prefix: "phone-action:\u0301x" begins with a different character.
  if (identifier.substr(0, actionPrefix.size()) != actionPrefix ||
      !text::hasPrefix(identifier, actionPrefix)) {
    return std::nullopt;
  }
  return std::string(identifier.substr(actionPrefix.size()));
}

std::string title(std::string_view title, std::string_view app) {
  std::string out = text::trimmed(title);
  std::string name = text::trimmed(app);
  if (!name.empty()) out.append(separator).append(name);
  return out;
}

// Chat takes precedence: the plain text is used only when no chat line has anything to say. With
// both blank the list is empty.
std::vector<std::string> lines(std::string_view title, std::string_view text,
                               const std::vector<ChatLine>& chat) {
  std::string trimmedTitle = text::trimmed(title);
  std::vector<std::string> out;
  for (const ChatLine& line : chat) {
    if (auto formatted = format(line, trimmedTitle)) out.push_back(std::move(*formatted));
  }
  if (!out.empty()) return out;
  std::string plain = text::trimmed(text);
  if (!plain.empty()) out.push_back(std::move(plain));
  return out;
}

// Drops a reply the chat already shows as the user's own, so it does not appear twice: " OK " is
// left out once a line from the user reads "OK". The same words from someone else do not count.
std::optional<std::string> replyLine(const std::optional<std::string>& reply,
                                     const std::vector<ChatLine>& chat) {
  if (!reply) return std::nullopt;
  std::string said = text::trimmed(*reply);
  if (said.empty()) return std::nullopt;
  for (const ChatLine& line : chat) {
    if (line.fromMe && text::equal(text::trimmed(line.text), said)) return std::nullopt;
  }
  return std::string(you) + ": " + said;
}

std::string body(std::string_view title, std::string_view text, const std::vector<ChatLine>& chat,
                 const std::optional<std::string>& reply, bool replyFailed, bool codeCopied) {
  std::vector<std::string> all = lines(title, text, chat);
  if (auto line = replyLine(reply, chat)) {
    all.push_back(std::move(*line));
    // The failure line hangs on the reply line, so it is left out when the reply is absent, blank
    // or already in the chat.
    if (replyFailed) all.emplace_back(replyNotSent);
  }
  if (codeCopied) all.emplace_back(codeCopiedLine);
  std::string out;
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Breaks go only between lines, so one line has none and an empty list gives an empty body.
    if (i > 0) out.push_back('\n');
    out += all[i];
  }
  return out;
}

std::string muteLabel(std::string_view app) {
  return "Mute " + std::string(app);
}

std::string mutedToast(std::string_view app) {
  return std::string(app) + " muted";
}

std::string from(std::string_view name) {
  return "From " + std::string(name);
}

std::string pressNotDone(std::string_view actionTitle) {
  return "\u201c" + std::string(actionTitle) + "\u201d didn\u2019t work";
}

}  // namespace quelt::MirrorNotice
