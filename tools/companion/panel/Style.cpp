/*
 * Turns a Look into CSS text and puts it into one GTK provider on the default display. The first
 * successful apply() creates and registers that provider; a later look is loaded into the same
 * one, so sheets never pile up on the display. The provider, the look last loaded and the build
 * count change together, and the destructor takes the provider off again.
 */
#include "tools/companion/panel/Style.h"

#include <cmath>
#include <cstdio>

#include "QueltShared/look/Palette.h"
#include "platform/Color.h"

namespace quelt::panel {

namespace {

// Channels are fractions scaled to 0..255 and rounded, not cut: 0.5 gives 127.5 and is written as
// 128. Alpha stays a fraction, as CSS expects.
std::string css(const platform::Rgba& c) {
  char out[64];
  std::snprintf(out, sizeof out, "rgba(%d,%d,%d,%.3f)", static_cast<int>(std::lround(c.red * 255)),
                static_cast<int>(std::lround(c.green * 255)),
                static_cast<int>(std::lround(c.blue * 255)), c.alpha);
  return out;
}

std::string px(double points) {
  char out[32];
  std::snprintf(out, sizeof out, "%.1fpx", points);
  return out;
}

}  // namespace

std::string styleSheet(const Look& look) {
  const auto a = look.appearance;
  const bool contrast = a == platform::AppearanceName::highContrastAqua ||
                        a == platform::AppearanceName::highContrastDarkAqua;
  const std::string label = css(platform::Color::label().resolved(a));
  const std::string secondary = css(platform::Color::secondaryLabel().resolved(a));
  const std::string accent = css(Palette::accent().resolved(a));
  const std::string onAccent = css(Palette::onAccent().resolved(a));
  const std::string sub = css(Palette::sub().resolved(a));
  const std::string dim = css(Palette::dim().resolved(a));
  const std::string red = css(Palette::red().resolved(a));
  const std::string surface = css(platform::Color::controlBackground().resolved(a));
  const std::string separator = css(platform::Color::separator().resolved(a));
  // Multiplies the font sizes alone; paddings, margins and radii stay fixed. At a scale of 1.5 the
  // 13 point body text becomes 19.5px.
  const double s = look.textScale;
  std::string out;
  out += ".quelt-panel { color: " + label + "; font-size: " + px(13 * s) + "; }\n";
  out += ".quelt-panel label { font-size: " + px(13 * s) + "; }\n";
  out += ".quelt-panel .quelt-title { font-weight: 600; font-size: " + px(15 * s) + "; }\n";
  out +=
      ".quelt-panel .quelt-detail { color: " + secondary + "; font-size: " + px(11 * s) + "; }\n";
  out += ".quelt-panel .quelt-sub { color: " + sub + "; }\n";
  out += ".quelt-panel .quelt-dim { color: " + dim + "; }\n";
  out += ".quelt-panel .quelt-header button { border-radius: 8px; padding: 4px 10px; }\n";
  out += ".quelt-panel .quelt-header button.quelt-current { background: " + accent +
         "; color: " + onAccent + "; }\n";
  out += ".quelt-panel .quelt-row { padding: 8px 10px; border-bottom: 1px solid " + separator +
         "; }\n";
  out += ".quelt-panel .quelt-row.quelt-picked { background: " + surface + "; }\n";
  out += ".quelt-panel .quelt-destructive { color: " + red + "; }\n";
  out += ".quelt-panel .quelt-say { background: " + accent + "; color: " + onAccent +
         "; border-radius: 12px; padding: 6px 14px; margin: 12px; }\n";
  out += ".quelt-panel .quelt-thumb { border-radius: 6px; }\n";
  // These rules must stay last: the row rule has the same specificity as the one above, so its
  // thicker border wins by order.
  if (contrast) {
    out += ".quelt-panel .quelt-row { border-bottom: 2px solid " + label + "; }\n";
    out += ".quelt-panel button { border: 1px solid " + label + "; }\n";
  }
  return out;
}

Style::~Style() {
  if (provider_) {
    if (GdkDisplay* display = gdk_display_get_default()) {
      gtk_style_context_remove_provider_for_display(display, GTK_STYLE_PROVIDER(provider_));
    }
    g_object_unref(provider_);
  }
}

void Style::apply(const Look& look) {
  // The provider_ test matters on the first call: current_ starts as a default Look, and a first
  // request for that same look would otherwise install nothing.
  if (provider_ && look == current_) return;
  GdkDisplay* display = gdk_display_get_default();
  // Without a display nothing is recorded, so a later call with the same look tries again.
  if (!display) return;
  if (!provider_) {
    provider_ = gtk_css_provider_new();
    gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider_),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  const std::string sheet = styleSheet(look);
  gtk_css_provider_load_from_data(provider_, sheet.c_str(), static_cast<gssize>(sheet.size()));
  current_ = look;
  ++builds_;
}

}  // namespace quelt::panel
