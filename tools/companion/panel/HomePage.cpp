/*
 * Shows received items in a list that reads them from the store as rows come on screen, and
 * carries out what the user does with them. A GListModel hands out light handles, receivedRowItem
 * resolves a handle through the list's page cache, and bind copies the item into a reused row
 * widget. Actions change the store or settings first; refresh then reloads the model if the
 * store's version moved, and rows on screen are bound again where just picks or settings changed.
 * Model, rows and page point at one another without owning, so the destructors clear those
 * pointers.
 */
#include "tools/companion/panel/HomePage.h"

#include <gio/gio.h>

#include <algorithm>
#include <set>

#include "QueltShared/handoff/DeviceSnapshot.h"
#include "QueltShared/handoff/Handoff.h"
#include "QueltShared/items/ForwardPictures.h"
#include "QueltShared/items/KeptItems.h"
#include "QueltShared/links/LinkNotice.h"
#include "QueltShared/links/LinkTitle.h"
#include "QueltShared/links/Linkify.h"
#include "QueltShared/preferences/LocalPreferences.h"
#include "platform/Text.h"
#include "platform/Url.h"
#include "tools/companion/panel/PictureView.h"

// ---- the list model -------------------------------------------------------------------

// A row of the model is a handle: the list's generation and a position. The item itself
// is read when a row widget shows it, so handing out every row costs no reading.
struct _QueltReceivedModel {
  // GObject casts between an instance and its parent type, so this has to stay the first member.
  GObject parent;
  // Not owned. The list view can hold the model longer than the ReceivedList lives, so that
  // destructor sets this to null and the functions below test it.
  quelt::panel::ReceivedList* list;
};
G_DECLARE_FINAL_TYPE(QueltReceivedModel, quelt_received_model, QUELT, RECEIVED_MODEL, GObject)

struct _QueltReceivedRow {
  GObject parent;
  // A counted reference, taken when the handle is made and dropped in dispose, so the model
  // outlives its handles.
  QueltReceivedModel* model;
  guint position;
  std::int64_t generation;
};
G_DECLARE_FINAL_TYPE(QueltReceivedRow, quelt_received_row, QUELT, RECEIVED_ROW, GObject)
G_DEFINE_TYPE(QueltReceivedRow, quelt_received_row, G_TYPE_OBJECT)
static void quelt_received_row_dispose(GObject* object) {
  // Clearing the pointer as well as releasing it matters because GObject may run dispose more than
  // once.
  g_clear_object(&QUELT_RECEIVED_ROW(object)->model);
  G_OBJECT_CLASS(quelt_received_row_parent_class)->dispose(object);
}
static void quelt_received_row_class_init(QueltReceivedRowClass* c) {
  G_OBJECT_CLASS(c)->dispose = quelt_received_row_dispose;
}
// Until quelt_received_model_item fills a handle in, its model is null and receivedRowItem gives
// nothing for it.
static void quelt_received_row_init(QueltReceivedRow* row) {
  row->model = nullptr;
  row->position = 0;
  row->generation = -1;
}

static void quelt_received_model_list_init(GListModelInterface* iface);
G_DEFINE_TYPE_WITH_CODE(QueltReceivedModel, quelt_received_model, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_LIST_MODEL, quelt_received_model_list_init))
static void quelt_received_model_class_init(QueltReceivedModelClass*) {}
static void quelt_received_model_init(QueltReceivedModel* model) {
  model->list = nullptr;
}
static GType quelt_received_model_item_type(GListModel*) {
  return quelt_received_row_get_type();
}
// Reports the rows offered so far, which can be fewer than the store holds until offerAll runs.
// Once the list is gone the model counts as empty.
static guint quelt_received_model_n_items(GListModel* model) {
  auto* list = QUELT_RECEIVED_MODEL(model)->list;
  return list ? static_cast<guint>(list->offered()) : 0;
}
// Makes a new handle at each call, so two requests for one position give different objects. The
// caller owns the returned reference, as GListModel expects, and gets null for a position past the
// end.
static gpointer quelt_received_model_item(GListModel* model, guint position) {
  auto* list = QUELT_RECEIVED_MODEL(model)->list;
  if (!list || static_cast<std::int64_t>(position) >= list->offered()) return nullptr;
  auto* row = QUELT_RECEIVED_ROW(g_object_new(quelt_received_row_get_type(), nullptr));
  row->model = QUELT_RECEIVED_MODEL(g_object_ref(model));
  row->position = position;
  row->generation = list->generation();
  return row;
}
static void quelt_received_model_list_init(GListModelInterface* iface) {
  iface->get_item_type = quelt_received_model_item_type;
  iface->get_n_items = quelt_received_model_n_items;
  iface->get_item = quelt_received_model_item;
}

