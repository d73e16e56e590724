/*
 * Turns phone notification records that arrive as bus calls into desktop notices, and sends what
 * the user does with them back as signals and event lines. A call goes from onMethod through the
 * queue to begin; a Mirror call then runs mirror, show and notify, and finish answers it and lets
 * the next one start. Two maps must agree: shown_ finds a notice by its source and key, and byId_
 * leads from the service's id to that same entry, which is how closed, invoked and replied look it
 * up. An id that byId_ doesn't hold is ignored.
 */
#include "tools/companion/Mirroring.h"

#include "QueltShared/codes/OneTimeCode.h"

namespace quelt::companion {
namespace {

using nlohmann::json;
namespace M = quelt::MirrorNotice;

}  // namespace

Mirroring::Mirroring(GDBusConnection* bus, Setup setup)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))), setup_(std::move(setup)) {
  notices_ = std::make_unique<DesktopNotices>(
      bus_, "quelt", setup_.desktopEntry,
      DesktopNotices::Events{
          [this](std::uint32_t id, std::uint32_t reason) { closed(id, reason); },
          [this](std::uint32_t id, const std::string& action) { invoked(id, action); },
          [this](std::uint32_t id, const std::string& text) { replied(id, text); }});
  GError* error = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(companionBus::introspection, &error);
  static const GDBusInterfaceVTable vtable = {&Mirroring::onMethod, nullptr, nullptr, {}};
  // The object is registered before the name is requested, so a caller that sees the name owned
  // also finds the interface there.
  registration_ = g_dbus_connection_register_object(bus_, objectPath, node->interfaces[0], &vtable,
                                                    this, nullptr, &error);
  g_dbus_node_info_unref(node);
  if (!registration_) {
    error_ = std::string("cannot offer ") + objectPath + ": " + error->message;
    g_error_free(error);
    return;
  }
  // The name is asked for once, without queueing: a second owner is refused at once.
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", setup_.busName.c_str(), 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) {
    error_ = "cannot take the bus name " + setup_.busName + ": " + error->message;
    g_error_free(error);
    return;
  }
  std::uint32_t answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  // With queueing refused, a name held elsewhere gives 3, which sets error_; the object stays
  // registered until the destructor runs.
  if (answer != 1 /* primary owner */ && answer != 4 /* already the owner */) {
    error_ = "the bus name " + setup_.busName + " belongs to another program";
  }
}

Mirroring::~Mirroring() {
  // Calls not answered yet are told the companion has gone.
  if (current_) calls_.push_front(current_);
  current_ = nullptr;
  for (GDBusMethodInvocation* call : calls_) {
    g_dbus_method_invocation_return_dbus_error(call, notShownError, "the companion stopped");
  }
  calls_.clear();
  if (batchTimer_) g_source_remove(batchTimer_);
  if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
  notices_.reset();
  g_object_unref(bus_);
}

void Mirroring::mirror(const MirrorRecord& record, DesktopNotices::Shown done) {
  // What the service offers decides the buttons and the body's escaping: known first.
  notices_->whenReady(
      [this, record, done = std::move(done)]() mutable { show(record, std::move(done)); });
}

void Mirroring::show(const MirrorRecord& r, DesktopNotices::Shown done) {
  if (setup_.shown) {
    // The hook runs before the caller's `done` and only when the service gave an id. `done` may
    // start the next queued call, so the record is handed over before that.
    done = [hook = setup_.shown, r,
            done = std::move(done)](platform::Expected<std::uint32_t> id) mutable {
      if (id) hook(r);
      done(std::move(id));
    };
  }
  const std::string identity = M::identifier(r.source, r.key);
  CodeCopier::Outcome found;
  if (setup_.autoCopier) {
    found = setup_.autoCopier->notice(r.source, r.key, r.title, r.text, r.postedAt, r.serverNow,
                                      r.replay);
  } else {
    found.code = OneTimeCode::find(r.title, r.text);
  }
  auto prior = shown_.find(identity);
  // A notice whose code was copied keeps saying so while it shows that code.
  const bool codeCopied = found.copied || (prior != shown_.end() && prior->second.codeCopied &&
                                           prior->second.code == found.code && found.code);

  Shown shown{r.source, r.key, 0, found.code, codeCopied, {}};
  DesktopNotices::Notice notice;
  // An id of 0 asks the service for a new notice; any other takes the place of the one with that
  // id.
  notice.replaces = prior != shown_.end() ? prior->second.id : 0;
  notice.summary = M::title(r.title, r.app);
  notice.body = M::body(r.title, r.text, r.chat, std::nullopt, false, codeCopied);
  const bool inlineReply = notices_->has(DesktopNotices::inlineReply);
  for (const M::Action& action : r.actions) {
    // Only the first action with input gets the reply field. With inputs "a" and "b", "a" goes
    // into replyAction and "b" becomes an ordinary button, as all inputs do when the service has
    // no inline reply.
    if (action.input && inlineReply && shown.replyAction.empty()) {
      // The service takes one typed answer per notification, in place.
      shown.replyAction = action.id;
      notice.actions.emplace_back(DesktopNotices::inlineReply, action.title);
      notice.replySubmit = M::replySend;
    } else {
      // The wrapped identifier is what lets `invoked` tell a phone action from the copy button and
      // from the service's own actions.
      notice.actions.emplace_back(M::actionIdentifier(action.id), action.title);
    }
  }
  // copierOnDemand is only tested here, not called, so offering the button doesn't open the
  // clipboard.
  if (found.code && (setup_.autoCopier || setup_.copierOnDemand)) {
    notice.actions.emplace_back(M::copyCodeAction, M::copyCodeTitle);
  }
  if (found.copied) {
    // The notice says "Code copied" once it is so: shown when the code is on the board.
    std::weak_ptr<Mirroring*> alive = self_;
    setup_.autoCopier->whenWritten(
        [alive, identity, shown, notice, done = std::move(done)]() mutable {
          if (auto self = alive.lock()) (*self)->notify(identity, shown, notice, std::move(done));
        });
    return;
  }
  notify(identity, shown, notice, std::move(done));
}

