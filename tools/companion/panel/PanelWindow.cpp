/*
 * Builds the panel's window and keeps its pages, header and look in step with the files and
 * services around it. The constructor fills the shared context, builds the widgets and pages, and
 * then starts the timer and bus watches that drive later changes. A tick looks at the links file
 * and the store's version; signing in or out and a tray coming or going rebuild the header, which
 * settles the page again through show. For screenshots the same window is led through its pages by
 * painted frames and timeouts. Everything runs on the main thread.
 */
#include "tools/companion/panel/PanelWindow.h"

#include <sys/stat.h>

#include <algorithm>

#include "QueltShared/look/AppearanceChoice.h"
#include "QueltShared/look/NativeSurfaces.h"
#include "QueltShared/preferences/LocalPreferences.h"
#include "QueltShared/setup/PanelHeader.h"
#include "platform/gtk/HostingView.h"
#include "quelt/Settings.h"
#include "tools/companion/panel/Outbox.h"

namespace quelt::panel {

namespace {

namespace ui = platform::ui;

// While this bus name has an owner, the window takes a tray to be present.
constexpr const char* trayWatcher = "org.kde.StatusNotifierWatcher";
constexpr int sayMilliseconds = 4000;

// The window's backdrop, drawn by the same surfaces as every other panel.
class Backdrop : public ui::RootView {
 public:
  ui::View body(const ui::Environment& environment) const override {
    return NativeBackdrop{0}.body(environment);
  }
};

// Only an ASCII first letter is raised: "settings" becomes "Settings", and an empty name stays
// empty.
std::string labelOf(std::string_view page) {
  std::string label(page);
  if (!label.empty()) label[0] = static_cast<char>(g_ascii_toupper(label[0]));
  return label;
}

// Has to list the same names as the factories in the constructor; show ignores a page missing
// here.
bool isPageName(std::string_view name) {
  return name == "home" || name == "notifications" || name == "devices" || name == "settings" ||
         name == "more" || name == "setup";
}

// Folds time, size and inode into one number that is only compared for equality. A file of 100
// bytes with inode 5 adds 700 and 155 to its time in nanoseconds. No value means the file could
// not be looked up.
std::optional<std::int64_t> stamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec +
         static_cast<std::int64_t>(st.st_size) * 7 + static_cast<std::int64_t>(st.st_ino) * 31;
}

}  // namespace