namespace quelt::panel {

using companion::ReceivedItem;

ReceivedList::ReceivedList(companion::ReceivedStore* store) : store_(store) {
  auto* model = QUELT_RECEIVED_MODEL(g_object_new(quelt_received_model_get_type(), nullptr));
  model->list = this;
  model_ = G_LIST_MODEL(model);
  // The version is read before the count. If a commit lands between the two, the stored version is
  // the older one and the next reload reads again instead of missing the change; reload keeps the
  // same order.
  version_ = store_ ? store_->version() : 0;
  count_ = store_ ? store_->count() : 0;
}

ReceivedList::~ReceivedList() {
  // Cleared before the release because others may still hold the model. From then on it reports no
  // items and its handles resolve to nothing.
  QUELT_RECEIVED_MODEL(model_)->list = nullptr;
  g_object_unref(model_);
}

void ReceivedList::reload() {
  // Nothing committed since the last reading: the rows are what they were.
  const std::int64_t version = store_ ? store_->version() : 0;
  if (version == version_) return;
  version_ = version;
  // Taken before count_ changes, since GTK has to be told how many rows it had as well as how many
  // it has now.
  const std::int64_t before = offered();
  count_ = store_ ? store_->count() : 0;
  pages_.clear();
  pageOrder_.clear();
  // The caches are emptied and the generation raised before the signal below, because the view may
  // ask for items while the signal runs and must get handles that are already current.
  ++generation_;
  // Replaces the whole range rather than working out what differs: with 40 rows offered before and
  // 41 now, the signal says 40 removed and 41 added at position 0.
  g_list_model_items_changed(model_, 0, static_cast<guint>(before), static_cast<guint>(offered()));
}

// Adds rows at the end and leaves the generation alone, so handles already given out stay good.
// With 30 of 500 rows offered, the signal says 470 were added at position 30. Later calls do
// nothing.
void ReceivedList::offerAll() {
  if (all_) return;
  const std::int64_t before = offered();
  all_ = true;
  if (count_ > before) {
    g_list_model_items_changed(model_, static_cast<guint>(before), 0,
                               static_cast<guint>(count_ - before));
  }
}

// Finds an item through the page cache. If a page held 50 items, position 120 would be index 20 of
// page 2. The pointer leads into the cache, so it is good until that page is dropped or the list
// is reloaded; a caller that needs the item longer has to copy it, as bind does.
const ReceivedItem* ReceivedList::at(std::int64_t position) {
  if (!store_ || position < 0 || position >= count_) return nullptr;
  const std::int64_t page = position / pageSize;
  auto it = pages_.find(page);
  if (it == pages_.end()) {
    // Drops the page that was read longest ago, even if it was used recently. pageOrder_ must hold
    // the same pages as pages_, and pagesKept must be at least 1, or front would be called on an
    // empty list.
    if (pages_.size() >= pagesKept) {
      pages_.erase(pageOrder_.front());
      pageOrder_.erase(pageOrder_.begin());
    }
    it = pages_.emplace(page, store_->items(page * pageSize, pageSize)).first;
    pageOrder_.push_back(page);
    // Not trimmed when a page is dropped or the list is reloaded, so it tells which pages have
    // been read, not which are held.
    pagesRead_.insert(page);
  }
  const std::size_t index = static_cast<std::size_t>(position - page * pageSize);
  // The store may give fewer items than asked for, as on the last page, so the index is tested
  // against what came back.
  return index < it->second.size() ? &it->second[index] : nullptr;
}

// Turns a model handle into its item, or null when the handle is missing, of another type or out
// of date. The pointer has the short life described at ReceivedList::at.
const ReceivedItem* receivedRowItem(gpointer handle) {
  if (!handle || !G_TYPE_CHECK_INSTANCE_TYPE(handle, quelt_received_row_get_type())) return nullptr;
  auto* row = QUELT_RECEIVED_ROW(handle);
  ReceivedList* list = row->model ? row->model->list : nullptr;
  // A handle from before the list was read again names nothing.
  if (!list || row->generation != list->generation()) return nullptr;
  return list->at(row->position);
}

// ---- rows ------------------------------------------------------------------------------

namespace {

// At most this many characters of a text are shown in its row.
constexpr glong shownText = 600;
// Size of the thumbnail widget. wantThumbnail passes twice this, 144, to the picture loaders.
constexpr int thumbnailSide = 72;

// Asks ForwardPictures about a list holding just this content type, so a result that is not empty
// means this item is a picture. The file itself is not opened.
bool isPicture(const ReceivedItem& item) {
  return item.kind == "file" && !ForwardPictures::indices({item.contentType}).empty();
}

// The length is passed because a string_view need not end in a null byte; the views used below are
// often pieces from the middle of a text.
std::string escape(std::string_view text) {
  gchar* e = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
  std::string out(e);
  g_free(e);
  return out;
}

// The text cut to what a row shows, with its links as markup links.
std::string textMarkup(const std::string& whole, bool truncated) {
  std::string text = whole;
  bool cut = truncated;
  // The limit counts characters while resize takes bytes, so the cut is found by walking the
  // UTF-8. For 700 letters é, 1400 bytes, it falls at byte 1200 and splits no letter. Cutting
  // before the markup is made also means no tag can be cut in half.
  if (g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size())) > shownText) {
    const char* end = g_utf8_offset_to_pointer(text.c_str(), shownText);
    text.resize(static_cast<std::size_t>(end - text.c_str()));
    cut = true;
  }
  std::string out;
  std::size_t at = 0;
  for (const Linkify::Link& link : Linkify::links(text)) {
    // The link's range is converted to byte positions, which substr works in.
    const std::size_t start = text::byteOffset(text, link.range.start);
    const std::size_t end = text::byteOffset(text, link.range.end);
    // Passes over a link that starts inside the one before or ends past the text. Without this,
    // start - at could wrap around, as both are unsigned.
    if (start < at || end > text.size()) continue;
    out += escape(std::string_view(text).substr(at, start - at));
    // The address and the visible text are both escaped: a bare ampersand, as in x=1&y=2, would
    // make the markup invalid and GTK would refuse the whole label.
    out += "<a href=\"" + escape(link.url.absoluteString()) + "\">" +
           escape(std::string_view(text).substr(start, end - start)) + "</a>";
    at = end;
  }
  out += escape(std::string_view(text).substr(at));
  if (cut) out += "…";
  return out;
}

