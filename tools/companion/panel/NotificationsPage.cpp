// The phone's notifications that the companion kept: newest first, each with its app,
// title, text and time, a way to mute its app and to clear them all. Muted apps' notices
// are left out. Reads the store again when its version moves while the page is shown.
#include <algorithm>
#include <set>

#include "QueltShared/notices/MirrorNotice.h"
#include "tools/companion/panel/PageParts.h"
#include "tools/companion/panel/Panel.h"

namespace quelt::panel {
namespace {

namespace M = MirrorNotice;
// Holds an array of app names in the settings. It is both read and rewritten here, so the two
// sides must agree on plain strings.
constexpr const char* mutedKey = "mutedApps";
constexpr const char* tryAgain = "The notifications are busy. Try again in a moment.";

// A missing key gives an empty list. Entries that are not strings are skipped, so the next rewrite
// by muteApp drops them.
std::vector<std::string> mutedApps(const platform::Defaults& defaults) {
  std::vector<std::string> out;
  if (auto stored = defaults.array(mutedKey)) {
    for (const platform::Value& v : *stored) {
      if (const auto* s = v.as<std::string>()) out.push_back(*s);
    }
  }
  return out;
}

// Keeps its own copy of the stored notices and makes rows from that copy alone. refresh starts
// over from the store, render rebuilds the rows, and tick looks for changes. The timer and the
// button handlers hold a plain pointer to the page.
class NotificationsPage final : public Page {
 public:
  explicit NotificationsPage(Context& context) : context_(context) {
    GtkWidget* content = nullptr;
    // Sinking the floating reference makes the page an owner of its root, so the widget outlives
    // its removal from the window until the destructor lets it go.
    root_ = g_object_ref_sink(parts::scrollingPage(&content));
    GtkWidget* top = parts::row();
    GtkWidget* title = parts::heading(M::pageTitle);
    gtk_widget_set_hexpand(title, TRUE);
    gtk_box_append(GTK_BOX(top), title);
    clearButton_ = parts::button(M::clearAll, [this] { clearPressed(); });
    gtk_widget_set_valign(clearButton_, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(top), clearButton_);
    gtk_box_append(GTK_BOX(content), top);
    gtk_box_append(GTK_BOX(content), parts::label(M::historyDetail, "dim-label"));
    list_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
    gtk_box_append(GTK_BOX(content), list_);
    timer_ = g_timeout_add(250, &NotificationsPage::tick, this);
    refresh();
  }

  ~NotificationsPage() override {
    // The timer goes first, because tick follows its pointer to this page.
    g_source_remove(timer_);
    g_object_unref(root_);
  }

  GtkWidget* widget() override { return root_; }

  // Besides reading again, this takes back a half-given confirmation and returns to the first
  // fifty rows.
  void refresh() override {
    confirming_ = false;
    gtk_button_set_label(GTK_BUTTON(clearButton_), std::string(M::clearAll).c_str());
    notices_ = read();
    limit_ = pageSize;
    render();
  }

 private:
  using StoredNotice = companion::StoredNotice;
  // Rows are made this many at a time: a thousand notices at once would hold the window
  // for most of a second.
  static constexpr std::size_t pageSize = 50;
  static constexpr std::string_view showOlder = "Show older notifications";

  // The stored notices of apps that are not muted, newest first.
  std::vector<StoredNotice> read() {
    std::vector<StoredNotice> out;
    if (!context_.store) return out;
    // Taken before the notices are read: a change that lands between the two leaves seen_ behind,
    // so the next tick reads again instead of missing it.
    seen_ = context_.store->version();
    std::vector<std::string> muted =
        context_.defaults ? mutedApps(*context_.defaults) : std::vector<std::string>{};
    // The maximum applies before the muted apps are left out, so fewer notices than that may come
    // back.
    for (StoredNotice& n : context_.store->notices(companion::ReceivedStore::maxNotices)) {
      if (std::find(muted.begin(), muted.end(), n.app) == muted.end()) out.push_back(std::move(n));
    }
    return out;
  }

