/*
 * Builds and reads an immutable view tree. Wrapping a view leaves it untouched: the new node holds
 * a copy that shares the old one. Searches go through walk, which asks subviews for each next
 * level, so the order set there decides which match find returns and how texts are listed. A
 * button's body is built separately, from the pressed state and environment its caller passes.
 */
#include "platform/Ui.h"

namespace quelt::platform::ui {

AppearanceName Environment::appearance() const {
  bool high = colorSchemeContrast == ColorSchemeContrast::increased;
  if (colorScheme == ColorScheme::dark) {
    return high ? AppearanceName::highContrastDarkAqua : AppearanceName::darkAqua;
  }
  return high ? AppearanceName::highContrastAqua : AppearanceName::aqua;
}

View::View() : View(Empty{}) {}

View View::modified(Node modifier) const {
  View v;
  // Copying *this shares its Impl, so wrapping a deep tree copies none of its nodes.
  v.impl_ =
      std::make_shared<const Impl>(Impl{std::move(modifier), std::make_shared<const View>(*this)});
  return v;
}

View View::background(View content) const {
  return modified(Background{std::make_shared<const View>(std::move(content))});
}

View View::overlay(View content) const {
  return modified(Overlay{std::make_shared<const View>(std::move(content))});
}

std::vector<View> View::subviews() const {
  std::vector<View> out;
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, VStack> || std::is_same_v<T, HStack> ||
                      std::is_same_v<T, ZStack>) {
          out = n.children;
        } else if constexpr (std::is_same_v<T, Button>) {
          if (n.label) out.push_back(*n.label);
        } else if constexpr (std::is_same_v<T, Background>) {
          if (n.content) out.push_back(*n.content);
        }
      },
      impl_->node);
  // Background content is already in the list and overlay content follows, which gives drawing
  // order: text.background(b).overlay(o) is walked as Overlay, Background, b, text, o.
  if (impl_->child) out.push_back(*impl_->child);
  if (const auto* o = as<Overlay>(); o && o->content) out.push_back(*o->content);
  return out;
}

void View::walk(const std::function<bool(const View&)>& visit) const {
  // Iterative, so deep trees cannot exhaust the stack.
  std::vector<View> todo{*this};
  while (!todo.empty()) {
    View v = std::move(todo.back());
    todo.pop_back();
    if (!visit(v)) return;
    auto below = v.subviews();
    // Pushed in reverse because the last entry is popped first; the first subview's whole subtree
    // is visited before the second subview.
    for (auto it = below.rbegin(); it != below.rend(); ++it) todo.push_back(std::move(*it));
  }
}

std::optional<View> View::find(const std::function<bool(const View&)>& match) const {
  std::optional<View> found;
  walk([&](const View& v) {
    if (match(v)) {
      found = v;
      return false;
    }
    return true;
  });
  return found;
}

std::vector<std::string> View::texts() const {
  std::vector<std::string> out;
  walk([&](const View& v) {
    if (const auto* t = v.as<Text>()) out.push_back(t->text);
    return true;
  });
  return out;
}

View button(View label, std::function<void()> action) {
  Button b;
  b.label = std::make_shared<const View>(std::move(label));
  b.action = std::move(action);
  return View(std::move(b));
}

Environment buttonEnvironment(const Button& button, const Environment& around) {
  Environment e = around;
  // An enabled button inside disabled surroundings stays disabled; the other values carry over
  // from the copy.
  e.isEnabled = around.isEnabled && button.enabled;
  return e;
}

View buttonBody(const Button& button, bool pressed, const Environment& around) {
  View label = button.label ? *button.label : View();
  // Without a style, the pressed state and environment have no effect.
  if (!button.style) return label;
  return button.style->makeBody(ButtonConfiguration{label, pressed, button.destructiveRole},
                                buttonEnvironment(button, around));
}

}  // namespace quelt::platform::ui