// The order matters: the context must be filled before a page is made, the look applied before
// widgets are built with it, and the links read before the first page is chosen.
PanelWindow::PanelWindow(GtkApplication* application, Options options)
    : options_(std::move(options)) {
  if (!options_.settingsPath.empty()) {
    defaults_ = std::make_unique<platform::FileDefaults>(options_.settingsPath);
  }
  std::string error;
  // The companion owns the store (it checks it and puts a corrupt one aside); the panel
  // reads and changes it beside the companion.
  store_ = companion::ReceivedStore::openShared(options_.dataFolder + "/received.sqlite3", &error);
  if (!store_) g_warning("The received items cannot be read: %s", error.c_str());

  // The pages get plain pointers; defaults_ and store_ keep the ownership. Either pointer may be
  // null, and the pages have to cope with that.
  context_.defaults = defaults_.get();
  context_.store = store_.get();
  context_.environment = options_.environment;
  context_.dataFolder = options_.dataFolder;
  context_.settingsChanged = [this] { settingsChanged(); };
  context_.lookChanged = [this] { applyLook(); };
  context_.say = [this](const std::string& message) { say(message); };
  context_.send = [this](std::vector<OutboxRequest::Item> items,
                         std::optional<std::string> device) {
    return sendThroughOutbox(options_.environment, std::move(items), std::move(device));
  };
  context_.show = [this](const std::string& page) { show(page); };

  // Screenshot runs pass no application and get a plain window.
  window_ = application ? gtk_application_window_new(application) : gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(window_), "quelt");
  gtk_window_set_default_size(GTK_WINDOW(window_), 420, 640);
  gtk_widget_add_css_class(window_, "quelt-panel");
  // Closing hides: the panel comes back as it was when the companion toggles it again.
  gtk_window_set_hide_on_close(GTK_WINDOW(window_), TRUE);

  backdrop_ = std::make_unique<platform::gtk::HostingView>(std::make_shared<Backdrop>());
  GtkWidget* root = gtk_overlay_new();
  // The backdrop is the overlay's main child, so it lies behind the header and pages, which are
  // laid over it.
  gtk_overlay_set_child(GTK_OVERLAY(root), backdrop_->widget());

  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  header_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_widget_add_css_class(header_, "quelt-header");
  gtk_widget_set_margin_start(header_, 8);
  gtk_widget_set_margin_end(header_, 8);
  gtk_widget_set_margin_top(header_, 8);
  gtk_widget_set_margin_bottom(header_, 4);
  gtk_box_append(GTK_BOX(column), header_);

  stack_ = gtk_stack_new();
  gtk_stack_set_transition_type(GTK_STACK(stack_), GTK_STACK_TRANSITION_TYPE_NONE);
  gtk_widget_set_vexpand(stack_, TRUE);
  gtk_widget_set_hexpand(stack_, TRUE);
  gtk_box_append(GTK_BOX(column), stack_);
  gtk_overlay_add_overlay(GTK_OVERLAY(root), column);
  // An overlay normally takes its size from the main child alone. Measuring the column too keeps
  // the window from becoming too small for its pages.
  gtk_overlay_set_measure_overlay(GTK_OVERLAY(root), column, TRUE);

  sayLabel_ = GTK_WIDGET(
      g_object_new(GTK_TYPE_LABEL, "accessible-role", GTK_ACCESSIBLE_ROLE_STATUS, nullptr));
  gtk_widget_add_css_class(sayLabel_, "quelt-say");
  gtk_widget_set_halign(sayLabel_, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(sayLabel_, GTK_ALIGN_END);
  // The message lies over the page, so clicks must pass through it to the rows beneath.
  gtk_widget_set_can_target(sayLabel_, FALSE);
  gtk_label_set_wrap(GTK_LABEL(sayLabel_), TRUE);
  gtk_widget_set_visible(sayLabel_, FALSE);
  gtk_overlay_add_overlay(GTK_OVERLAY(root), sayLabel_);
  gtk_window_set_child(GTK_WINDOW(window_), root);

  applyLook();
  const std::pair<const char*, std::unique_ptr<Page> (*)(Context&)> factories[] = {
      {"home", homePage},       {"notifications", notificationsPage},
      {"devices", devicesPage}, {"settings", settingsPage},
      {"setup", setupPage},     {"more", morePage}};
  for (const auto& [name, make] : factories) {
    auto page = make(context_);
    // A factory may give no page; show then finds no entry in pages_ and leaves the window as it
    // is.
    if (!page) continue;
    gtk_stack_add_named(GTK_STACK(stack_), page->widget(), name);
    pages_[name] = std::move(page);
  }

  readLinks();
  buildHeader();
  show(options_.page.empty() ? std::string("home") : options_.page);

  tickTimer_ = g_timeout_add(
      250,
      [](gpointer self) -> gboolean {
        static_cast<PanelWindow*>(self)->tick();
        return G_SOURCE_CONTINUE;
      },
      this);
  if (options_.watchTray) {
    // GDBus reports the current state soon after the watch starts and then each change. setTray
    // drops reports that change nothing.
    trayWatch_ = g_bus_watch_name(
        G_BUS_TYPE_SESSION, trayWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
          static_cast<PanelWindow*>(self)->setTray(true);
        },
        [](GDBusConnection*, const gchar*, gpointer self) {
          static_cast<PanelWindow*>(self)->setTray(false);
        },
        this, nullptr);
  }
  if (options_.watchAppearance && g_getenv("DBUS_SESSION_BUS_ADDRESS")) {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  }
  if (bus_) {
    // The first argument of this signal is the settings namespace, so only changes to the
    // desktop's appearance arrive. The handler ignores the value sent and works the look out
    // again.
    appearanceSignal_ = g_dbus_connection_signal_subscribe(
        bus_, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Settings", "SettingChanged",
        "/org/freedesktop/portal/desktop", "org.freedesktop.appearance",
        G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           gpointer self) { static_cast<PanelWindow*>(self)->applyLook(); },
        this, nullptr);
  }
}