  // Rebuilds the whole list without reading the store. With 120 notices, limits of 50, 100 and 150
  // show 50, 100 and 120 rows, and the last has no button for older ones.
  void render() {
    parts::clear(list_);
    std::int64_t now = parts::nowMillis();
    std::size_t shown = std::min(limit_, notices_.size());
    for (std::size_t i = 0; i < shown; ++i) {
      gtk_box_append(GTK_BOX(list_), noticeRow(notices_[i], now));
    }
    if (shown < notices_.size()) {
      GtkWidget* more = parts::button(showOlder, [this] {
        limit_ += pageSize;
        render();
      });
      gtk_widget_set_halign(more, GTK_ALIGN_CENTER);
      gtk_box_append(GTK_BOX(list_), more);
    }
    gtk_widget_set_sensitive(clearButton_, !notices_.empty());
    if (notices_.empty()) {
      gtk_box_append(GTK_BOX(list_), parts::label(M::emptyHistoryTitle, "title-4"));
      gtk_box_append(GTK_BOX(list_), parts::label(M::emptyHistory, "dim-label"));
    }
  }

  GtkWidget* noticeRow(const StoredNotice& n, std::int64_t now) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_widget_add_css_class(box, "card");
    GtkWidget* top = parts::row();
    GtkWidget* app = parts::label(n.app, "caption-heading");
    gtk_widget_set_hexpand(app, TRUE);
    gtk_box_append(GTK_BOX(top), app);
    gtk_box_append(GTK_BOX(top), parts::label(parts::when(n.postedAt, now), "dim-label"));
    gtk_box_append(GTK_BOX(box), top);
    if (!n.title.empty()) gtk_box_append(GTK_BOX(box), parts::label(n.title, "heading"));
    if (!n.body.empty()) {
      GtkWidget* body = parts::label(n.body);
      gtk_label_set_selectable(GTK_LABEL(body), TRUE);
      gtk_box_append(GTK_BOX(box), body);
    }
    if (!n.app.empty()) {
      // The handler needs its own copy, since n lives in notices_, which a later read replaces.
      std::string app = n.app;
      GtkWidget* mute = parts::button(M::muteLabel(app), [this, app] { muteApp(app); });
      gtk_widget_set_halign(mute, GTK_ALIGN_START);
      gtk_widget_add_css_class(mute, "flat");
      gtk_box_append(GTK_BOX(box), mute);
    }
    return box;
  }

  // Appends the name unless it is already there and writes the whole array back. Without settings
  // it does nothing and shows no message.
  void muteApp(const std::string& app) {
    if (!context_.defaults) return;
    std::vector<std::string> muted = mutedApps(*context_.defaults);
    if (std::find(muted.begin(), muted.end(), app) == muted.end()) {
      platform::Array values;
      for (const std::string& m : muted) values.emplace_back(m);
      values.emplace_back(app);
      context_.defaults->set(mutedKey, std::move(values));
      parts::changed(context_);
    }
    if (context_.say) context_.say(M::mutedToast(app));
    refresh();
  }

  // The first press only changes the label and arms the button; the second clears. The refresh at
  // the end disarms it again, also after a failure.
  void clearPressed() {
    if (!confirming_) {
      confirming_ = true;
      gtk_button_set_label(GTK_BUTTON(clearButton_), std::string(M::clearAllConfirm).c_str());
      return;
    }
    if (context_.store &&
        context_.store->forgetNotices(std::nullopt) != companion::ReceivedStore::Status::ok) {
      if (context_.say) context_.say(tryAgain);
    }
    refresh();
  }

  // While the page is not mapped seen_ stays as it was, so a change made meanwhile is picked up
  // once the page shows.
  static gboolean tick(gpointer data) {
    auto* self = static_cast<NotificationsPage*>(data);
    if (!self->context_.store || !gtk_widget_get_mapped(self->root_) ||
        self->context_.store->version() == self->seen_) {
      return G_SOURCE_CONTINUE;
    }
    // The version moves with every received item too: rows are made again only when the
    // notices changed.
    auto now = self->read();
    if (now != self->notices_) {
      self->notices_ = std::move(now);
      self->render();
    }
    return G_SOURCE_CONTINUE;
  }

  Context& context_;
  GtkWidget* root_ = nullptr;
  GtkWidget* list_ = nullptr;
  GtkWidget* clearButton_ = nullptr;
  bool confirming_ = false;
  std::vector<StoredNotice> notices_;
  std::size_t limit_ = pageSize;
  std::int64_t seen_ = -1;
  guint timer_ = 0;
};

}  // namespace

std::unique_ptr<Page> notificationsPage(Context& context) {
  return std::make_unique<NotificationsPage>(context);
}

}  // namespace quelt::panel