// A link's title when the store has one worth showing.
std::string linkTitle(const ReceivedItem& item) {
  if (!item.title) return "";
  auto url = platform::Url::parse(item.body);
  // An address that does not parse gives an empty path, and the title is still tested.
  const std::string path = url ? url->path() : "";
  if (LinkTitle::isPlaceholder(*item.title, item.body) ||
      LinkTitle::isSignIn(path, std::string_view(*item.title))) {
    return "";
  }
  return *item.title;
}

// Hands the uri to the desktop's handler and returns at once. No callback is given, so the result
// is not known here.
void launch(const std::string& uri) {
  g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, nullptr, nullptr);
}

std::string fileUri(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  gchar* uri = g_file_get_uri(file);
  std::string out(uri);
  g_free(uri);
  g_object_unref(file);
  return out;
}

void showInFolder(const std::string& path) {
  // The session connection is shared, so the unref at the end drops this function's reference and
  // does not close it. With no session bus, nothing happens.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  const std::string uri = fileUri(path);
  const char* uris[] = {uri.c_str(), nullptr};
  // The format takes an array of C strings followed by one string, which is why uris must end in a
  // null pointer. The variant copies the strings, so uri may go out of scope while the call is
  // under way.
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems",
                         g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                         nullptr, nullptr, nullptr);
  g_object_unref(bus);
}

// Device id ("" for all devices) and name.
using Targets = std::vector<std::pair<std::string, std::string>>;

GtkWidget* smallButton(const char* label) {
  GtkWidget* b = gtk_button_new_with_label(label);
  gtk_button_set_has_frame(GTK_BUTTON(b), FALSE);
  gtk_accessible_update_property(GTK_ACCESSIBLE(b), GTK_ACCESSIBLE_PROPERTY_LABEL, label, -1);
  return b;
}

}  // namespace

// The state behind one reusable row widget. Signal handlers get a pointer to it and read item when
// they fire, so they act on what the row shows at that moment. It holds its own copy of the item
// because the list's cache may drop the page.
struct HomePage::Row {
  // Set to null by the page's destructor, as the widgets can outlive the page.
  HomePage* page = nullptr;
  std::optional<ReceivedItem> item;  // while bound
  GtkWidget* box = nullptr;
  GtkWidget* pick = nullptr;
  GtkWidget* thumb = nullptr;
  GtkWidget* title = nullptr;
  GtkWidget* body = nullptr;
  GtkWidget* detail = nullptr;
  GtkWidget* keep = nullptr;
  GtkWidget* open = nullptr;
  GtkWidget* send = nullptr;     // the menu of further actions
  GtkWidget* devices = nullptr;  // its popover's list, once made
  // True while bind sets the check button, so that the toggled signal this causes is not taken for
  // a pick by the user.
  bool binding = false;
};