// Stops everything that holds a plain pointer to the window first, then destroys the widgets, then
// the pages. The pages go while defaults_ and store_ still exist, as the context points at both.
PanelWindow::~PanelWindow() {
  if (shots_ && shots_->clock) g_signal_handlers_disconnect_by_data(shots_->clock, this);
  shots_.reset();
  if (appearanceSignal_) g_dbus_connection_signal_unsubscribe(bus_, appearanceSignal_);
  if (bus_) g_object_unref(bus_);
  if (trayWatch_) g_bus_unwatch_name(trayWatch_);
  if (tickTimer_) g_source_remove(tickTimer_);
  if (sayTimer_) g_source_remove(sayTimer_);
  gtk_window_destroy(GTK_WINDOW(window_));
  pages_.clear();
}

// A window that is visible but behind another is brought forward; only the active one is hidden.
void PanelWindow::toggle() {
  if (gtk_widget_get_visible(window_) && gtk_window_is_active(GTK_WINDOW(window_))) {
    gtk_widget_set_visible(window_, FALSE);
  } else {
    present();
  }
}

// Settings and links may have changed while the window was hidden. Reloading the settings comes
// first because the look and the page are both read from them.
void PanelWindow::present() {
  if (defaults_) defaults_->reload();
  applyLook();
  readLinks();
  if (Page* p = page(currentPage())) p->refresh();
  gtk_window_present(GTK_WINDOW(window_));
}

// The way every page change goes, whether from a button, a page, the command line or a rebuilt
// header. An unknown name or a page that was not made leaves the window unchanged.
void PanelWindow::show(const std::string& name) {
  if (!isPageName(name)) return;
  std::string target = name;
  // Signed out, only "more" and "setup" can be reached: asking for "settings" shows "setup".
  if (!signedIn_ && target != "more" && target != "setup") target = "setup";
  if (signedIn_ && target == "setup" && name != "setup") target = "home";
  if (!pages_.count(target)) return;
  gtk_stack_set_visible_child_name(GTK_STACK(stack_), target.c_str());
  pages_[target]->refresh();
  // Marks the current button by style class and by accessible state. When the header has no button
  // for the page, none is marked.
  for (const auto& [page, button] : buttons_) {
    if (page == target) {
      gtk_widget_add_css_class(button, "quelt-current");
    } else {
      gtk_widget_remove_css_class(button, "quelt-current");
    }
    gtk_accessible_update_state(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_STATE_SELECTED,
                                page == target, -1);
  }
}

std::string PanelWindow::currentPage() const {
  const char* name = gtk_stack_get_visible_child_name(GTK_STACK(stack_));
  return name ? name : "";
}

std::vector<std::string> PanelWindow::headerLabels() const {
  std::vector<std::string> labels;
  for (const auto& entry : buttons_)
    labels.push_back(gtk_button_get_label(GTK_BUTTON(entry.second)));
  return labels;
}

// Searches by the label shown, such as "Settings", and not by the page name "settings". Gives null
// when the header has no such button.
GtkWidget* PanelWindow::headerButton(const std::string& label) const {
  for (const auto& entry : buttons_) {
    if (label == gtk_button_get_label(GTK_BUTTON(entry.second))) return entry.second;
  }
  return nullptr;
}

Page* PanelWindow::page(const std::string& name) const {
  auto it = pages_.find(name);
  return it == pages_.end() ? nullptr : it->second.get();
}

