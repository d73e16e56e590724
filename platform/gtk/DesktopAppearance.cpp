#include "platform/gtk/DesktopAppearance.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <gtk/gtk.h>

namespace quelt::platform::gtk {

namespace {

std::optional<std::uint32_t> portalSetting(GDBusConnection* bus, const char* key) {
  // No auto-start: when the portal is not already running, asking would only cost time.
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
      "org.freedesktop.portal.Settings", "Read",
      g_variant_new("(ss)", "org.freedesktop.appearance", key), nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 250, nullptr, nullptr);
  if (!reply) return std::nullopt;
  g_autoptr(GVariant) value = g_variant_get_child_value(reply, 0);
  // The answer comes wrapped in one or two variants, depending on the portal's version.
  while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32))
    return g_variant_get_uint32(value);
  return std::nullopt;
}

bool sessionBusReachable() {
  if (g_getenv("DBUS_SESSION_BUS_ADDRESS")) return true;
  // Without an address GLib would try to launch a bus; only use the usual socket.
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  if (!runtime) return false;
  std::string socket = std::string(runtime) + "/bus";
  return g_file_test(socket.c_str(), G_FILE_TEST_EXISTS);
}

// The desktop's prefer-dark setting as it was before a host changed it for a forced
// appearance.
bool desktopPrefersDark() {
  static const bool value = [] {
    gboolean dark = FALSE;
    if (GtkSettings* settings = gtk_settings_get_default()) {
      g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    }
    return dark != FALSE;
  }();
  return value;
}

std::string themeName() {
  if (const char* env = g_getenv("GTK_THEME")) return env;
  std::string name;
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_autofree gchar* theme = nullptr;
    g_object_get(settings, "gtk-theme-name", &theme, nullptr);
    if (theme) name = theme;
  }
  return name;
}

bool endsWith(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

ui::Environment desktopEnvironment() {
  ui::Environment env;
  std::optional<std::uint32_t> scheme, contrast;
  if (sessionBusReachable()) {
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus) {
      scheme = portalSetting(bus, "color-scheme");
      if (scheme) contrast = portalSetting(bus, "contrast");
    }
  }
  const std::string theme = themeName();
  bool dark = false;
  if (scheme && *scheme != 0) {
    dark = *scheme == 1;  // 1: prefers dark, 2: prefers light
  } else {
    dark = desktopPrefersDark() || endsWith(theme, ":dark") ||
           theme.find("HighContrastInverse") != std::string::npos;
  }
  const bool high = (contrast && *contrast == 1) || theme.find("HighContrast") != std::string::npos;
  env.colorScheme = dark ? ui::ColorScheme::dark : ui::ColorScheme::light;
  env.colorSchemeContrast =
      high ? ui::ColorSchemeContrast::increased : ui::ColorSchemeContrast::standard;
  return env;
}

void followScheme(ui::ColorScheme scheme) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  desktopPrefersDark();  // remember the desktop's value before changing it
  gboolean current = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &current, nullptr);
  const gboolean wanted = scheme == ui::ColorScheme::dark;
  if (current != wanted)
    g_object_set(settings, "gtk-application-prefer-dark-theme", wanted, nullptr);
}

}  // namespace quelt::platform::gtk