HomePage::HomePage(Context& context)
    : context_(context), list_(std::make_unique<ReceivedList>(context.store)) {
  // One cancellable is passed to the thumbnail loads, so the destructor can call them off
  // together.
  cancellable_ = g_cancellable_new();
  root_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  g_object_ref_sink(root_);

  GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_widget_set_margin_start(bar, 10);
  gtk_widget_set_margin_end(bar, 10);
  gtk_widget_set_margin_top(bar, 4);
  gtk_widget_set_margin_bottom(bar, 4);
  GtkWidget* heading = gtk_label_new("Received");
  gtk_widget_add_css_class(heading, "quelt-title");
  gtk_widget_set_hexpand(heading, TRUE);
  gtk_label_set_xalign(GTK_LABEL(heading), 0);
  gtk_box_append(GTK_BOX(bar), heading);
  deleteButton_ = smallButton("Delete");
  gtk_widget_add_css_class(deleteButton_, "quelt-destructive");
  gtk_widget_set_visible(deleteButton_, FALSE);
  // The plus sign turns the lambda into a plain function pointer, which G_CALLBACK needs; such a
  // lambda can capture nothing, so the page comes in as the data argument.
  g_signal_connect(deleteButton_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                     static_cast<HomePage*>(self)->deletePicked();
                   }),
                   this);
  gtk_box_append(GTK_BOX(bar), deleteButton_);
  pickToggle_ = gtk_toggle_button_new_with_label("Select");
  gtk_accessible_update_property(GTK_ACCESSIBLE(pickToggle_), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 "Select", -1);
  g_signal_connect(pickToggle_, "toggled", G_CALLBACK(+[](GtkToggleButton* b, gpointer self) {
                     auto* page = static_cast<HomePage*>(self);
                     const bool on = gtk_toggle_button_get_active(b);
                     // setPicking also sets this button, which emits the signal again. By then
                     // picking_ has the new value, so the test ends the loop.
                     if (on != page->picking_) page->setPicking(on);
                   }),
                   this);
  gtk_box_append(GTK_BOX(bar), pickToggle_);
  gtk_box_append(GTK_BOX(root_), bar);

  // GTK runs setup when it makes a row widget and bind when that widget is to show an item.
  // Widgets and handlers are therefore made in setup, and nothing there may depend on a particular
  // item.
  GtkListItemFactory* factory = gtk_signal_list_item_factory_new();
  g_signal_connect(
      factory, "setup", G_CALLBACK(+[](GtkSignalListItemFactory*, GtkListItem* li, gpointer self) {
        auto* page = static_cast<HomePage*>(self);
        auto* row = new Row;
        row->page = page;
        row->box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
        gtk_widget_add_css_class(row->box, "quelt-row");
        row->pick = gtk_check_button_new();
        gtk_accessible_update_property(GTK_ACCESSIBLE(row->pick), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                       "Pick", -1);
        gtk_widget_set_valign(row->pick, GTK_ALIGN_CENTER);
        g_signal_connect(row->pick, "toggled", G_CALLBACK(+[](GtkCheckButton*, gpointer data) {
                           auto* r = static_cast<Row*>(data);
                           // Lets through just the user's own clicks on a row that shows an item;
                           // bind setting the check mark ends here.
                           if (r->binding || !r->item) return;
                           r->page->togglePick(r->item->id);
                         }),
                         row);
        gtk_box_append(GTK_BOX(row->box), row->pick);

        row->thumb = gtk_picture_new();
        gtk_widget_add_css_class(row->thumb, "quelt-thumb");
        gtk_widget_set_size_request(row->thumb, thumbnailSide, thumbnailSide);
        gtk_widget_set_valign(row->thumb, GTK_ALIGN_START);
        gtk_picture_set_content_fit(GTK_PICTURE(row->thumb), GTK_CONTENT_FIT_COVER);
        GtkGesture* click = gtk_gesture_click_new();
        g_signal_connect(click, "released",
                         G_CALLBACK(+[](GtkGestureClick*, int, double, double, gpointer data) {
                           auto* r = static_cast<Row*>(data);
                           if (!r->item) return;
                           // A link's picture stands for the page: it opens the link.
                           if (r->item->kind == "link") return launch(r->item->body);
                           // Looked up at the click because the box is not yet in a window while
                           // setup runs.
                           auto* window = GTK_WINDOW(gtk_widget_get_root(r->box));
                           openPictureWindow(window, r->item->path, r->item->size, r->item->body);
                         }),
                         row);
        // The widget takes over the controller's reference, so click is not released here.
        gtk_widget_add_controller(row->thumb, GTK_EVENT_CONTROLLER(click));
        gtk_box_append(GTK_BOX(row->box), row->thumb);

        GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
        gtk_widget_set_hexpand(column, TRUE);
        row->title = gtk_label_new("");
        gtk_widget_add_css_class(row->title, "quelt-title");
        gtk_label_set_xalign(GTK_LABEL(row->title), 0);
        gtk_label_set_ellipsize(GTK_LABEL(row->title), PANGO_ELLIPSIZE_END);
        gtk_box_append(GTK_BOX(column), row->title);
        row->body = gtk_label_new("");
        gtk_label_set_xalign(GTK_LABEL(row->body), 0);
        gtk_label_set_wrap(GTK_LABEL(row->body), TRUE);
        gtk_label_set_wrap_mode(GTK_LABEL(row->body), PANGO_WRAP_WORD_CHAR);
        // The limit works together with wrapping and ellipsizing: a long text wraps and ends in an
        // ellipsis on its sixth line.
        gtk_label_set_lines(GTK_LABEL(row->body), 6);
        gtk_label_set_ellipsize(GTK_LABEL(row->body), PANGO_ELLIPSIZE_END);
        g_signal_connect(row->body, "activate-link",
                         G_CALLBACK(+[](GtkLabel*, const char* uri, gpointer data) -> gboolean {
                           auto* r = static_cast<Row*>(data);
                           if (!r->page) return TRUE;
                           const auto* defaults = r->page->context_.defaults;
                           if (!defaults || TapOpensLinks::saved(*defaults)) launch(uri);
                           // Returning TRUE tells GTK the link was handled, so its default handler
                           // does not open the address too and the TapOpensLinks setting decides.
                           // With no settings at all, links open.
                           return TRUE;
                         }),
                         row);
        gtk_box_append(GTK_BOX(column), row->body);
        row->detail = gtk_label_new("");
        gtk_widget_add_css_class(row->detail, "quelt-detail");
        gtk_label_set_xalign(GTK_LABEL(row->detail), 0);
        gtk_label_set_ellipsize(GTK_LABEL(row->detail), PANGO_ELLIPSIZE_END);
        gtk_box_append(GTK_BOX(column), row->detail);

        GtkWidget* actions = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
        row->keep = smallButton("Keep");
        g_signal_connect(row->keep, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                           auto* r = static_cast<Row*>(data);
                           if (r->item) r->page->keepOrDone(r->item->id);
                         }),
                         row);
        row->open = smallButton("Open");
        g_signal_connect(row->open, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                           auto* r = static_cast<Row*>(data);
                           if (!r->item) return;
                           // A text does nothing here, in line with bind, which hides the button
                           // for it.
                           if (r->item->kind == "link") {
                             launch(r->item->body);
                           } else if (!r->item->path.empty()) {
                             launch(fileUri(r->item->path));
                           }
                         }),
                         row);
        row->send = gtk_menu_button_new();
        gtk_menu_button_set_icon_name(GTK_MENU_BUTTON(row->send), "view-more-symbolic");
        gtk_menu_button_set_has_frame(GTK_MENU_BUTTON(row->send), FALSE);
        gtk_widget_set_tooltip_text(row->send, "More Actions");
        gtk_accessible_update_property(GTK_ACCESSIBLE(row->send), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                       "More Actions", -1);
        // The menu is made when first opened: a row whose menu is never opened has none.
        gtk_menu_button_set_create_popup_func(
            GTK_MENU_BUTTON(row->send),
            [](GtkMenuButton* menu, gpointer data) {
              auto* r = static_cast<Row*>(data);
              if (!r->devices) {
                GtkWidget* popover = gtk_popover_new();
                r->devices = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
                gtk_popover_set_child(GTK_POPOVER(popover), r->devices);
                gtk_menu_button_set_popover(menu, popover);
              }
              // GTK calls this when the menu is about to show, so the popover is made once but its
              // contents are filled again for the current item and devices.
              if (r->page) r->page->fillSendMenu(*r);
            },
            row, nullptr);
        for (GtkWidget* b : {row->keep, row->open, row->send}) {
          gtk_box_append(GTK_BOX(actions), b);
        }
        gtk_box_append(GTK_BOX(column), actions);
        gtk_box_append(GTK_BOX(row->box), column);

        // Ties the Row's life to its box: when the box is destroyed, the Row takes itself out of
        // rows_ and is deleted. Without that removal, the loops over rows_ would reach freed
        // memory. If the page is already gone, rows_ is gone too, so it is left alone.
        g_object_set_data_full(G_OBJECT(row->box), "quelt-row", row, [](gpointer data) {
          auto* r = static_cast<Row*>(data);
          if (r->page) {
            auto& rows = r->page->rows_;
            rows.erase(std::remove(rows.begin(), rows.end(), r), rows.end());
          }
          delete r;
        });
        // Rows stay listed while unbound, which is why the loops over rows_ test item first.
        page->rows_.push_back(row);
        gtk_list_item_set_child(li, row->box);
      }),
      this);
  g_signal_connect(factory, "bind",
                   G_CALLBACK(+[](GtkSignalListItemFactory*, GtkListItem* li, gpointer self) {
                     auto* row = static_cast<Row*>(
                         g_object_get_data(G_OBJECT(gtk_list_item_get_child(li)), "quelt-row"));
                     // Null for a handle from an older generation; the row is then left unbound.
                     const ReceivedItem* item = receivedRowItem(gtk_list_item_get_item(li));
                     if (row && item) static_cast<HomePage*>(self)->bind(*row, *item);
                   }),
                   this);
  g_signal_connect(factory, "unbind",
                   G_CALLBACK(+[](GtkSignalListItemFactory*, GtkListItem* li, gpointer) {
                     auto* row = static_cast<Row*>(
                         g_object_get_data(G_OBJECT(gtk_list_item_get_child(li)), "quelt-row"));
                     // Marks the row as showing nothing, so a late thumbnail or click finds no
                     // item until the next bind.
                     if (row) row->item.reset();
                   }),
                   nullptr);

  GtkSelectionModel* selection =
      GTK_SELECTION_MODEL(gtk_no_selection_new(G_LIST_MODEL(g_object_ref(list_->model()))));
  listView_ = gtk_list_view_new(selection, factory);
  // The rest of the rows join once the first screenful is on screen.
  g_signal_connect(listView_, "map", G_CALLBACK(+[](GtkWidget* view, gpointer self) {
                     auto* page = static_cast<HomePage*>(self);
                     if (page->offerClock_ || page->list().offered() == page->list().count()) {
                       return;
                     }
                     // A mapped widget has a frame clock. A reference is kept so that the
                     // destructor can still disconnect from it.
                     page->offerClock_ =
                         GDK_FRAME_CLOCK(g_object_ref(gtk_widget_get_frame_clock(view)));
                     g_signal_connect(page->offerClock_, "after-paint",
                                      G_CALLBACK(+[](GdkFrameClock* clock, gpointer self) {
                                        auto* page = static_cast<HomePage*>(self);
                                        // One frame is enough, so the handler removes itself the
                                        // first time it runs.
                                        g_signal_handlers_disconnect_by_data(clock, self);
                                        if (page->offerIdle_) return;
                                        page->offerIdle_ = g_idle_add_once(
                                            [](gpointer self) {
                                              auto* page = static_cast<HomePage*>(self);
                                              // The source ends after this call, so its id is
                                              // cleared; the destructor would otherwise try to
                                              // remove a source that no longer exists.
                                              page->offerIdle_ = 0;
                                              page->list().offerAll();
                                            },
                                            self);
                                      }),
                                      self);
                   }),
                   this);
  gtk_accessible_update_property(GTK_ACCESSIBLE(listView_), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 "Received items", -1);
  GtkWidget* scroller = gtk_scrolled_window_new();
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), listView_);

  content_ = gtk_stack_new();
  gtk_widget_set_vexpand(content_, TRUE);
  // refresh selects the stack's children by the names "list" and "empty", so the names have to
  // match there.
  gtk_stack_add_named(GTK_STACK(content_), scroller, "list");
  GtkWidget* empty =
      gtk_label_new("Nothing received yet.\nWhat your devices send here shows up here.");
  gtk_label_set_justify(GTK_LABEL(empty), GTK_JUSTIFY_CENTER);
  gtk_widget_add_css_class(empty, "quelt-dim");
  gtk_stack_add_named(GTK_STACK(content_), empty, "empty");
  gtk_box_append(GTK_BOX(root_), content_);
  refresh();
}