// Makes the buttons anew from the sign-in and tray state, then shows a page that still fits that
// state. show does not call back into this method, so the two cannot loop.
void PanelWindow::buildHeader() {
  for (const auto& entry : buttons_) gtk_box_remove(GTK_BOX(header_), entry.second);
  // The list holds plain pointers, and removing the buttons from the box may have freed them.
  buttons_.clear();
  for (const PanelHeader::Button& button : PanelHeader::buttons(signedIn_, tray_, true)) {
    const std::string name(button.rawValue());
    const std::string label = labelOf(name);
    // Each switches a page: a tab to assistive technology, the current one selected.
    GtkWidget* widget =
        GTK_WIDGET(g_object_new(GTK_TYPE_BUTTON, "label", label.c_str(), "accessible-role",
                                GTK_ACCESSIBLE_ROLE_TAB, nullptr));
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   label.c_str(), -1);
    gtk_button_set_has_frame(GTK_BUTTON(widget), FALSE);
    // The name is a local of this loop, so the button gets a copy of its own, freed with the
    // button.
    g_object_set_data_full(G_OBJECT(widget), "quelt-page", g_strdup(name.c_str()), g_free);
    g_signal_connect(widget, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer self) {
                       const char* page =
                           static_cast<const char*>(g_object_get_data(G_OBJECT(b), "quelt-page"));
                       static_cast<PanelWindow*>(self)->show(page);
                     }),
                     this);
    gtk_box_append(GTK_BOX(header_), widget);
    buttons_.emplace_back(name, widget);
  }
  // The page shown must be one the header leads to, or setup.
  std::string current = currentPage();
  if (current.empty()) return;
  const bool offered = std::any_of(buttons_.begin(), buttons_.end(),
                                   [&](const auto& entry) { return entry.first == current; });
  // Example: the notifications page is shown and the tray goes away. The header no longer offers
  // that page, so a signed-in user lands on "home".
  if (!offered && current != "setup") {
    show(signedIn_ ? "home" : "setup");
  } else if (signedIn_ && current == "setup") {
    show("home");
  } else {
    // Showing the same page again marks its newly made button as current.
    show(current);
  }
}

void PanelWindow::setTray(bool present) {
  if (present == tray_) return;
  tray_ = present;
  buildHeader();
}

void PanelWindow::readLinks() {
  // The companion replaces the file whole: a new name, time or size is a new file.
  auto now = stamp(LinksFile::path(options_.dataFolder));
  if (now == linksStamp_ && now) return;
  linksStamp_ = now;
  bool signedIn = false;
  if (now) {
    // A file that cannot be read counts as signed out.
    if (auto links = LinksFile::read(options_.dataFolder)) signedIn = links->signedIn();
  }
  // Done even when the sign-in state stays the same, because other contents of the file may have
  // changed.
  if (Page* devices = page("devices")) devices->refresh();
  // An empty header is filled even when the state did not change, as on the first call.
  if (signedIn == signedIn_ && !buttons_.empty()) return;
  signedIn_ = signedIn;
  if (stack_ && !pages_.empty()) buildHeader();
}

// Works out appearance and text scale from the settings and applies both to the backdrop, the
// window and the style sheet. Without settings nothing is forced and the scale is 1.0.
void PanelWindow::applyLook() {
  std::optional<platform::AppearanceName> forced;
  double scale = 1.0;
  if (defaults_) {
    forced = AppearanceChoice::saved(*defaults_).nsAppearance();
    scale = TextSizeChoice::saved(*defaults_).scale();
  }
  TextScale::current = scale;
  backdrop_->setAppearance(forced);
  // Read back from the backdrop, since forced may be empty and the appearance in effect is then
  // known only there.
  const platform::AppearanceName appearance = backdrop_->environment().appearance();
  // Adding one class and removing the other leaves exactly one of them, whichever was set before.
  if (platform::isDarkName(appearance)) {
    gtk_widget_add_css_class(window_, "quelt-dark");
    gtk_widget_remove_css_class(window_, "quelt-light");
  } else {
    gtk_widget_add_css_class(window_, "quelt-light");
    gtk_widget_remove_css_class(window_, "quelt-dark");
  }
  style_.apply(Look{appearance, scale});
}

void PanelWindow::say(const std::string& message) {
  said_ = message;
  gtk_label_set_text(GTK_LABEL(sayLabel_), message.c_str());
  gtk_widget_set_visible(sayLabel_, TRUE);
  // Gives each message its full four seconds: one shown three seconds after another hides at seven
  // seconds, not at four.
  if (sayTimer_) g_source_remove(sayTimer_);
  sayTimer_ = g_timeout_add(
      sayMilliseconds,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<PanelWindow*>(data);
        // The source ends with this call, so its id must be forgotten; a later say or the
        // destructor would otherwise remove an id that no longer exists.
        self->sayTimer_ = 0;
        gtk_widget_set_visible(self->sayLabel_, FALSE);
        return G_SOURCE_REMOVE;
      },
      this);
}

