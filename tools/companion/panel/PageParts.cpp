/*
 * Builds the widgets the pages are made of and formats the times they show. Text for labels and
 * buttons passes through valid first, because GTK expects UTF-8. The interactive parts put their
 * std::function on the heap and give it to the signal connection through hold, which deletes it
 * when the connection goes. Initial states are set before connecting, so building a page does not
 * run its handlers.
 */
#include "tools/companion/panel/PageParts.h"

#include <memory>

namespace quelt::panel::parts {
namespace {

// Ties the handler's life to the signal closure: the destroy notify deletes it when the widget
// goes or the handler is disconnected. F must be the very type that was allocated, as the delete
// goes through a cast from a plain pointer.
template <class F>
void hold(gpointer instance, const char* signal, GCallback callback, F* handler) {
  g_signal_connect_data(
      instance, signal, callback, handler,
      [](gpointer data, GClosure*) { delete static_cast<F*>(data); }, GConnectFlags(0));
}

}  // namespace

GtkWidget* scrollingPage(GtkWidget** content) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_margin_start(box, 18);
  gtk_widget_set_margin_end(box, 18);
  gtk_widget_set_margin_top(box, 12);
  gtk_widget_set_margin_bottom(box, 18);
  GtkWidget* scroller = gtk_scrolled_window_new();
  // With no horizontal scrolling the content has to fit the width, which is why labels wrap.
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), box);
  gtk_widget_set_vexpand(scroller, TRUE);
  *content = box;
  return scroller;
}

std::string valid(std::string_view text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return std::string(text);
  }
  // The result is newly allocated, so it is copied and then freed.
  gchar* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out = fixed;
  g_free(fixed);
  return out;
}

GtkWidget* label(std::string_view text, const char* cssClass) {
  GtkWidget* l = gtk_label_new(valid(text).c_str());
  gtk_label_set_wrap(GTK_LABEL(l), TRUE);
  // Breaks inside a word when the word alone is too wide, such as a long link.
  gtk_label_set_wrap_mode(GTK_LABEL(l), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_xalign(GTK_LABEL(l), 0);
  gtk_widget_set_halign(l, GTK_ALIGN_FILL);
  if (cssClass) gtk_widget_add_css_class(l, cssClass);
  return l;
}

GtkWidget* heading(std::string_view text) {
  // Made through g_object_new because the accessible role can only be given at construction.
  GtkWidget* l = GTK_WIDGET(g_object_new(GTK_TYPE_LABEL, "label", valid(text).c_str(),
                                         "accessible-role", GTK_ACCESSIBLE_ROLE_HEADING, nullptr));
  gtk_label_set_wrap(GTK_LABEL(l), TRUE);
  gtk_label_set_xalign(GTK_LABEL(l), 0);
  gtk_widget_add_css_class(l, "title-3");
  gtk_accessible_update_property(GTK_ACCESSIBLE(l), GTK_ACCESSIBLE_PROPERTY_LEVEL, 2, -1);
  gtk_widget_set_margin_top(l, 6);
  return l;
}

GtkWidget* row() {
  return gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
}

void clear(GtkWidget* box) {
  while (GtkWidget* child = gtk_widget_get_first_child(box)) gtk_box_remove(GTK_BOX(box), child);
}

void name(GtkWidget* widget, std::string_view accessibleName) {
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 std::string(accessibleName).c_str(), -1);
}

GtkWidget* button(std::string_view text, std::function<void()> clicked) {
  GtkWidget* b = gtk_button_new_with_label(valid(text).c_str());
  using Handler = std::function<void()>;
  hold(b, "clicked",
       G_CALLBACK(+[](GtkButton*, gpointer data) { (*static_cast<Handler*>(data))(); }),
       new Handler(std::move(clicked)));
  return b;
}

GtkWidget* choice(const std::vector<std::string_view>& labels, guint selected,
                  std::function<void(guint)> changed) {
  // A string_view need not end in a null byte, so owned copies back the null-terminated array that
  // GTK reads.
  std::vector<std::string> owned(labels.begin(), labels.end());
  std::vector<const char*> strings;
  for (const std::string& s : owned) strings.push_back(s.c_str());
  strings.push_back(nullptr);
  GtkWidget* d = gtk_drop_down_new_from_strings(strings.data());
  gtk_drop_down_set_selected(GTK_DROP_DOWN(d), selected);
  using Handler = std::function<void(guint)>;
  hold(d, "notify::selected", G_CALLBACK(+[](GtkDropDown* drop, GParamSpec*, gpointer data) {
         guint at = gtk_drop_down_get_selected(drop);
         // The drop-down reports this position when nothing is selected; the handler is not run
         // for it.
         if (at != GTK_INVALID_LIST_POSITION) (*static_cast<Handler*>(data))(at);
       }),
       new Handler(std::move(changed)));
  return d;
}

GtkWidget* switchRow(std::string_view title, std::string_view detail, bool on, const char* id,
                     std::function<void(bool)> toggled) {
  GtkWidget* box = row();
  GtkWidget* texts = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  gtk_widget_set_hexpand(texts, TRUE);
  gtk_box_append(GTK_BOX(texts), label(title));
  if (!detail.empty()) gtk_box_append(GTK_BOX(texts), label(detail, "dim-label"));
  gtk_box_append(GTK_BOX(box), texts);
  GtkWidget* s = gtk_switch_new();
  gtk_switch_set_active(GTK_SWITCH(s), on);
  gtk_widget_set_valign(s, GTK_ALIGN_CENTER);
  gtk_widget_set_name(s, id);
  name(s, title);
  using Handler = std::function<void(bool)>;
  hold(s, "notify::active", G_CALLBACK(+[](GtkSwitch* sw, GParamSpec*, gpointer data) {
         (*static_cast<Handler*>(data))(gtk_switch_get_active(sw));
       }),
       new Handler(std::move(toggled)));
  gtk_box_append(GTK_BOX(box), s);
  return box;
}

// Both times are turned into local dates and compared by year and day of the year. The year
// matters: day 62 is 3 March in 2023 and comes round again in later years. A time GDateTime cannot
// represent gives an empty string.
std::string when(std::int64_t millis, std::int64_t now) {
  GDateTime* at = g_date_time_new_from_unix_local(millis / 1000);
  GDateTime* today = g_date_time_new_from_unix_local(now / 1000);
  if (!at || !today) {
    if (at) g_date_time_unref(at);
    if (today) g_date_time_unref(today);
    return {};
  }
  bool sameDay = g_date_time_get_year(at) == g_date_time_get_year(today) &&
                 g_date_time_get_day_of_year(at) == g_date_time_get_day_of_year(today);
  gchar* text = g_date_time_format(at, sameDay ? "%H:%M" : "%-d %b %H:%M");
  std::string out = text ? text : "";
  g_free(text);
  g_date_time_unref(at);
  g_date_time_unref(today);
  return out;
}

std::int64_t nowMillis() {
  return g_get_real_time() / 1000;
}

// Callers store the new value first, since the companion reads the settings again once told.
// Callbacks that are not set are skipped.
void changed(Context& context, bool look) {
  if (context.settingsChanged) context.settingsChanged();
  if (look && context.lookChanged) context.lookChanged();
}

}  // namespace quelt::panel::parts
