/*
 * Talks to the desktop's notification service over GDBus without blocking, except in flush(). A
 * watch on the service's name feeds ownerIs(), which moves generation_ so that an answer meant for
 * an earlier owner is dropped; ask() fills capabilities_ and then runs the callers that
 * whenReady() kept waiting. notify() chooses plain or escaped text from those capabilities, so it
 * belongs after whenReady() has called back. Signals come in through onSignal() and go out to the
 * Events handlers. The calls that have a callback share cancel_, and a cancelled result tells the
 * callback that the object no longer exists.
 */
#include "tools/companion/DesktopNotices.h"

#include <memory>

namespace quelt::companion {
namespace {

constexpr const char* objectPath = "/org/freedesktop/Notifications";
constexpr const char* interfaceName = "org.freedesktop.Notifications";
// A busy notification server can take seconds to draw; GDBus's own default is 25 s.
constexpr int callTimeoutMs = 25000;

std::string escaped(const std::string& text) {
  gchar* e = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
  std::string out = e;
  g_free(e);
  return out;
}

}  // namespace

DesktopNotices::DesktopNotices(GDBusConnection* bus, std::string appName, std::string desktopEntry,
                               Events events)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
      appName_(std::move(appName)),
      desktopEntry_(std::move(desktopEntry)),
      events_(std::move(events)) {
  // Only the notification service's own signals: another program on the bus must not be
  // able to dismiss a notice or press its actions in the user's name.
  subscription_ = g_dbus_connection_signal_subscribe(bus_, serviceName, interfaceName, nullptr,
                                                     objectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                     &DesktopNotices::onSignal, this, nullptr);
  watch_ = g_bus_watch_name_on_connection(bus_, serviceName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                          &DesktopNotices::onOwner, &DesktopNotices::onNoOwner,
                                          this, nullptr);
}

// Cancelling comes first: replies still outstanding then finish as cancelled, and their callbacks
// return without touching this object. The watch and the subscription hold a bare this, so both
// must go before the members do.
DesktopNotices::~DesktopNotices() {
  g_cancellable_cancel(cancel_);
  g_object_unref(cancel_);
  g_bus_unwatch_name(watch_);
  g_dbus_connection_signal_unsubscribe(bus_, subscription_);
  g_object_unref(bus_);
}

void DesktopNotices::onOwner(GDBusConnection*, const gchar*, const gchar* owner, gpointer self) {
  static_cast<DesktopNotices*>(self)->ownerIs(owner);
}

void DesktopNotices::onNoOwner(GDBusConnection*, const gchar*, gpointer self) {
  static_cast<DesktopNotices*>(self)->ownerIs("");
}

// Another owner may offer other capabilities: what was known, or failed, is forgotten.
// The first owner seen keeps an answer that came before the watch told of it.
void DesktopNotices::ownerIs(const std::string& owner) {
  if (owner == owner_) return;
  // Example: whenReady() asks at startup and the answer arrives before the watch reports the first
  // owner; it is taken as that owner's and kept. After a failed ask a new owner counts as a change
  // instead, which clears failed_ and lets the next whenReady() ask again.
  const bool first = owner_.empty() && !owner.empty() && !failed_;
  owner_ = owner;
  if (first) return;
  // An ask sent under generation 3 finds 4 when it returns and is ignored, so asking_ can be
  // cleared here although that call is still out.
  ++generation_;
  known_ = failed_ = asking_ = false;
  capabilities_.clear();
  // Callers still waiting were counting on the ask that has just gone stale; without a new one
  // nothing would call them.
  if (!waiting_.empty()) ask();
}

// May run ready before returning, so the caller must have its own state in order first. A failed
// ask counts as ready too: has() then says no to everything. Callers that come while an ask is out
// share its answer.
void DesktopNotices::whenReady(std::function<void()> ready) {
  if (known_ || failed_) {
    ready();
    return;
  }
  waiting_.push_back(std::move(ready));
  if (!asking_) ask();
}

// Asks the service (starting it, when it is started on demand) for its capabilities.
void DesktopNotices::ask() {
  asking_ = true;
  struct Asked {
    DesktopNotices* self;
    unsigned generation;
  };
  g_dbus_connection_call(
      bus_, serviceName, objectPath, interfaceName, "GetCapabilities", nullptr,
      G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, cancel_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* asked = static_cast<Asked*>(data);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        // Cancelled means the destructor has run: asked->self dangles and must not be read, not
        // even for its generation.
        const bool gone = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        DesktopNotices* self = gone ? nullptr : asked->self;
        const bool stale = self && asked->generation != self->generation_;
        delete asked;
        g_clear_error(&error);
        if (!self || stale) {
          if (reply) g_variant_unref(reply);
          return;
        }
        self->asking_ = false;
        if (reply) {
          GVariantIter* iter = nullptr;
          const gchar* c = nullptr;
          g_variant_get(reply, "(as)", &iter);
          while (g_variant_iter_next(iter, "&s", &c)) self->capabilities_.insert(c);
          g_variant_iter_free(iter);
          g_variant_unref(reply);
          self->known_ = true;
        } else {
          self->failed_ = true;
        }
        // known_ or failed_ is settled before the list is moved out, so a callback that calls
        // whenReady() again is served at once and does not grow the vector being walked.
        auto waiting = std::move(self->waiting_);
        self->waiting_.clear();
        for (auto& ready : waiting) ready();
      },
      new Asked{this, generation_});
}

