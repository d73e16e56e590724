// Stand-ins for the pages this tree does not hold yet; a page's own file replaces its
// stand-in (these definitions are weak).
#include <gtk/gtk.h>

#include "tools/companion/panel/Panel.h"

namespace quelt::panel {

namespace {

class Placeholder : public Page {
 public:
  explicit Placeholder(const char* text) : label_(g_object_ref_sink(gtk_label_new(text))) {}
  ~Placeholder() override { g_object_unref(label_); }
  GtkWidget* widget() override { return GTK_WIDGET(label_); }
  void refresh() override {}

 private:
  gpointer label_;
};

}  // namespace

__attribute__((weak)) std::unique_ptr<Page> notificationsPage(Context&) {
  return std::make_unique<Placeholder>("Notifications");
}
__attribute__((weak)) std::unique_ptr<Page> devicesPage(Context&) {
  return std::make_unique<Placeholder>("Devices");
}
__attribute__((weak)) std::unique_ptr<Page> settingsPage(Context&) {
  return std::make_unique<Placeholder>("Settings");
}
__attribute__((weak)) std::unique_ptr<Page> setupPage(Context&) {
  return std::make_unique<Placeholder>("Set up quelt");
}
__attribute__((weak)) std::unique_ptr<Page> morePage(Context&) {
  return std::make_unique<Placeholder>("More");
}

}  // namespace quelt::panel