HomePage::~HomePage() {
  // The idle call and the clock's handler hold a raw pointer to the page, so both are taken away
  // before anything they use is released.
  if (offerIdle_) g_source_remove(offerIdle_);
  if (offerClock_) {
    g_signal_handlers_disconnect_by_data(offerClock_, this);
    g_object_unref(offerClock_);
  }
  // The load callbacks capture the page, so pending loads are cancelled before the thumbnails they
  // would write to are released.
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  for (auto& entry : thumbnails_) {
    // A null entry records a picture that could not be shown and holds no reference.
    if (entry.second) g_object_unref(entry.second);
  }
  // Rows outlive nothing of this page: they are told it is gone.
  for (Row* row : rows_) {
    row->item.reset();
    row->page = nullptr;
  }
  // Comes after the loop because it may destroy the row boxes, whose cleanup looks at page: now
  // null, it leaves rows_ alone. list_ is destroyed after this body and empties the model for
  // whoever still holds it.
  g_object_unref(root_);
}

// Cheap to call when nothing changed, since reload stops at an equal version. For the same reason
// it does not redraw rows after a change to settings or picks; callers bind those themselves.
void HomePage::refresh() {
  list_->reload();
  gtk_stack_set_visible_child_name(GTK_STACK(content_), list_->count() > 0 ? "list" : "empty");
}