bool DesktopNotices::has(const std::string& capability) const {
  return capabilities_.count(capability) > 0;
}

void DesktopNotices::notify(const Notice& notice, Shown done) {
  const bool markup = has("body-markup");
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // The service takes the actions as one flat list, identifier then label: two actions make four
  // strings.
  for (const auto& [id, label] : notice.actions) {
    g_variant_builder_add(&actions, "s", id.c_str());
    g_variant_builder_add(&actions, "s", label.c_str());
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                        g_variant_new_string(desktopEntry_.c_str()));
  if (!notice.category.empty()) {
    g_variant_builder_add(&hints, "{sv}", "category",
                          g_variant_new_string(notice.category.c_str()));
  }
  if (!notice.replySubmit.empty()) {
    g_variant_builder_add(&hints, "{sv}", "x-kde-reply-submit-button-text",
                          g_variant_new_string(notice.replySubmit.c_str()));
  }
  const std::string body = markup ? escaped(notice.body) : notice.body;
  // g_variant_new consumes both builders and the call takes the floating result, so nothing is
  // freed here.
  g_dbus_connection_call(
      bus_, serviceName, objectPath, interfaceName, "Notify",
      g_variant_new("(susssasa{sv}i)", appName_.c_str(), notice.replaces, "",
                    notice.summary.c_str(), body.c_str(), &actions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, cancel_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Owns the heap copy of done on every path out, the cancelled one included, where it is
        // freed without being called.
        std::unique_ptr<Shown> then(static_cast<Shown*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
          g_error_free(error);
          return;  // the object is gone
        }
        if (!reply) {
          std::string message = error ? error->message : "no answer";
          g_clear_error(&error);
          (*then)(platform::Error{"NotifyError", "org.freedesktop.Notifications", 0, 0,
                                  "the notification service did not show it: " + message});
          return;
        }
        std::uint32_t id = 0;
        g_variant_get(reply, "(u)", &id);
        g_variant_unref(reply);
        (*then)(id);
      },
      new Shown(std::move(done)));
}

// Nothing waits for the answer: the notice is gone for us at once, and the server's
// NotificationClosed follows.
void DesktopNotices::close(std::uint32_t id) {
  // Sent without cancel_, so a close made just before this object is destroyed is not cancelled
  // with the rest.
  g_dbus_connection_call(bus_, serviceName, objectPath, interfaceName, "CloseNotification",
                         g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NONE, callTimeoutMs,
                         nullptr, nullptr, nullptr);
}

void DesktopNotices::flush() {
  // GDBus writes from a worker thread, so a program that exits right after close() could leave the
  // message unsent; this blocks until the queue is written.
  g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
}

void DesktopNotices::onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                              const gchar* signal, GVariant* parameters, gpointer self) {
  auto* notices = static_cast<DesktopNotices*>(self);
  const std::string_view name = signal;
  std::uint32_t id = 0;
  // The type is checked before unpacking because g_variant_get requires a matching format. The id
  // is not compared with those notify() returned, so the handlers have to recognise their own.
  if (name == "NotificationClosed" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    std::uint32_t reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    if (notices->events_.closed) notices->events_.closed(id, reason);
  } else if (name == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    if (notices->events_.invoked) notices->events_.invoked(id, action);
  } else if (name == "NotificationReplied" &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    const gchar* text = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &text);
    if (notices->events_.replied) notices->events_.replied(id, text);
  }
}

}  // namespace quelt::companion
