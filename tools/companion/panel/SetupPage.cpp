// The first-run steps, while no phone link knows a paired device: how to link a phone
// through KDE Connect or GSConnect, then, once a device is paired, a test send to it.
// Watches the links file while shown, so the page moves on as soon as the pairing lands.
#include "QueltShared/devices/DefaultTarget.h"
#include "QueltShared/setup/SetupCopy.h"
#include "tools/companion/panel/LinksFile.h"
#include "tools/companion/panel/PageParts.h"
#include "tools/companion/panel/Panel.h"

namespace quelt::panel {
namespace {

// One titled list of instructions. The views point at string literals, which last as long as the
// program; text built at run time would need an owner elsewhere.
struct Steps {
  std::string_view title;
  std::vector<std::string_view> lines;
};

const Steps kdeConnect = {
    "With KDE Connect",
    {"1. Install KDE Connect on this computer (the kdeconnect package) if it is not there yet.",
     "2. On your phone, install the KDE Connect app from its app store and open it.",
     "3. Keep the phone and this computer on the same Wi-Fi network.",
     "4. In the phone app, pick this computer and tap \u201cPair\u201d, or run kdeconnect-app "
     "here, pick the phone and choose \u201cPair\u201d.",
     "5. Accept the pairing request on the other device."}};

const Steps gsConnect = {
    "With GSConnect (GNOME)",
    {"1. Turn on the GSConnect extension in GNOME's Extensions app (package "
     "gnome-shell-extension-gsconnect).",
     "2. On your phone, install the KDE Connect app and open it.",
     "3. Keep the phone and this computer on the same Wi-Fi network.",
     "4. Open the GSConnect menu in the top bar, choose Mobile Settings, pick the phone and "
     "choose \u201cPair\u201d, or pair from the phone app.",
     "5. Accept the pairing request on the other device."}};

// The instructions are fixed, and only test_ changes: showTest redraws it from links_, sent_,
// sending_ and error_. These change in refresh, in sendTest and in the one-second tick, each of
// which calls showTest afterwards.
class SetupPage final : public Page {
 public:
  explicit SetupPage(Context& context) : context_(context) {
    GtkWidget* content = nullptr;
    root_ = g_object_ref_sink(parts::scrollingPage(&content));
    gtk_box_append(GTK_BOX(content), parts::heading("Set up quelt"));
    gtk_box_append(GTK_BOX(content),
                   parts::label("quelt sends through the phone link of your desktop. Link your "
                                "phone once, and everything you share goes to it."));
    for (const Steps* steps : {&kdeConnect, &gsConnect}) {
      gtk_box_append(GTK_BOX(content), parts::heading(steps->title));
      for (std::string_view line : steps->lines) {
        gtk_box_append(GTK_BOX(content), parts::label(line));
      }
    }
    test_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_box_append(GTK_BOX(content), test_);
    // The timer runs for the whole life of the page, shown or not; tick itself skips the work
    // while the page is hidden.
    timer_ = g_timeout_add(1000, &SetupPage::tick, this);
    refresh();
  }

  ~SetupPage() override {
    // The source still exists here because tick always asks to continue. It has to go, since it
    // holds a bare pointer to the page.
    g_source_remove(timer_);
    g_object_unref(root_);
  }

  GtkWidget* widget() override { return root_; }

  // Starts the test over: the links are read again and an earlier success or error is forgotten,
  // which makes the button usable once more.
  void refresh() override {
    links_ = LinksFile::read(context_.dataFolder);
    sent_ = false;
    sending_ = false;
    error_.reset();
    showTest();
  }

 private:
  // The device the test goes to: the default when it is paired, else the only paired
  // device; nullopt (every device) when there are several and no default.
  [[nodiscard]] std::optional<LinkDevice> target() const {
    if (!links_) return std::nullopt;
    std::vector<LinkDevice> paired = links_->paired();
    if (context_.defaults) {
      if (auto chosen = DefaultTarget::saved(*context_.defaults)) {
        for (const LinkDevice& d : paired) {
          if (text::equal(d.id, *chosen)) return d;
        }
      }
    }
    if (paired.size() == 1) return paired.front();
    return std::nullopt;
  }

