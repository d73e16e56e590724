// `quelt eval` functions of keyboard shortcuts, setup copy and the panel header.
#include <algorithm>

#include "QueltShared/preferences/Shortcut.h"
#include "QueltShared/setup/PanelHeader.h"
#include "QueltShared/setup/SetupCopy.h"
#include "tools/quelt/Eval.h"
#include "tools/quelt/EvalCases.h"

namespace quelt::eval {
namespace {

Json shortcutJson(const Shortcut& s) {
  return Json{{"keyCode", s.keyCode}, {"modifiers", s.modifiers}, {"key", s.key}};
}

// No shortcut is written as null, the same form that optionalShortcutArg accepts, so a result can
// be passed back in as an argument.
Json optionalShortcut(const std::optional<Shortcut>& s) {
  return s ? shortcutJson(*s) : Json();
}

// A shortcut in its object form; read by the stored-form decoder so both agree.
Shortcut shortcutArg(const Json& args, std::size_t i) {
  const Json& a = arg(args, i);
  // Checked ahead of the decoder so that a wrong kind of value gets a plain message. Errors of the
  // decoder itself are passed on below with the argument's position in front.
  if (!a.is_object())
    throw Failure{"argument " + std::to_string(i + 1) + " is not a shortcut object"};
  auto s = Shortcut::decode(a.dump());
  if (!s) throw Failure{"argument " + std::to_string(i + 1) + ": " + s.error().message};
  return s.value();
}

std::optional<Shortcut> optionalShortcutArg(const Json& args, std::size_t i) {
  // Null alone stands for no shortcut. Anything else goes to shortcutArg, so a malformed object is
  // an error and is not quietly read as none.
  if (arg(args, i).is_null()) return std::nullopt;
  return shortcutArg(args, i);
}

ShortcutAction actionArg(const Json& args, std::size_t i) {
  return caseArg<ShortcutAction>(args, i, "shortcut action");
}

// The action of an operation whose action argument may be left out (clipboard then).
ShortcutAction optionalActionArg(const Json& args, std::size_t i) {
  // Only a position past the end of the list counts as left out. An explicit null is still an
  // argument and goes on to actionArg.
  if (!args.is_array() || args.size() <= i) return ShortcutAction::clipboard;
  return actionArg(args, i);
}

std::uint32_t uint32Arg(const Json& args, std::size_t i) {
  // Read as a signed 64-bit number so that the range can be tested before narrowing. Without the
  // test, -1 would turn into 4294967295 and 4294967296 into 0.
  std::int64_t v = argInt64(args, i);
  if (v < 0 || v > 0xffffffffLL) {
    throw Failure{"argument " + std::to_string(i + 1) + " does not fit in 32 bits"};
  }
  return static_cast<std::uint32_t>(v);
}

Shortcut::KeyEvent eventArg(const Json& args, std::size_t i) {
  const Json& a = arg(args, i);
  const std::string which = "argument " + std::to_string(i + 1);
  if (!a.is_object()) throw Failure{which + " is not a key event object"};
  Shortcut::KeyEvent event;
  try {
    // Wraps the member in a one-element list so that uint32Arg can read it as argument 0. Its own
    // message would then say "argument 1" whatever i is, so the failure is caught and replaced by
    // one that names the real argument and the key. A missing key is passed in as null.
    event.keyCode = uint32Arg(Json::array({a.value("keyCode", Json())}), 0);
  } catch (const Failure&) {
    throw Failure{which + ": \"keyCode\" is not a key code (0 … 4294967295)"};
  }
  static const std::pair<const char*, std::uint32_t> names[] = {
      {"command", Shortcut::KeyEvent::command},   {"option", Shortcut::KeyEvent::option},
      {"control", Shortcut::KeyEvent::control},   {"shift", Shortcut::KeyEvent::shift},
      {"capsLock", Shortcut::KeyEvent::capsLock}, {"function", Shortcut::KeyEvent::function},
  };
  // A missing "flags" means an empty list, but an explicit null is refused: value() falls back to
  // the default just when the key is absent.
  const Json flags = a.value("flags", Json::array());
  if (!flags.is_array()) throw Failure{which + ": \"flags\" is not a list"};
  for (const Json& f : flags) {
    if (!f.is_string()) throw Failure{which + ": a flag is not a text"};
    auto it = std::find_if(std::begin(names), std::end(names),
                           [&](const auto& n) { return f.get<std::string>() == n.first; });
    // An unknown name is an error and is not skipped; otherwise a misspelled modifier would give
    // an event without it and a misleading result.
    if (it == std::end(names)) throw Failure{which + ": unknown flag " + f.get<std::string>()};
    // Combined with a bitwise or, so order and repeats make no difference: ["shift", "shift"]
    // equals ["shift"].
    event.flags |= it->second;
  }
  // Missing and null both leave the field as KeyEvent initializes it. An empty text is assigned
  // like any other.
  if (a.contains("characters") && !a["characters"].is_null()) {
    if (!a["characters"].is_string()) throw Failure{which + ": \"characters\" is not a text"};
    event.charactersIgnoringModifiers = a["characters"].get<std::string>();
  }
  return event;
}

void addShortcut(Table& t) {
  t.add("Shortcut.default",
        [](const Json&, Context&) { return shortcutJson(Shortcut::defaultShortcut()); });
  t.add("Shortcut.init:keyCode", [](const Json& a, Context&) {
    // Builds the shortcut straight from key code, modifiers and key, without passing through the
    // decoder that shortcutArg uses. Both numbers must fit in 32 bits.
    return shortcutJson(Shortcut{uint32Arg(a, 0), uint32Arg(a, 1), argString(a, 2)});
  });
  t.add("Shortcut.init:event", [](const Json& a, Context&) {
    // fromEvent can decline an event, and the result is then null. That is not a failure; failures
    // here come from an argument that cannot be read as an event.
    return optionalShortcut(Shortcut::fromEvent(eventArg(a, 0)));
  });
  t.add("Shortcut.display",
        [](const Json& a, Context&) { return Json(shortcutArg(a, 0).display()); });
  t.add("Shortcut.hasSameBinding", [](const Json& a, Context&) {
    return Json(shortcutArg(a, 0).hasSameBinding(shortcutArg(a, 1)));
  });
  t.add("Shortcut.namedKeys", [](const Json&, Context&) {
    Json out = Json::array();
    // Pairs of [code, name] keep the code a number; as keys of a JSON object the codes would have
    // to become texts.
    for (const auto& [code, name] : Shortcut::namedKeys()) out.push_back({code, std::string(name)});
    return out;
  });
  // The stored form is returned as bytes, and "Shortcut.decode" below takes bytes as well, while
  // the other functions take the object form.
  t.add("Shortcut.encode",
        [](const Json& a, Context&) { return bytesJson(shortcutArg(a, 0).encode()); });
  t.add("Shortcut.decode", [](const Json& a, Context&) {
    auto s = Shortcut::decode(argBytes(a, 0));
    // The decoder's message is passed on alone, without the argument position that shortcutArg
    // puts in front.
    if (!s) throw Failure{s.error().message};
    return shortcutJson(s.value());
  });
  // Without an action these are the clipboard shortcut of the process's store, which
  // here is the request's in-memory store: eval never touches the user's own file.
  auto saved = [](const Json& a, Context& c) {
    return optionalShortcut(Shortcut::saved(optionalActionArg(a, 0), c.defaults));
  };
  auto save = [](const Json& a, Context& c) {
    // A null shortcut reaches Shortcut::save as nullopt. The action may still follow it, as in
    // [null, action], or be left out for the clipboard.
    Shortcut::save(optionalShortcutArg(a, 0), optionalActionArg(a, 1), c.defaults);
    return Json();
  };
  // Both names run the same lambda, because the optional action already covers the form with it
  // and the form without. The same holds for the two save names below.
  t.add("Shortcut.saved", saved);
  t.add("Shortcut.saved:for", saved);
  t.add("Shortcut.save", save);
  t.add("Shortcut.save:_", save);
  t.add("Shortcut.resetSaved", [](const Json&, Context& c) {
    Shortcut::resetSaved(c.defaults);
    return Json();
  });
  t.add("ShortcutAction.title",
        [](const Json& a, Context&) { return Json(std::string(actionArg(a, 0).title())); });
  t.add("ShortcutAction.allCases",
        [](const Json&, Context&) { return casesJson<ShortcutAction>(); });
  t.add("keycaps", [](const Json& a, Context&) { return Json(keycaps(argString(a, 0))); });
}

Json text(std::string_view s) {
  // Makes a string that the Json owns, so the result does not depend on the storage behind the
  // view.
  return Json(std::string(s));
}

void addSetupCopy(Table& t) {
  t.add("SetupCopy.inviteAskLead",
        [](const Json&, Context&) { return text(SetupCopy::inviteAskLead); });
  t.add("SetupCopy.inviteAskIntro",
        [](const Json&, Context&) { return text(SetupCopy::inviteAskIntro); });
  t.add("SetupCopy.inviteSent",
        [](const Json& a, Context&) { return Json(SetupCopy::inviteSent(argString(a, 0))); });
  t.add("SetupCopy.inviteKnown",
        [](const Json& a, Context&) { return Json(SetupCopy::inviteKnown(argString(a, 0))); });
  t.add("SetupCopy.testText", [](const Json&, Context&) { return text(SetupCopy::testText); });
  t.add("SetupCopy.testButton", [](const Json& a, Context&) {
    // The two Booleans are told apart by position alone, so their order must match the parameters
    // of testButton.
    return text(SetupCopy::testButton(argBool(a, 0), argBool(a, 1)));
  });
  t.add("SetupCopy.testSentNote", [](const Json& a, Context&) {
    return Json(SetupCopy::testSentNote(argOptionalString(a, 0)));
  });
  t.add("SetupCopy.requestInviteAction",
        [](const Json&, Context&) { return text(SetupCopy::requestInviteAction); });
  t.add("SetupCopy.recoveryURL",
        [](const Json&, Context&) { return Json(SetupCopy::recoveryURL().absoluteString()); });
  t.add("SetupCopy.deleteURL",
        [](const Json&, Context&) { return Json(SetupCopy::deleteURL().absoluteString()); });
  t.add("SetupCopy.errorMessage", [](const Json& a, Context&) {
    auto message = SetupCopy::errorMessage(argOptionalString(a, 0));
    // An absent message becomes null, so a caller can tell it from a message that is empty.
    return message ? text(*message) : Json();
  });
  t.add("SetupCopy.signInLost", [](const Json&, Context&) {
    // Copied into a vector and sorted so that the output does not depend on the order in which
    // signInLost is iterated. The shared collection itself stays unchanged.
    std::vector<std::string> codes(SetupCopy::signInLost.begin(), SetupCopy::signInLost.end());
    std::sort(codes.begin(), codes.end());
    return Json(codes);
  });
  t.add("SetupCopy.isSignInLost", [](const Json& a, Context&) {
    return Json(SetupCopy::isSignInLost(argOptionalString(a, 0)));
  });
  t.add("SetupCopy.isEmail",
        [](const Json& a, Context&) { return Json(SetupCopy::isEmail(argString(a, 0))); });
}

Json buttonsJson(const std::vector<PanelHeader::Button>& buttons) {
  Json out = Json::array();
  // Raw values are listed in the order received, so the result shows which buttons there are and
  // also how they are arranged.
  for (auto b : buttons) out.push_back(std::string(b.rawValue()));
  return out;
}

void addPanelHeader(Table& t) {
  t.add("PanelHeader.buttons", [](const Json& a, Context&) {
    return buttonsJson(PanelHeader::buttons(argBool(a, 0), argBool(a, 1), argBool(a, 2)));
  });
  t.add("PanelHeader.statusItemMenu",
        [](const Json& a, Context&) { return Json(PanelHeader::statusItemMenu(argBool(a, 0))); });
  t.add("PanelHeader.connectionAsTooltip", [](const Json& a, Context&) {
    return Json(PanelHeader::connectionAsTooltip(argBool(a, 0)));
  });
  // Registers the functions for the button cases themselves, through the same helper that serves
  // the transfer kinds and text sizes.
  addCases<PanelHeader::Button>(t, "PanelHeader.Button", "button");
}

void addSetup(Table& t) {
  addShortcut(t);
  addSetupCopy(t);
  addPanelHeader(t);
}

// The entry point for this group: addSetup is reached through this object and is called nowhere
// else here.
const Registration registration(addSetup);

}  // namespace
}  // namespace quelt::eval