// An entry with a null texture means the load ended without a picture, which differs from having
// no entry: the first is refused, the second is loading or not asked for.
HomePage::Thumbnail HomePage::thumbnail(const std::string& id) const {
  auto it = thumbnails_.find(id);
  if (it != thumbnails_.end()) return it->second ? Thumbnail::shown : Thumbnail::refused;
  return loading_.count(id) ? Thumbnail::loading : Thumbnail::none;
}

// Fills a row from an item. The widget may have shown another item before, so each part is set or
// hidden again here, whatever the kind.
void HomePage::bind(Row& row, const ReceivedItem& item) {
  row.binding = true;
  // Some callers pass the row's own item to redraw it, so this can assign an item to itself and
  // ReceivedItem has to bear that.
  row.item = item;
  gtk_widget_set_visible(row.pick, picking_);
  gtk_check_button_set_active(GTK_CHECK_BUTTON(row.pick), picks_.ids.count(item.id) > 0);
  if (picks_.ids.count(item.id)) {
    gtk_widget_add_css_class(row.box, "quelt-picked");
  } else {
    gtk_widget_remove_css_class(row.box, "quelt-picked");
  }
  const std::string from = item.senderName.empty() ? item.sender : item.senderName;
  std::string detail = from.empty() ? "" : "From " + from;
  // Emptied and hidden first: a file leaves it that way, a link shows it if there is a second
  // line, and a text shows it.
  gtk_label_set_text(GTK_LABEL(row.body), "");
  gtk_widget_set_visible(row.body, FALSE);
  if (item.kind == "file") {
    gtk_label_set_text(GTK_LABEL(row.title), item.body.c_str());
    // A negative size counts as unknown and is left out; zero is shown.
    const std::string size = item.size >= 0 ? Handoff::size(item.size) : "";
    // The dot is added when both parts exist. A size text of 12 KB with the sender Tablet gives
    // "12 KB · From Tablet"; without a sender just "12 KB" remains.
    detail = size + (size.empty() || detail.empty() ? "" : " \u00B7 ") + detail;
  } else if (item.kind == "link") {
    const std::string title = linkTitle(item);
    gtk_label_set_text(GTK_LABEL(row.title), LinkNotice::title(title, item.body).c_str());
    if (auto second = LinkNotice::text(title, item.body)) {
      gtk_label_set_text(GTK_LABEL(row.body), second->c_str());
      gtk_widget_set_visible(row.body, TRUE);
    }
  } else {
    gtk_label_set_text(GTK_LABEL(row.title), "Text");
    gtk_label_set_markup(GTK_LABEL(row.body), textMarkup(item.body, item.truncated).c_str());
    gtk_widget_set_visible(row.body, TRUE);
  }
  gtk_label_set_text(GTK_LABEL(row.detail), detail.c_str());
  gtk_widget_set_visible(row.detail, !detail.empty());

  KeptItems kept = context_.defaults ? KeptItems::load(*context_.defaults) : KeptItems();
  // The label names what a click will do: a kept item can be marked done, another can be kept.
  gtk_button_set_label(GTK_BUTTON(row.keep), kept.isKept(item.id) ? "Done" : "Keep");
  gtk_accessible_update_property(GTK_ACCESSIBLE(row.keep), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 kept.isKept(item.id) ? "Done" : "Keep", -1);
  const bool file = item.kind == "file" && !item.path.empty();
  gtk_widget_set_visible(row.open, file || item.kind == "link");
  gtk_widget_set_opacity(row.box, item.done ? 0.6 : 1.0);

  // Cleared before a load is asked for; otherwise a reused row would show the last item's picture
  // until the new one arrives.
  gtk_picture_set_paintable(GTK_PICTURE(row.thumb), nullptr);
  gtk_widget_set_visible(row.thumb, FALSE);
  // A link's picture goes with its title: shown only when the title is.
  if ((isPicture(item) && ForwardPictures::loads(item.size)) ||
      (item.kind == "link" && item.image && !linkTitle(item).empty())) {
    wantThumbnail(row, item);
  }
  row.binding = false;
}

