// The panel's look: one style sheet made from the palette for the appearance in use, the
// contrast and the text size, installed for the whole display and made again only when
// one of those changed. Main thread only.
#pragma once
#include <gtk/gtk.h>

#include <string>

#include "platform/Appearance.h"

namespace quelt::panel {

struct Look {
  platform::AppearanceName appearance = platform::AppearanceName::aqua;
  double textScale = 1.0;
  bool operator==(const Look&) const = default;
};

// The style sheet for a look. Pure.
[[nodiscard]] std::string styleSheet(const Look& look);

class Style {
 public:
  Style() = default;
  ~Style();
  Style(const Style&) = delete;
  Style& operator=(const Style&) = delete;

  // Installs the sheet for `look`; nothing happens when it is the look in place.
  void apply(const Look& look);
  [[nodiscard]] int builds() const { return builds_; }

 private:
  GtkCssProvider* provider_ = nullptr;
  Look current_;
  int builds_ = 0;
};

}  // namespace quelt::panel