void PanelWindow::tick() {
  readLinks();
  if (!store_) return;
  const std::int64_t version = store_->version();
  if (version == storeVersion_) return;
  // Remembered before the pages refresh, so a change to the store made meanwhile shows up as a new
  // version at the next tick.
  storeVersion_ = version;
  if (Page* home = page("home")) home->refresh();
  if (Page* notices = page("notifications")) notices->refresh();
}

// Calls the action over the bus without waiting for an answer, so a busy companion does not hold
// up the panel.
void PanelWindow::settingsChanged() {
  std::string path = "/" + std::string(settings::companionAppId);
  // GApplication exports its actions at a path made from its id: a.b.c becomes /a/b/c.
  std::replace(path.begin(), path.end(), '.', '/');
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  // The companion may not run; then it reads the settings when it starts.
  g_dbus_connection_call(bus, settings::companionAppId, path.c_str(), "org.gtk.Actions", "Activate",
                         g_variant_new("(sava{sv})", "settings", nullptr, nullptr), nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, nullptr, nullptr);
  g_object_unref(bus);
}

// Queues the pages and returns; the pictures are made later from the main loop, each page in light
// and then dark. A painted frame or a timeout leads to writeShot, then nextShot, until endShots
// reports through done.
void PanelWindow::screenshots(const std::string& dir, std::function<void(platform::Failure)> done) {
  shots_ = std::make_unique<Shots>();
  shots_->dir = dir;
  shots_->kept = currentPage();
  shots_->done = std::move(done);
  for (const auto& entry : buttons_) shots_->pages.push_back(entry.first);
  // The notifications page too, which the header offers only beside a tray, and setup.
  for (const char* more : {"notifications", "setup"}) {
    // Signed out, show would turn this page into "setup", and the picture would carry the wrong
    // name.
    if (more == std::string("notifications") && !signedIn_) continue;
    auto& pages = shots_->pages;
    if (std::find(pages.begin(), pages.end(), more) == pages.end() && pages_.count(more)) {
      pages.emplace_back(more);
    }
  }
  gtk_window_present(GTK_WINDOW(window_));
  shots_->clock = gtk_widget_get_frame_clock(window_);
  if (!shots_->clock) {
    endShots(platform::Error{"RenderError", "QueltRenderErrorDomain", 2, 0,
                             "cannot draw: the window was never shown"});
    return;
  }
  // Our own reference keeps the clock valid until the handler has been disconnected from it.
  g_object_ref(shots_->clock);
  // Each painted frame: once three have passed since the page was set up (its rows are
  // made in the first), the picture is written and the next one set up.
  g_signal_connect(shots_->clock, "after-paint",
                   G_CALLBACK(+[](GdkFrameClock* clock, gpointer self) {
                     auto* w = static_cast<PanelWindow*>(self);
                     GtkWidget* content = gtk_window_get_child(GTK_WINDOW(w->window_));
                     // With a start frame of 10, nothing is written before the counter reaches 13.
                     if (gdk_frame_clock_get_frame_counter(clock) < w->shots_->startFrame + 3 ||
                         !gtk_widget_get_mapped(content)) {
                       // GTK paints only when something asks for it, so the next frame has to be
                       // requested or the count would stand still.
                       gtk_widget_queue_draw(w->window_);
                       return;
                     }
                     // More frames may be painted before the idle call runs; one pending call is
                     // enough.
                     if (w->shots_->idle) return;
                     w->shots_->idle = g_idle_add_once(
                         [](gpointer self) {
                           auto* w = static_cast<PanelWindow*>(self);
                           w->shots_->idle = 0;
                           // endShots takes shots_ away, so nothing here may touch it afterwards.
                           if (auto failed = w->writeShot()) return w->endShots(failed);
                           w->nextShot();
                         },
                         self);
                   }),
                   this);
  nextShot();
}

