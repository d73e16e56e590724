// The devices the phone links know: paired ones in the user's order with the default
// first, whether each can be reached now, the default device and its one-time note, the
// order choice, devices seen but not paired, and where to get quelt for the platforms the
// user has no device on yet. Reads the links file again every second while shown, so a
// device that comes or goes shows at once.
#include "QueltShared/devices/DefaultTarget.h"
#include "QueltShared/devices/TargetOrder.h"
#include "QueltShared/setup/GetQuelt.h"
#include "tools/companion/panel/LinksFile.h"
#include "tools/companion/panel/PageParts.h"
#include "tools/companion/panel/Panel.h"

namespace quelt::panel {
namespace {

constexpr std::string_view reachableText = "Connected";
constexpr std::string_view unreachableText = "Not connected";
// No more platforms are suggested once the user has this many devices.
constexpr std::int64_t suggestUntil = 5;

// An id without wording of its own falls back to the plain label, so a platform added to GetQuelt
// later still gets a usable button.
std::string platformLabel(std::string_view platform) {
  if (platform == "chromium") return "Get quelt for Chrome";
  if (platform == "android") return "Get quelt for Android";
  if (platform == "macos") return "Get quelt for Mac";
  return "Get quelt";
}

class DevicesPage final : public Page {
 public:
  // Builds the fixed top row once and leaves everything that depends on the links file to refresh,
  // which fills body_. That split lets the order choice keep its state and focus while the devices
  // below it are replaced.
  explicit DevicesPage(Context& context) : context_(context) {
    GtkWidget* content = nullptr;
    // Sinking the floating reference makes the page an owner of root_, so the widget stays alive
    // until the destructor even if its container lets go of it first.
    root_ = g_object_ref_sink(parts::scrollingPage(&content));
    GtkWidget* top = parts::row();
    GtkWidget* title = parts::heading("Devices");
    gtk_widget_set_hexpand(title, TRUE);
    gtk_box_append(GTK_BOX(top), title);
    gtk_box_append(GTK_BOX(top), parts::label("Order by", "dim-label"));
    std::vector<std::string_view> labels(TargetSort::labels.begin(), TargetSort::labels.end());
    TargetSort sort = context_.defaults ? TargetOrderStore(*context_.defaults).sort()
                                        : TargetSort(TargetSort::recent);
    // The sort's enum number is used as the selected position, and the callback maps a position
    // back through allCases. The enum values, labels and allCases therefore have to stay in the
    // same order.
    sortChoice_ =
        parts::choice(labels, static_cast<guint>(TargetSort::Case(sort)), [this](guint at) {
          // The size check keeps a position past the end out of allCases; GTK's own value for
          // "nothing selected" is such a number.
          if (!context_.defaults || at >= TargetSort::allCases.size()) return;
          TargetOrderStore(*context_.defaults).setSort(TargetSort::allCases[at]);
          parts::changed(context_);
          refresh();
        });
    gtk_widget_set_name(sortChoice_, "targetSort");
    parts::name(sortChoice_, "Order devices by");
    gtk_widget_set_valign(sortChoice_, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(top), sortChoice_);
    gtk_box_append(GTK_BOX(content), top);
    body_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
    gtk_box_append(GTK_BOX(content), body_);
    timer_ = g_timeout_add(1000, &DevicesPage::tick, this);
    refresh();
  }

  // tick reaches the page through a raw pointer and reads root_, so the timer is stopped before
  // the widget is released.
  ~DevicesPage() override {
    g_source_remove(timer_);
    g_object_unref(root_);
  }

  GtkWidget* widget() override { return root_; }