  // Until the links show a device, this draws only a waiting line, whose text depends on whether a
  // phone link has been found at all. After that it draws the button with the outcome of the last
  // test.
  void showTest() {
    parts::clear(test_);
    gtk_box_append(GTK_BOX(test_), parts::heading("Try it"));
    if (!links_ || !links_->signedIn()) {
      gtk_box_append(GTK_BOX(test_),
                     parts::label(links_ && !links_->links.empty()
                                      ? "The phone link runs. Waiting for a paired device\u2026"
                                      : "Waiting for KDE Connect or GSConnect to start\u2026",
                                  "dim-label"));
      return;
    }
    auto device = target();
    GtkWidget* button =
        parts::button(SetupCopy::testButton(sent_, sending_), [this] { sendTest(); });
    gtk_widget_set_name(button, "testButton");
    // A failed test leaves both flags false, so it can be tried again; after a success the button
    // stays off until refresh.
    gtk_widget_set_sensitive(button, !sent_ && !sending_);
    gtk_widget_set_halign(button, GTK_ALIGN_START);
    gtk_box_append(GTK_BOX(test_), button);
    if (sent_) {
      std::optional<std::string> name;
      if (device) name = device->name;
      gtk_box_append(GTK_BOX(test_), parts::label(SetupCopy::testSentNote(name)));
      GtkWidget* done = parts::button("Done", [this] {
        if (context_.show) context_.show("home");
      });
      gtk_widget_set_halign(done, GTK_ALIGN_START);
      gtk_box_append(GTK_BOX(test_), done);
    }
    if (error_) {
      GtkWidget* e = parts::label(*error_, "error");
      gtk_accessible_update_property(GTK_ACCESSIBLE(e), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                     "Error", -1);
      gtk_box_append(GTK_BOX(test_), e);
    }
  }

  // Sends the test text to the target, or to no particular device when target gives none. It first
  // checks that someone can receive it, and ends by redrawing with either the success note or an
  // error.
  void sendTest() {
    if (sent_ || sending_ || !links_) return;
    error_.reset();
    auto device = target();
    bool reachable = false;
    for (const LinkDevice& d : links_->paired()) {
      // A known target must itself be reachable; another device being reachable does not count.
      // Without a target, one reachable device is enough.
      if (d.reachable && (!device || d.id == device->id)) reachable = true;
    }
    if (!reachable) {
      // The result is used unchecked, so SetupCopy must keep a message for this code.
      error_ = std::string(*SetupCopy::errorMessage(std::string("NETWORK_ERROR")));
      showTest();
      return;
    }
    sending_ = true;
    showTest();
    std::optional<std::string> wrong;
    if (context_.send) {
      std::optional<std::string> to;
      if (device) to = device->id;
      // The outcome is the return value: empty means success, otherwise it holds an error code or
      // text.
      wrong = context_.send({OutboxRequest::Item::text(std::string(SetupCopy::testText))}, to);
    } else {
      wrong = "Sending is not available.";
    }
    sending_ = false;
    if (wrong) {
      auto known = SetupCopy::errorMessage(*wrong);
      // A code that SetupCopy knows becomes its message; anything else is shown as it came.
      error_ = known ? std::string(*known) : *wrong;
    } else {
      sent_ = true;
    }
    showTest();
  }

  static gboolean tick(gpointer data) {
    auto* self = static_cast<SetupPage*>(data);
    // A hidden page does not read the file. The first tick after it is shown again catches up.
    if (!gtk_widget_get_mapped(self->root_)) return G_SOURCE_CONTINUE;
    auto now = LinksFile::read(self->context_.dataFolder);
    // Redrawing only on a difference keeps the button from being replaced every second. Unlike
    // refresh, this leaves the test's result in place.
    if (now != self->links_) {
      self->links_ = std::move(now);
      self->showTest();
    }
    return G_SOURCE_CONTINUE;
  }

  Context& context_;
  GtkWidget* root_ = nullptr;
  GtkWidget* test_ = nullptr;
  // Empty until a read of the links file has succeeded.
  std::optional<Links> links_;
  bool sent_ = false;
  bool sending_ = false;
  std::optional<std::string> error_;
  guint timer_ = 0;
};

}  // namespace

std::unique_ptr<Page> setupPage(Context& context) {
  return std::make_unique<SetupPage>(context);
}

}  // namespace quelt::panel
