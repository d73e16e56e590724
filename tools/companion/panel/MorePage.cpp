/*
 * Builds a page with the program's version and site, then one expander for each licence, whose
 * text is loaded when it is first opened. Opening starts a task that reads and reflows the file on
 * a worker thread; its callback then fills the expander's box on the main thread. All tasks share
 * the page's cancellable, which the destructor cancels so that late callbacks leave the destroyed
 * entries alone.
 */
#include "tools/companion/panel/MorePage.h"

#include <fstream>

#include "QueltShared/links/LicenceText.h"
#include "quelt/Settings.h"
#include "tools/companion/panel/PageParts.h"

namespace quelt::panel {
namespace {

// Owned by the task as its data. The path is set before the task starts, the worker fills the
// rest, and the callback reads it only after the worker has returned, so no lock is needed.
struct Reading {
  std::string path;
  std::string text;    // the reflowed licence
  bool found = false;  // the file could be read
  bool cut = false;    // it was longer than maxLicenceBytes
};

// Off the main thread: reads at most maxLicenceBytes and reflows them.
void readLicence(GTask* task, gpointer, gpointer data, GCancellable* cancel) {
  auto* reading = static_cast<Reading*>(data);
  std::ifstream in(reading->path, std::ios::binary);
  if (in) {
    // One byte over the limit shows whether more follows: a file of 524,288 bytes is whole, one of
    // 524,289 or more is cut.
    std::string bytes(maxLicenceBytes + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    auto got = static_cast<std::size_t>(in.gcount());
    if (!in.bad()) {
      reading->found = true;
      reading->cut = got > maxLicenceBytes;
      bytes.resize(std::min(got, maxLicenceBytes));
      // Some copyright files are in Latin-1, and the cut may split a character.
      if (!g_cancellable_is_cancelled(cancel)) {
        reading->text = LicenceText::reflow(parts::valid(bytes));
      }
    }
  }
  // TRUE even when the file could not be read; the callback learns that from `found`.
  g_task_return_boolean(task, TRUE);
}

class MorePage final : public Page {
 public:
  MorePage(Context& context, std::string docFolder, std::vector<Licence> licences)
      : context_(context), docFolder_(std::move(docFolder)), cancel_(g_cancellable_new()) {
    GtkWidget* content = nullptr;
    // The page holds its own reference, so the widgets stay valid until the destructor even if a
    // container lets go of them.
    root_ = g_object_ref_sink(parts::scrollingPage(&content));
    gtk_box_append(GTK_BOX(content), parts::heading("About quelt"));
    GtkWidget* version = parts::label(std::string("Version ") + QUELT_VERSION);
    gtk_widget_set_name(version, "version");
    gtk_box_append(GTK_BOX(content), version);
    gtk_box_append(GTK_BOX(content),
                   parts::label("Send links, text and files between your own devices, and see "
                                "your phone's notifications here."));
    GtkWidget* site = gtk_link_button_new(settings::webSite);
    gtk_widget_set_halign(site, GTK_ALIGN_START);
    gtk_box_append(GTK_BOX(content), site);

    gtk_box_append(GTK_BOX(content), parts::heading("Licences"));
    gtk_box_append(
        GTK_BOX(content),
        parts::label("quelt uses these libraries. Open one to read its licence.", "dim-label"));
    for (Licence& licence : licences) {
      // Each entry has its own heap block because the signal handler and the task keep its
      // address, which must not move when entries_ grows.
      auto* entry = new Entry{this, std::move(licence), nullptr, nullptr, false};
      entries_.emplace_back(entry);
      GtkWidget* expander = gtk_expander_new(entry->licence.library.c_str());
      gtk_widget_set_name(expander, entry->licence.package.c_str());
      entry->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
      gtk_expander_set_child(GTK_EXPANDER(expander), entry->box);
      // The signal comes on closing as well as opening, hence the check of the state.
      g_signal_connect(expander, "notify::expanded",
                       G_CALLBACK(+[](GtkExpander* e, GParamSpec*, gpointer data) {
                         if (gtk_expander_get_expanded(e)) static_cast<Entry*>(data)->open();
                       }),
                       entry);
      entry->expander = expander;
      gtk_box_append(GTK_BOX(content), expander);
    }
  }

  // Cancelling comes first, so that a pending callback returns before it touches its entry. The
  // handlers go while root_ still keeps the expanders alive, as an expander held elsewhere could
  // otherwise call into a freed entry.
  ~MorePage() override {
    g_cancellable_cancel(cancel_);
    for (auto& entry : entries_) g_signal_handlers_disconnect_by_data(entry->expander, entry.get());
    g_object_unref(cancel_);
    g_object_unref(root_);
  }

  GtkWidget* widget() override { return root_; }
  void refresh() override {}

 private:
  struct Entry {
    MorePage* page;
    Licence licence;
    GtkWidget* expander;
    GtkWidget* box;
    bool started;

    void open() {
      // The file is read once per page: closing and opening again shows the same content,
      // including a "missing" message.
      if (started) return;
      started = true;
      gtk_box_append(GTK_BOX(box), parts::label("Reading\u2026", "dim-label"));
      auto* reading =
          new Reading{page->docFolder_ + "/" + licence.package + "/copyright", {}, false, false};
      // The task holds the reading; the entry is reached only while the page lives, which
      // the cancellable tells.
      GTask* task = g_task_new(nullptr, page->cancel_, &Entry::done, this);
      g_task_set_task_data(task, reading, [](gpointer d) { delete static_cast<Reading*>(d); });
      // The callback waits for readLicence to return even after a cancel.
      g_task_set_return_on_cancel(task, FALSE);
      g_task_run_in_thread(task, readLicence);
      // The running task keeps its own reference; the reading is freed with the last one, after
      // the callback.
      g_object_unref(task);
    }

    static void done(GObject*, GAsyncResult* result, gpointer data) {
      GTask* task = G_TASK(result);
      // Must stay ahead of any use of `data`: after a cancel the entry may already be deleted.
      // Both the cancel and this check happen on the main thread, so the page cannot go away in
      // between.
      if (g_cancellable_is_cancelled(g_task_get_cancellable(task))) return;
      auto* self = static_cast<Entry*>(data);
      const auto* reading = static_cast<const Reading*>(g_task_get_task_data(task));
      // Removes the "Reading…" label before the text or the message takes its place.
      parts::clear(self->box);
      if (!reading->found) {
        gtk_box_append(
            GTK_BOX(self->box),
            parts::label("The licence file " + reading->path + " is missing: the package " +
                             self->licence.package + " is not installed here.",
                         "dim-label"));
        return;
      }
      GtkWidget* view = gtk_text_view_new();
      gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
      gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(view), FALSE);
      gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
      gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), reading->text.c_str(),
                               static_cast<int>(reading->text.size()));
      gtk_widget_set_name(view, "licenceText");
      GtkWidget* scroller = gtk_scrolled_window_new();
      // Long lines wrap to the page's width instead of scrolling sideways; the minimum height
      // below keeps the text from shrinking to a sliver inside the page, which scrolls too.
      gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
                                     GTK_POLICY_AUTOMATIC);
      gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scroller), 240);
      gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), view);
      gtk_box_append(GTK_BOX(self->box), scroller);
      if (reading->cut) {
        gtk_box_append(
            GTK_BOX(self->box),
            parts::label("Only the beginning is shown; the whole text is in " + reading->path + ".",
                         "dim-label"));
      }
    }
  };

  Context& context_;
  std::string docFolder_;
  GCancellable* cancel_;
  GtkWidget* root_ = nullptr;
  std::vector<std::unique_ptr<Entry>> entries_;
};

}  // namespace

const std::vector<Licence>& shippedLicences() {
  // Built on the first call and kept for the program's life, so the returned reference stays
  // valid.
  static const std::vector<Licence> list = {
      {"GLib", "libglib2.0-0"},
      {"GTK", "libgtk-4-1"},
      {"ICU", "libicu72"},
      {"JSON for Modern C++", "nlohmann-json3-dev"},
      {"libplist", "libplist3"},
      {"SQLite", "libsqlite3-0"},
      {"libsoup", "libsoup-3.0-0"},
      {"Boost.URL", "libboost-url1.81.0"},
      {"Fontconfig", "libfontconfig1"},
      {"Wayland", "libwayland-client0"},
      {"Roboto (font)", "fonts-roboto-unhinted"},
  };
  return list;
}

std::unique_ptr<Page> morePage(Context& context, std::string docFolder,
                               std::vector<Licence> licences) {
  return std::make_unique<MorePage>(context, std::move(docFolder), std::move(licences));
}

std::unique_ptr<Page> morePage(Context& context) {
  return morePage(context, "/usr/share/doc", shippedLicences());
}

}  // namespace quelt::panel