// Shows the thumbnail if it is held, or starts a single load per item id and shows the picture
// when it comes. For a link, the caller must have checked that item.image is set.
void HomePage::wantThumbnail(Row& row, const ReceivedItem& item) {
  auto known = thumbnails_.find(item.id);
  if (known != thumbnails_.end()) {
    if (known->second) {
      gtk_picture_set_paintable(GTK_PICTURE(row.thumb), GDK_PAINTABLE(known->second));
      gtk_widget_set_visible(row.thumb, TRUE);
    }
    // Also reached when the earlier load gave no picture, so it is not tried again at each scroll.
    // The entry can go in forgetThumbnails, after which a new bind tries once more.
    return;
  }
  if (loading_.count(item.id)) return;
  // Set before the loader is called, so the callback finds the mark to erase even if it comes at
  // once.
  loading_[item.id] = true;
  const std::string id = item.id;
  // Holds the id and not the row: by the time the picture arrives, the row may show another item,
  // so the rows are searched for the one that has this id now.
  auto shown = [this, id](GdkTexture* t) {
    loading_.erase(id);
    // Runs before the new entry is added, so that entry is not dropped straight away. Entries for
    // rows on screen are kept, so the map can grow past thumbnailsKept.
    if (thumbnails_.size() >= thumbnailsKept) forgetThumbnails();
    // Takes a reference of its own, released in forgetThumbnails or the destructor.
    thumbnails_[id] = t ? GDK_TEXTURE(g_object_ref(t)) : nullptr;
    if (!t) return;
    for (Row* row : rows_) {
      if (row->item && row->item->id == id) {
        gtk_picture_set_paintable(GTK_PICTURE(row->thumb), GDK_PAINTABLE(t));
        gtk_widget_set_visible(row->thumb, TRUE);
      }
    }
  };
  if (item.kind == "link") {
    loadWebPicture(*item.image, thumbnailSide * 2, cancellable_, std::move(shown));
  } else {
    loadPicture(item.path, item.size, thumbnailSide * 2, cancellable_, std::move(shown));
  }
}

void HomePage::fillSendMenu(Row& row) {
  Row* r = &row;
  // Empties the list first, as the row may have been reused for another item since the menu was
  // last open.
  while (GtkWidget* c = gtk_widget_get_first_child(r->devices)) {
    gtk_box_remove(GTK_BOX(r->devices), c);
  }
  if (!r->item) return;
  if (r->item->kind == "file" && !r->item->path.empty()) {
    GtkWidget* folder = smallButton("Show in Folder");
    g_signal_connect(folder, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                       auto* r = static_cast<Row*>(data);
                       gtk_menu_button_popdown(GTK_MENU_BUTTON(r->send));
                       if (r->item && !r->item->path.empty()) showInFolder(r->item->path);
                     }),
                     r);
    gtk_box_append(GTK_BOX(r->devices), folder);
  }
  GtkWidget* copy = smallButton("Copy");
  g_signal_connect(copy, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer data) {
                     auto* r = static_cast<Row*>(data);
                     gtk_menu_button_popdown(GTK_MENU_BUTTON(r->send));
                     if (!r->item || !r->page) return;
                     GdkClipboard* board = gtk_widget_get_clipboard(GTK_WIDGET(b));
                     if (r->item->kind == "file") {
                       GFile* file = g_file_new_for_path(r->item->path.c_str());
                       // Puts the file itself on the clipboard rather than its path as text. The
                       // clipboard keeps its own reference, so file can be released right after.
                       gdk_clipboard_set(board, G_TYPE_FILE, file);
                       g_object_unref(file);
                     } else {
                       gdk_clipboard_set_text(board, r->item->body.c_str());
                     }
                     r->page->context_.say("Copied");
                   }),
                   r);
  gtk_box_append(GTK_BOX(r->devices), copy);
  GtkWidget* heading = gtk_label_new("Send to");
  gtk_widget_add_css_class(heading, "quelt-detail");
  gtk_label_set_xalign(GTK_LABEL(heading), 0);
  gtk_widget_set_margin_top(heading, 6);
  gtk_box_append(GTK_BOX(r->devices), heading);
  // Read at each opening, so the menu lists the devices as they are at that moment.
  auto snapshot = DeviceSnapshot::read(Handoff::devicesFile(context_.environment));
  Targets targets;
  if (snapshot) {
    // The choice of all devices is offered from two devices up. Its empty id becomes an empty
    // optional at the click.
    if (snapshot->devices.size() > 1) {
      targets.emplace_back("", "All Devices");
    }
    for (const auto& d : snapshot->devices) {
      targets.emplace_back(d.id, d.name);
    }
  }
  if (targets.empty()) {
    gtk_box_append(GTK_BOX(r->devices), gtk_label_new("No device to send to"));
  }
  for (const auto& target : targets) {
    GtkWidget* b = smallButton(target.second.c_str());
    // The button owns a copy of the id and frees it with itself, because targets is gone once this
    // call returns.
    g_object_set_data_full(G_OBJECT(b), "quelt-device", g_strdup(target.first.c_str()), g_free);
    g_signal_connect(b, "clicked", G_CALLBACK(+[](GtkButton* button, gpointer data) {
                       auto* r = static_cast<Row*>(data);
                       const std::string id = static_cast<const char*>(
                           g_object_get_data(G_OBJECT(button), "quelt-device"));
                       gtk_menu_button_popdown(GTK_MENU_BUTTON(r->send));
                       if (!r->item || !r->page) return;
                       r->page->sendItem(*r->item, id.empty() ? std::nullopt : std::optional(id));
                     }),
                     r);
    gtk_box_append(GTK_BOX(r->devices), b);
  }
}