void Mirroring::notify(const std::string& identity, Shown shown,
                       const DesktopNotices::Notice& notice, DesktopNotices::Shown done) {
  const std::uint32_t replaces = notice.replaces;
  notices_->notify(notice, [this, identity, shown, replaces,
                            done = std::move(done)](platform::Expected<std::uint32_t> id) mutable {
    if (id) {
      // The notice replaced may have been closed meanwhile: looked up again.
      if (replaces) byId_.erase(replaces);
      shown.id = *id;
      shown_[identity] = shown;
      byId_[*id] = identity;
      setup_.emit({{"shown",
                    {{"source", shown.source},
                     {"key", shown.key},
                     {"id", *id},
                     {"replaced", replaces != 0},
                     {"codeCopied", shown.codeCopied}}}});
    }
    // Called last, once both maps are up to date, since `finish` may go straight on to a queued
    // Dismiss for this very notice.
    done(std::move(id));
  });
}

void Mirroring::dismiss(const std::string& source, const std::string& key) {
  auto it = shown_.find(M::identifier(source, key));
  if (it == shown_.end()) return;
  const std::uint32_t id = it->second.id;
  // Both entries go before the close request, so the closing event that follows finds no id and
  // isn't reported to the phone as the user's dismissal.
  byId_.erase(id);
  shown_.erase(it);
  notices_->close(id);
  setup_.emit({{"closed", {{"source", source}, {"key", key}}}});
}

void Mirroring::closeAll() {
  for (const auto& [identity, shown] : shown_) notices_->close(shown.id);
  notices_->flush();
  shown_.clear();
  byId_.clear();
  // Dismissals still waiting for the timer go out now.
  sendDismissals();
}

void Mirroring::closed(std::uint32_t id, std::uint32_t reason) {
  auto it = byId_.find(id);
  if (it == byId_.end()) return;
  auto shown = shown_.find(it->second);
  // Erased only after the lookup above, which reads the identity out of this entry.
  byId_.erase(it);
  if (shown == shown_.end()) return;
  const Shown notice = shown->second;
  shown_.erase(shown);
  // A notice that closed for another reason, such as expiry, is forgotten here but stays on the
  // phone.
  if (reason != DesktopNotices::dismissed) return;
  dismissals_.add(notice.source, notice.key);
  // The first dismissal starts the timer and later ones don't extend it: those at 0, 50 and 150 ms
  // leave together at about 200 ms, and one at 210 ms starts a new batch.
  if (!batchTimer_) batchTimer_ = g_timeout_add(batchMs, &Mirroring::onBatchDue, this);
}

void Mirroring::invoked(std::uint32_t id, const std::string& action) {
  auto it = byId_.find(id);
  if (it == byId_.end()) return;
  auto found = shown_.find(it->second);
  if (found == shown_.end()) return;
  // A copy: what follows may hand over events that close this notice.
  const Shown shown = found->second;
  // Copying is handled on the desktop alone; no Action signal goes to the phone.
  if (action == M::copyCodeAction) {
    if (!shown.code) return;
    CodeCopier* copier = setup_.autoCopier;
    if (!copier && setup_.copierOnDemand) copier = setup_.copierOnDemand();
    if (!copier) {
      setup_.emit({{"error", "no clipboard to copy the code to"}});
      return;
    }
    copier->copy(*shown.code);
    std::weak_ptr<Mirroring*> alive = self_;
    // The event line waits for the write, so it reports a code that is on the clipboard and not
    // just a button press.
    copier->whenWritten([alive, source = shown.source, key = shown.key] {
      if (auto self = alive.lock())
        (*self)->setup_.emit({{"codeCopied", {{"source", source}, {"key", key}}}});
    });
    return;
  }
  auto phone = M::phoneAction(action);
  if (!phone) return;  // the service's own, such as "default"
  setup_.emit({{"action", {{"source", shown.source}, {"key", shown.key}, {"id", *phone}}}});
  signal("Action", g_variant_new("(sss)", shown.source.c_str(), shown.key.c_str(), phone->c_str()));
}

