#include "QueltShared/handoff/ShareView.h"

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "QueltShared/look/NativeSurfaces.h"
#include "QueltShared/look/Palette.h"
#include "platform/Fonts.h"

namespace quelt {

namespace ui = platform::ui;

namespace {

constexpr const char* kAllId = "all";  // the same identifier as the target order's "all"
constexpr const char* kSetUpFirst = "Open quelt on this Mac and finish setting it up first.";
constexpr const char* kAddDevice = "Add a device in quelt first, then share to it.";
constexpr const char* kFooter = "End-to-end encrypted. Sent by the quelt app on this Mac.";

// One row of the target list.
struct Target {
  std::string id;
  std::string name;
  std::string symbol;
  std::optional<std::string> emoji;
};

// Platform names are compared exactly: "Android" is not "android".
std::string symbolFor(const std::string& platform) {
  if (platform == "android") return "iphone";
  if (platform == "macos") return "laptopcomputer";
  return "macwindow";
}

// A text in the system font of `size` and `weight`; no colour means the inherited one,
// no line limit as many lines as the text needs.
ui::Text text(std::string content, double size, ui::FontWeight weight = ui::FontWeight::regular,
              std::optional<platform::Color> color = std::nullopt,
              std::optional<int> lineLimit = std::nullopt) {
  ui::Text t;
  t.text = std::move(content);
  t.font = ui::Font{size, weight};
  t.color = std::move(color);
  t.lineLimit = lineLimit;
  return t;
}

ui::Image symbolImage(std::string name, double size, const platform::Color& color) {
  ui::Image image;
  image.systemName = std::move(name);
  image.font = ui::Font{size, ui::FontWeight::regular};
  image.color = color;
  return image;
}

ui::View iconBox(ui::View content, const ui::Environment& environment) {
  ui::Frame square;
  square.width = 30;
  square.height = 30;
  return content.frame(square).background(NativeContentSurface{8, false}.body(environment));
}

ui::View message(std::string content) {
  // No line limit: the sheet's height follows the text, which wraps.
  return text(std::move(content), 12.5, ui::FontWeight::regular, Palette::sub());
}

}  // namespace

ShareView::ShareView(ShareSummary summary, std::optional<DeviceSnapshot> snapshot,
                     std::optional<std::string> problem,
                     std::function<void(std::optional<std::string>)> send,
                     std::function<void()> cancel)
    : summary(std::move(summary)),
      snapshot(std::move(snapshot)),
      problem(std::move(problem)),
      send_(std::move(send)),
      cancel_(std::move(cancel)) {}

ui::View ShareView::body(const ui::Environment& environment) const {
  using ui::View;

  // The closures below outlive this build and may outlive the view itself; they hold the
  // shared state and copies of the callbacks, never `this`. A host may rebuild the tree,
  // and so destroy the running closure, from inside `invalidate`: everything a closure
  // needs after that call is copied onto the stack first.
  const std::shared_ptr<State> state = state_;
  const std::function<void()> invalidate = this->invalidate;

  ui::Button cancelButton;
  cancelButton.label = std::make_shared<const View>([] {
    ui::Text label;
    label.text = "Cancel";  // the button style gives it its font and colour
    return label;
  }());
  cancelButton.action = [cancel = cancel_] {
    if (cancel) cancel();
  };
  cancelButton.shortcut = ui::KeyboardShortcut::cancelAction;
  cancelButton.style = std::make_shared<const NativeButtonStyle>(true, false, false);
  View header = ui::HStack{ui::VerticalAlignment::center,
                           std::nullopt,
                           {text("Send with quelt", 15, ui::FontWeight::medium), ui::Spacer{},
                            View(std::move(cancelButton))}};

  std::vector<View> lines = {text(summary.title, 13, ui::FontWeight::regular, std::nullopt, 2)};
  if (!summary.detail.empty()) {
    lines.push_back(text(summary.detail, 11, ui::FontWeight::regular, Palette::dim(), 1));
  }
  View card =
      View(ui::HStack{
               ui::VerticalAlignment::center,
               10,
               {iconBox(symbolImage(summary.symbol, 13, Palette::sub()), environment),
                ui::VStack{ui::HorizontalAlignment::leading, 2, std::move(lines)}, ui::Spacer{0}}})
          .padding(12)
          .background(NativeContentSurface{12, false}.body(environment));

  std::vector<View> children = {header, card};
  if (problem) {
    children.push_back(message(*problem));
  } else if (!snapshot || !snapshot->active) {
    children.push_back(message(kSetUpFirst));
  } else if (snapshot->devices.empty()) {
    children.push_back(message(kAddDevice));
  } else {
    ui::Text label = text("SEND TO", 10, ui::FontWeight::medium, Palette::dim());
    label.tracking = 1.4;
    children.push_back(label);

    std::vector<Target> targets;
    if (snapshot->devices.size() >= 2) {
      targets.push_back({kAllId, "All devices", "square.on.square", "🌐"});
    }
    for (const DeviceSnapshot::Device& device : snapshot->devices) {
      targets.push_back({device.id, device.name, symbolFor(device.platform), device.emoji});
    }

    std::vector<View> rows;
    for (const Target& target : targets) {
      const bool isDefault = snapshot->defaultDevice && *snapshot->defaultDevice == target.id;

      View icon = target.emoji ? View(text(*target.emoji, 15)).accessibilityHidden()
                               : View(symbolImage(target.symbol, 13, Palette::sub()));
      std::vector<View> parts = {iconBox(icon, environment),
                                 text(target.name, 13, ui::FontWeight::regular, std::nullopt, 1),
                                 ui::Spacer{}};
      if (isDefault) {
        parts.push_back(text("Default", 11, ui::FontWeight::regular, Palette::dim()));
      }
      const bool hovered = state->hover == target.id;
      View label = View(ui::HStack{ui::VerticalAlignment::center, 10, std::move(parts)})
                       .padding(ui::EdgeInsets{6, 8, 6, 8})
                       .background(ui::ShapeView{ui::Shape::rounded(10),
                                                 hovered ? platform::Color::label().opacity(0.045)
                                                         : platform::Color::clear(),
                                                 std::nullopt})
                       .contentShape(ui::Shape::rectangle());

      ui::Button row;
      row.label = std::make_shared<const View>(std::move(label));
      std::optional<std::string> recipient;
      if (target.id != kAllId) recipient = target.id;
      row.action = [state, invalidate, send = send_, recipient] {
        if (state->sending) return;
        state->sending = true;
        const auto notify = invalidate;
        const auto deliver = send;
        const auto chosen = recipient;
        if (notify) notify();
        if (deliver) deliver(chosen);
      };
      row.enabled = !state->sending;
      row.accessibilityLabel = "Send to " + target.name + (isDefault ? ", default" : "");
      rows.push_back(View(std::move(row)).onHover([state, invalidate, id = target.id](bool inside) {
        if (inside) {
          if (state->hover == id) return;
          state->hover = id;
        } else {
          // Entering the next row may come before leaving this one: keep the newer value.
          if (state->hover != id) return;
          state->hover.reset();
        }
        const auto notify = invalidate;
        if (notify) notify();
      }));
      if (target.id == kAllId) {
        rows.push_back(View(ui::Divider{}).padding(ui::EdgeInsets{3, 0, 3, 0}));
      }
    }
    children.push_back(ui::VStack{ui::HorizontalAlignment::center, 2, std::move(rows)});
  }

  children.push_back(ui::HStack{ui::VerticalAlignment::center,
                                std::nullopt,
                                {symbolImage("lock", 11, Palette::dim()),
                                 text(kFooter, 11, ui::FontWeight::regular, Palette::dim())}});

  ui::Frame fixedWidth;
  fixedWidth.width = width;
  return View(ui::VStack{ui::HorizontalAlignment::leading, 14, std::move(children)})
      .padding(18)
      .frame(fixedWidth)
      .fixedSize(false, true)
      .background(NativeBackdrop{0}.body(environment))
      .modified(ui::FocusEffectDisabled{});
}

namespace ShareFonts {

namespace {

namespace fs = std::filesystem;

// Sub-folders deeper than this are not listed.
constexpr int kMaxDepth = 32;

// The entries below `folder` in listing order, each folder's contents right after it.
// Folder links are not followed, so a link loop cannot trap the walk; a folder that cannot
// be listed is passed over and the walk goes on with the rest.
void collect(const fs::path& folder, int depth, std::vector<platform::Url>& fonts) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code typeError;
    const bool isDirectory = it->is_directory(typeError);
    platform::Url url = platform::Url::fileURL(it->path().string(), isDirectory);
    if (url.pathExtension() == "ttf") fonts.push_back(std::move(url));
    if (isDirectory && !it->is_symlink(typeError) && depth < kMaxDepth)
      collect(it->path(), depth + 1, fonts);
  }
}

}  // namespace

void registerFonts(const platform::Url& folder) {
  if (!folder.isFileURL()) return;
  std::vector<platform::Url> fonts;
  collect(folder.fileSystemPath(), 0, fonts);
  if (!fonts.empty()) platform::registerProcessFonts(fonts);
}

}  // namespace ShareFonts

}  // namespace quelt