void PanelWindow::nextShot() {
  Shots& s = *shots_;
  // Otherwise the previous picture's timeout could write the new page before it is painted.
  if (s.timeout) g_source_remove(s.timeout);
  s.timeout = 0;
  // Each page takes two numbers, even for light and odd for dark. With three pages they run from 0
  // to 5, and 5 is the third page in dark.
  if (s.next >= s.pages.size() * 2) return endShots(std::nullopt);
  const auto appearance =
      s.next % 2 == 0 ? platform::AppearanceName::aqua : platform::AppearanceName::darkAqua;
  backdrop_->setAppearance(appearance);
  style_.apply(Look{backdrop_->environment().appearance(), TextScale::current});
  show(s.pages[s.next / 2]);
  // Read after the page is set up, so that frames painted earlier do not count.
  s.startFrame = gdk_frame_clock_get_frame_counter(s.clock);
  // Written as it is when the frames are slow to come.
  s.timeout = g_timeout_add_once(
      3000,
      [](gpointer self) {
        auto* w = static_cast<PanelWindow*>(self);
        w->shots_->timeout = 0;
        if (auto failed = w->writeShot()) return w->endShots(failed);
        w->nextShot();
      },
      this);
  gtk_widget_queue_draw(window_);
}

platform::Failure PanelWindow::writeShot() {
  Shots& s = *shots_;
  // Moves on before drawing, and the rest uses the old number: shot 3 is the second page and its
  // name ends in "-dark.png".
  const std::size_t shot = s.next++;
  GtkWidget* content = gtk_window_get_child(GTK_WINDOW(window_));
  const int width = gtk_widget_get_width(content);
  const int height = gtk_widget_get_height(content);
  GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window_));
  const std::string path =
      s.dir + "/" + s.pages[shot / 2] + (shot % 2 == 1 ? "-dark.png" : "-light.png");
  if (!renderer || width <= 0 || height <= 0) {
    return platform::Error{"RenderError", "QueltRenderErrorDomain", 2, 0,
                           "cannot draw " + path + ": the window was never shown"};
  }
  // Draws the window's child and not the window, so the title bar is left out.
  g_autoptr(GdkPaintable) paintable = gtk_widget_paintable_new(content);
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, snapshot, width, height);
  const graphene_rect_t viewport =
      GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
  g_autoptr(GskRenderNode) node = gtk_snapshot_free_to_node(snapshot);
  // A snapshot with nothing in it gives no node; a transparent one stands in so that a picture is
  // still written.
  if (!node) {
    const GdkRGBA clear{0, 0, 0, 0};
    node = gsk_color_node_new(&clear, &viewport);
  }
  g_autoptr(GdkTexture) texture = gsk_renderer_render_texture(renderer, node, &viewport);
  if (!texture || !gdk_texture_save_to_png(texture, path.c_str())) {
    return platform::Error{"RenderError", "QueltRenderErrorDomain", 2, 0,
                           "cannot draw " + path + ": the renderer gave no picture"};
  }
  return std::nullopt;
}

// Removes the sources that would otherwise reach for shots_ after it is gone. Each sets its id to
// zero when it runs, so only pending ones are removed here.
PanelWindow::Shots::~Shots() {
  if (timeout) g_source_remove(timeout);
  if (idle) g_source_remove(idle);
  // Its window disconnected its handler from the clock.
  if (clock) g_object_unref(clock);
}

void PanelWindow::endShots(platform::Failure failure) {
  // Taken out of the member first, so the run already counts as over when done is called, and its
  // remains are freed when this method returns.
  std::unique_ptr<Shots> s = std::move(shots_);
  // The frame handler reads shots_, which is now empty, so it must not run again.
  if (s->clock) g_signal_handlers_disconnect_by_data(s->clock, this);
  // Brings back the saved appearance in place of the one forced for the pictures, before the page
  // that was open is shown again.
  applyLook();
  show(s->kept);
  if (s->done) s->done(std::move(failure));
}

}  // namespace quelt::panel