// Drops the thumbnails, refused ones included, of items that no bound row shows.
void HomePage::forgetThumbnails() {
  std::set<std::string> shown;
  for (Row* row : rows_) {
    if (row->item) shown.insert(row->item->id);
  }
  for (auto it = thumbnails_.begin(); it != thumbnails_.end();) {
    if (shown.count(it->first)) {
      ++it;
      continue;
    }
    if (it->second) g_object_unref(it->second);
    // erase gives the next position, so the loop must not advance again here.
    it = thumbnails_.erase(it);
  }
}

// Switches an item between kept and done: a kept one is forgotten and marked done in the store,
// another is kept and marked not done. id may refer into the clicked row's own item, which refresh
// can replace, so it must not be read after that call.
void HomePage::keepOrDone(const std::string& id) {
  if (!context_.defaults) return;
  KeptItems kept = KeptItems::load(*context_.defaults);
  if (kept.isKept(id)) {
    kept.forget(id);
    if (context_.store) (void)context_.store->setDone(id, true);
  } else if (kept.keep(id) == KeptItems::Result::full) {
    // Leaves before the save, so a full list changes neither the settings nor the store.
    context_.say(KeptItems::fullMessage());
    return;
  } else if (context_.store) {
    (void)context_.store->setDone(id, false);
  }
  kept.save(*context_.defaults);
  if (context_.settingsChanged) context_.settingsChanged();
  refresh();
  // The kept list lives in the settings: the rows shown say Keep or Done again.
  for (Row* row : rows_) {
    if (row->item) bind(*row, *row->item);
  }
}

void HomePage::setPicking(bool picking) {
  // Set before the toggle button is touched, since the button's handler compares against it.
  // Leaving the mode also forgets the picks.
  picking_ = picking;
  if (!picking) picks_.clear();
  if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(pickToggle_)) != picking) {
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(pickToggle_), picking);
  }
  for (Row* row : rows_) {
    if (row->item) bind(*row, *row->item);
  }
  updatePickBar();
}

void HomePage::togglePick(const std::string& id) {
  // Entering the mode comes first, so the pick is added to a mode that is already on and its check
  // button is visible.
  if (!picking_) setPicking(true);
  picks_.toggle(id);
  for (Row* row : rows_) {
    if (row->item && row->item->id == id) bind(*row, *row->item);
  }
  updatePickBar();
}

void HomePage::updatePickBar() {
  gtk_widget_set_visible(deleteButton_, picking_);
  // The button is shown while picking but can be pressed once something is picked; deletePicked
  // tests the same condition again.
  gtk_widget_set_sensitive(deleteButton_, picks_.active());
}

void HomePage::deletePicked() {
  if (!picks_.active() || !context_.store) return;
  // Copied because setPicking below clears the picks, and the ids are also needed to tidy the kept
  // list.
  std::vector<std::string> ids(picks_.ids.begin(), picks_.ids.end());
  std::int64_t deleted = 0;
  const auto status = context_.store->remove(ids, &deleted);
  // On a failure the picks and the mode stay as they are, so the user can try again without
  // choosing anew.
  if (status != companion::ReceivedStore::Status::ok) {
    context_.say(status == companion::ReceivedStore::Status::busy
                     ? "The list is busy. Try again in a moment."
                     : "These could not be deleted.");
    return;
  }
  if (context_.defaults) {
    KeptItems kept = KeptItems::load(*context_.defaults);
    bool changed = false;
    // forget stands on the left so that it runs for each id. With changed first, the test would
    // stop calling it after the first id that was removed.
    for (const auto& id : ids) changed = kept.forget(id) || changed;
    if (changed) {
      kept.save(*context_.defaults);
      if (context_.settingsChanged) context_.settingsChanged();
    }
  }
  // Picks are cleared before the reload, so the rows that are bound again come up unpicked.
  setPicking(false);
  refresh();
  context_.say(RowPicks::deletedMessage(deleted, false));
}

// Sends an item on to one device, or to all when device is empty as the menu passes it, and tells
// the user how it went. A text that was cut short goes as the file at its path, named note.txt,
// because body holds just the first part.
void HomePage::sendItem(const ReceivedItem& item, std::optional<std::string> device) {
  if (!context_.send) return;
  std::vector<OutboxRequest::Item> items;
  if (item.kind == "link") {
    items.push_back(OutboxRequest::Item::link(item.body, item.title.value_or("")));
  } else if (item.kind == "file" || (item.truncated && !item.path.empty())) {
    const std::string name = item.kind == "file" ? item.body : "note.txt";
    // The file may have been moved or deleted since it arrived, so it is tested first and the
    // message can name it.
    if (!g_file_test(item.path.c_str(), G_FILE_TEST_IS_REGULAR)) {
      context_.say(name + " is no longer on this computer.");
      return;
    }
    items.push_back(OutboxRequest::Item::file(item.path, name));
  } else {
    items.push_back(OutboxRequest::Item::text(item.body));
  }
  // send gives back the problem as text, or nothing when it went well.
  if (auto problem = context_.send(std::move(items), device)) {
    context_.say("Not sent: " + *problem);
  } else {
    context_.say("Sent");
  }
}

std::unique_ptr<Page> homePage(Context& context) {
  return std::make_unique<HomePage>(context);
}

}  // namespace quelt::panel