void Mirroring::replied(std::uint32_t id, const std::string& text) {
  auto it = byId_.find(id);
  if (it == byId_.end()) return;
  auto found = shown_.find(it->second);
  if (found == shown_.end()) return;
  const Shown shown = found->second;
  // Without a phone action behind the reply field there is no id to send the text under.
  if (shown.replyAction.empty()) return;
  setup_.emit({{"reply",
                {{"source", shown.source},
                 {"key", shown.key},
                 {"id", shown.replyAction},
                 {"text", text}}}});
  signal("Reply", g_variant_new("(ssss)", shown.source.c_str(), shown.key.c_str(),
                                shown.replyAction.c_str(), text.c_str()));
}

gboolean Mirroring::onBatchDue(gpointer self) {
  auto* mirroring = static_cast<Mirroring*>(self);
  // Cleared first, because returning G_SOURCE_REMOVE already ends this source and sendDismissals
  // would otherwise remove it as well.
  mirroring->batchTimer_ = 0;
  mirroring->sendDismissals();
  return G_SOURCE_REMOVE;
}

void Mirroring::sendDismissals() {
  if (batchTimer_) g_source_remove(batchTimer_);
  batchTimer_ = 0;
  // One signal per source: keys "a" and "b" from one phone and "c" from another make two signals.
  for (const DismissalBatch::Group& group : dismissals_.drain()) {
    setup_.emit({{"dismissed", {{"source", group.source}, {"keys", group.keys}}}});
    GVariantBuilder keys;
    g_variant_builder_init(&keys, G_VARIANT_TYPE("as"));
    for (const std::string& key : group.keys) g_variant_builder_add(&keys, "s", key.c_str());
    // g_variant_new consumes the builder, so it needs no clearing.
    signal("Dismissed", g_variant_new("(sas)", group.source.c_str(), &keys));
  }
}

void Mirroring::signal(const char* name, GVariant* parameters) {
  // The null destination broadcasts the signal; the call takes over the floating `parameters`, so
  // callers don't release them.
  g_dbus_connection_emit_signal(bus_, nullptr, objectPath, interfaceName, name, parameters,
                                nullptr);
}

void Mirroring::onMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant*, GDBusMethodInvocation* invocation, gpointer self) {
  auto* mirroring = static_cast<Mirroring*>(self);
  mirroring->calls_.push_back(invocation);
  mirroring->next();
}

void Mirroring::next() {
  while (!current_ && !calls_.empty()) {
    // Set before `begin`, because `finish` takes the call to answer from current_. Given Mirror,
    // Dismiss, Mirror, the first stops the loop; its `finish` calls back here, the Dismiss is
    // answered at once and the second Mirror becomes current.
    current_ = calls_.front();
    calls_.pop_front();
    if (begin(current_)) current_ = nullptr;
  }
}

bool Mirroring::begin(GDBusMethodInvocation* invocation) {
  const std::string_view name = g_dbus_method_invocation_get_method_name(invocation);
  GVariant* parameters = g_dbus_method_invocation_get_parameters(invocation);
  if (name == "Mirror") {
    gsize size = 0;
    GVariant* record = g_variant_get_child_value(parameters, 0);
    const gchar* text = g_variant_get_string(record, &size);
    auto parsed = MirrorRecord::parse(std::string_view(text, size));
    // `text` points into `record`, so it is released only after parsing.
    g_variant_unref(record);
    if (!parsed) {
      g_dbus_method_invocation_return_dbus_error(invocation, badRecordError,
                                                 parsed.error().message.c_str());
      return true;
    }
    if (setup_.muted && setup_.muted(parsed->app)) {
      setup_.emit(
          {{"muted", {{"app", parsed->app}, {"id", M::identifier(parsed->source, parsed->key)}}}});
      // An empty success: the caller gets the same answer as for a notice that was shown.
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return true;
    }
    mirror(*parsed, [this](platform::Expected<std::uint32_t> shown) { finish(shown); });
    return false;
  }
  if (name == "Dismiss") {
    const gchar* source = nullptr;
    const gchar* key = nullptr;
    // "&s" borrows the strings from the call's parameters, so `dismiss` must run before the call
    // is answered and released.
    g_variant_get(parameters, "(&s&s)", &source, &key);
    dismiss(source, key);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  return true;
}

// The service answered for the current call's notice: the call is answered, and the
// next one begins.
void Mirroring::finish(const platform::Expected<std::uint32_t>& shown) {
  GDBusMethodInvocation* call = current_;
  // Emptied before `next`, which takes nothing from the queue while a call is current.
  current_ = nullptr;
  if (call) {
    if (shown) {
      g_dbus_method_invocation_return_value(call, nullptr);
    } else {
      g_dbus_method_invocation_return_dbus_error(call, notShownError,
                                                 shown.error().message.c_str());
    }
  }
  next();
}

}  // namespace quelt::companion