  // Rebuilds body_ from a fresh reading. The order choice, the default buttons, the note and tick
  // all end here, so what is shown comes from the stores rather than from widget state.
  void refresh() override {
    parts::clear(body_);
    // Kept even when the reading gave nothing, because tick compares against it: a links file that
    // stays absent then causes no rebuild each second.
    links_ = LinksFile::read(context_.dataFolder);
    const auto& links = links_;
    // A file that could not be read and one that lists no links are treated alike. Returning here
    // also guards the uses of links below.
    if (!links || links->links.empty()) {
      gtk_box_append(GTK_BOX(body_),
                     parts::label("No phone link is running on this computer, so no devices "
                                  "are known."));
      GtkWidget* setup = parts::button("Set up a phone", [this] {
        if (context_.show) context_.show("setup");
      });
      gtk_widget_set_halign(setup, GTK_ALIGN_START);
      gtk_box_append(GTK_BOX(body_), setup);
      addDownloads({});
      return;
    }
    std::vector<LinkDevice> paired = links->paired();
    DefaultTarget::Ids ids;
    for (const LinkDevice& d : paired) ids.push_back(d.id);
    // Stays empty when there are no defaults, so no row is marked as the default and the note is
    // skipped.
    DefaultTarget::Id chosen;
    if (context_.defaults) {
      TargetOrderStore order(*context_.defaults);
      // The sort runs before defaultFirst. The other way round, the sort could move the default
      // away from the top again.
      paired = TargetOrder::order(
          paired, order.sort(), order.used(), std::nullopt,
          [](const LinkDevice& d) -> const std::string& { return d.id; },
          [](const LinkDevice& d) -> const std::string& { return d.name; });
      chosen = DefaultTarget::saved(*context_.defaults);
      paired = DefaultTarget::defaultFirst(
          paired, chosen, [](const LinkDevice& d) -> const std::string& { return d.id; });
    }

    // The lookup gives nothing for an id that is not among the paired devices, for example a saved
    // default that has since been unpaired.
    std::string defaultName = DefaultTarget::value(ids, chosen, [&](const std::string& id) {
      for (const LinkDevice& d : paired) {
        if (d.id == id) return std::optional<std::string>(d.name);
      }
      return std::optional<std::string>();
    });
    gtk_box_append(GTK_BOX(body_), parts::label("Default device: " + defaultName));
    if (context_.defaults && DefaultTarget::offered(chosen, ids) &&
        DefaultTarget::noteDue(DefaultTarget::explained(*context_.defaults), chosen)) {
      // DefaultTarget::none is the text for having no default. It becomes an empty optional here,
      // so the note is not worded as if that text were a device's name.
      addNote(defaultName == DefaultTarget::none ? std::nullopt
                                                 : std::optional<std::string>(defaultName));
    }

    if (paired.empty()) {
      gtk_box_append(GTK_BOX(body_),
                     parts::label("No device is paired yet. Pair your phone with the phone "
                                  "link, and it shows here."));
    }
    for (const LinkDevice& d : paired) {
      bool isDefault = chosen && text::equal(d.id, *chosen);
      gtk_box_append(GTK_BOX(body_), deviceRow(d, isDefault));
    }

    // Pointers into links_, valid because links_ is not assigned again before this call ends.
    std::vector<const LinkDevice*> others;
    for (const LinkDevice& d : links->devices) {
      if (!d.paired) others.push_back(&d);
    }
    if (!others.empty()) {
      gtk_box_append(GTK_BOX(body_), parts::heading("Not paired"));
      for (const LinkDevice* d : others) {
        gtk_box_append(GTK_BOX(body_),
                       parts::label(d->name + " \u2014 pair it from the phone link to send to it",
                                    "dim-label"));
      }
    }
    // Two devices of one platform add two entries, and a type that maps to no platform adds none.
    std::vector<std::string> platforms;
    for (const LinkDevice& d : links->paired()) {
      if (auto p = LinksFile::platformOf(d.type)) platforms.push_back(*p);
    }
    addDownloads(platforms);
  }

 private:
  GtkWidget* deviceRow(const LinkDevice& d, bool isDefault) {
    GtkWidget* box = parts::row();
    gtk_widget_add_css_class(box, "card");
    GtkWidget* texts = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_widget_set_hexpand(texts, TRUE);
    gtk_box_append(GTK_BOX(texts), parts::label(d.name, "heading"));
    std::string state(d.reachable ? reachableText : unreachableText);
    if (isDefault) state += " \u00b7 Default";
    gtk_box_append(GTK_BOX(texts), parts::label(state, "dim-label"));
    gtk_box_append(GTK_BOX(box), texts);
    // Copied because d refers to a list local to refresh, which is gone by the time the button is
    // clicked.
    std::string id = d.id;
    GtkWidget* action = isDefault ? parts::button("Clear default", [this] { choose(std::nullopt); })
                                  : parts::button("Make default", [this, id] { choose(id); });
    // Several rows can carry a button with the same words, so the name given here includes the
    // device.
    parts::name(action, (isDefault ? "Clear default " : "Make default ") + d.name);
    gtk_widget_set_valign(action, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(box), action);
    return box;
  }

  void addNote(const std::optional<std::string>& name) {
    GtkWidget* note = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_widget_add_css_class(note, "card");
    gtk_box_append(GTK_BOX(note), parts::label(DefaultTarget::noteTitle(name), "heading"));
    gtk_box_append(GTK_BOX(note), parts::label(DefaultTarget::noteBody(name)));
    GtkWidget* ok = parts::button(DefaultTarget::noteAction, [this] {
      // No check is needed here: refresh adds the note when context_.defaults is set and not
      // otherwise.
      DefaultTarget::markExplained(*context_.defaults);
      parts::changed(context_);
      refresh();
    });
    gtk_widget_set_halign(ok, GTK_ALIGN_END);
    gtk_box_append(GTK_BOX(note), ok);
    gtk_box_append(GTK_BOX(body_), note);
  }

  // An empty id clears the default. The choice is saved before refresh, which reads it back to
  // place the device and its button.
  void choose(const DefaultTarget::Id& id) {
    if (!context_.defaults) return;
    DefaultTarget::save(id, *context_.defaults);
    parts::changed(context_);
    refresh();
  }

  // Takes the platforms the user already has. When nothing is missing, the heading is left out as
  // well.
  void addDownloads(const std::vector<std::string>& platforms) {
    std::vector<std::string> missing =
        GetQuelt::missing(platforms, suggestUntil, GetQuelt::macSuggestions());
    if (missing.empty()) return;
    gtk_box_append(GTK_BOX(body_), parts::heading("Get quelt on your other devices"));
    for (const std::string& platform : missing) {
      std::string url = GetQuelt::url(platform).absoluteString();
      GtkWidget* link =
          gtk_link_button_new_with_label(url.c_str(), platformLabel(platform).c_str());
      gtk_widget_set_halign(link, GTK_ALIGN_START);
      gtk_box_append(GTK_BOX(body_), link);
    }
  }

  // The mapped test comes first, so a hidden page reads no file. Comparing with links_ matters
  // because refresh replaces the widgets: doing that each second would take the focus from a
  // button in use.
  static gboolean tick(gpointer data) {
    auto* self = static_cast<DevicesPage*>(data);
    if (gtk_widget_get_mapped(self->root_) &&
        LinksFile::read(self->context_.dataFolder) != self->links_) {
      self->refresh();
    }
    // Keeps the source alive, which is also what keeps timer_ valid for the destructor to remove.
    return G_SOURCE_CONTINUE;
  }

  // Held by reference, so the context has to outlive the page.
  Context& context_;
  GtkWidget* root_ = nullptr;
  GtkWidget* body_ = nullptr;
  GtkWidget* sortChoice_ = nullptr;
  std::optional<Links> links_;
  guint timer_ = 0;
};

}  // namespace

std::unique_ptr<Page> devicesPage(Context& context) {
  return std::make_unique<DevicesPage>(context);
}

}  // namespace quelt::panel
