/*
 * Serves KDE's job view interfaces on the bus and shows the transfers that other programs report
 * there as notices. onNameGone() asks for the service names when nobody has them, requestView()
 * exports an object for each job, and onMethod() leads the job's calls to jobCall(). Said gathers
 * what the program sends, pace() decides when a notice is due, and post() sends it through
 * DesktopNotices, one at a time for each job. A job leaves through end(), except when this object
 * is destroyed, and its stages go to report_.
 */
#include "tools/companion/JobViews.h"

#include <algorithm>
#include <string_view>
#include <variant>

namespace quelt::companion {
namespace {

// The interfaces as the desktop's shell offers them: the server's, the question KDE's
// programs ask first, and each job's.
constexpr const char* introspection = R"(<node>
  <interface name="org.kde.JobViewServerV2">
    <method name="requestView">
      <arg name="desktopEntry" type="s" direction="in"/>
      <arg name="capabilities" type="i" direction="in"/>
      <arg name="hints" type="a{sv}" direction="in"/>
      <arg name="trackerPath" type="o" direction="out"/>
    </method>
  </interface>
  <interface name="org.kde.kuiserver">
    <method name="requiresJobTracker">
      <arg type="b" direction="out"/>
    </method>
  </interface>
  <interface name="org.kde.JobViewV3">
    <method name="terminate">
      <arg name="errorCode" type="u" direction="in"/>
      <arg name="errorMessage" type="s" direction="in"/>
      <arg name="hints" type="a{sv}" direction="in"/>
      <annotation name="org.freedesktop.DBus.Method.NoReply" value="true"/>
    </method>
    <method name="update">
      <arg name="properties" type="a{sv}" direction="in"/>
      <annotation name="org.freedesktop.DBus.Method.NoReply" value="true"/>
    </method>
    <signal name="updateRequested"/>
    <signal name="suspendRequested"/>
    <signal name="resumeRequested"/>
    <signal name="cancelRequested"/>
  </interface>
</node>)";

constexpr const char* serverInterface = "org.kde.JobViewServerV2";
constexpr const char* trackerInterface = "org.kde.kuiserver";
constexpr const char* jobInterface = "org.kde.JobViewV3";
constexpr std::string_view jobPathPrefix = "/JobViewServer/JobView_";

// Parsed once and kept for the life of the process, since the interface infos handed to GDBus
// point into it.
GDBusNodeInfo* node() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection, nullptr);
  return info;
}

GDBusInterfaceInfo* interfaceInfo(const char* name) {
  return g_dbus_node_info_lookup_interface(node(), name);
}

// Monotonic, so a changed wall clock neither holds back nor hurries a notice.
double seconds() {
  return static_cast<double>(g_get_monotonic_time()) / 1e6;
}

// At most Said::maxText bytes, cut where a character starts (the bus hands over valid
// UTF-8).
std::string cut(const char* text) {
  std::string_view s(text);
  if (s.size() <= JobViews::Said::maxText) return std::string(s);
  // s[end] is the first byte left out. If it continues a character (bits 10xxxxxx), the cut moves
  // back to where that character begins, so a three-byte character that straddles the limit is
  // dropped whole.
  std::size_t end = JobViews::Said::maxText;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xc0) == 0x80) --end;
  return std::string(s.substr(0, end));
}

// A count or an amount: any integer type the programs send, when it is not negative.
std::optional<std::uint64_t> amount(GVariant* value) {
  switch (g_variant_classify(value)) {
    case G_VARIANT_CLASS_UINT64:
      return g_variant_get_uint64(value);
    case G_VARIANT_CLASS_UINT32:
      return g_variant_get_uint32(value);
    case G_VARIANT_CLASS_INT64: {
      const gint64 v = g_variant_get_int64(value);
      if (v >= 0) return static_cast<std::uint64_t>(v);
      return std::nullopt;
    }
    case G_VARIANT_CLASS_INT32: {
      const gint32 v = g_variant_get_int32(value);
      if (v >= 0) return static_cast<std::uint64_t>(v);
      return std::nullopt;
    }
    // Doubles, booleans and strings end up here; take() then keeps the value it had, as it does
    // for a negative amount.
    default:
      return std::nullopt;
  }
}

std::optional<std::string> text(GVariant* value) {
  if (!g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) return std::nullopt;
  return cut(g_variant_get_string(value, nullptr));
}

// "/data/photos/" gives "photos", a name without a slash gives itself, and "/" gives an empty
// name, which take() does not add.
std::string baseName(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const auto slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

}  // namespace

// Lives on the heap, so a reference to it stays good while the map changes. Asynchronous callbacks
// keep the number instead and look it up again, as the job may have ended by then.
struct JobViews::Job {
  std::uint64_t number = 0;
  std::string client;  // the unique name that asked for it
  std::string path;
  guint registration = 0;
  // Settled from the hints in requestView(); a destUrl sent later changes Said::kind() but not
  // this.
  TransferKind kind = TransferKind::send;
  TransferPacing pacing;
  Said said;
  // Its notice.
  std::uint32_t noticeId = 0;
  bool posting = false;  // a notice is on its way: its id is not known yet
  bool again = false;    // ... and it is to be paced again once it is
  guint timer = 0;
  double timerAt = 0;

  explicit Job(double startedAt) : pacing(startedAt) {}
};

// notices is held by reference and must outlive this object, whose destructor closes notices
// through it.
JobViews::JobViews(GDBusConnection* bus, DesktopNotices& notices, Reporter report, Options options)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
      notices_(notices),
      report_(std::move(report)),
      options_(std::move(options)) {
  static const GDBusInterfaceVTable vtable = {&JobViews::onMethod, nullptr, nullptr, {}};
  // The objects are exported before the names are watched, and so before one can be claimed: a
  // program that finds the name finds its methods too.
  registrations_[0] = g_dbus_connection_register_object(
      bus_, objectPath, interfaceInfo(serverInterface), &vtable, this, nullptr, nullptr);
  registrations_[1] = g_dbus_connection_register_object(
      bus_, objectPath, interfaceInfo(trackerInterface), &vtable, this, nullptr, nullptr);
  names_[0].name = serviceName;
  names_[1].name = trackerServiceName;
  for (Name& name : names_) {
    name.watch = g_bus_watch_name_on_connection(bus_, name.name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                &JobViews::onNameOwner, &JobViews::onNameGone, this,
                                                nullptr);
  }
}

JobViews::~JobViews() {
  *alive_ = false;
  // Jobs still open are dropped here without an ended report. Their timers hold a bare pointer to
  // this object, so they must be removed.
  for (auto& [number, job] : jobs_) {
    if (job->timer) g_source_remove(job->timer);
    g_dbus_connection_unregister_object(bus_, job->registration);
    if (job->noticeId && !job->posting) notices_.close(job->noticeId);
  }
  jobs_.clear();
  for (auto& [client, watch] : clients_) g_bus_unwatch_name(watch);
  for (Name& name : names_) {
    g_bus_unwatch_name(name.watch);
    if (name.ours) {
      g_dbus_connection_call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", name.name),
                             nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    }
  }
  for (guint registration : registrations_) {
    g_dbus_connection_unregister_object(bus_, registration);
  }
  g_object_unref(bus_);
}

void JobViews::onNameOwner(GDBusConnection*, const gchar* name, const gchar* owner, gpointer self) {
  static_cast<JobViews*>(self)->ownerIs(name, owner);
}

// Nobody has it: ask for it, neither replacing anyone nor waiting in line. The watch tells
// who got it.
void JobViews::onNameGone(GDBusConnection* bus, const gchar* name, gpointer self) {
  // The loss is handled first, so the jobs end before the name is asked for again.
  static_cast<JobViews*>(self)->ownerIs(name, "");
  constexpr guint32 allowReplacement = 0x1, doNotQueue = 0x4;
  g_dbus_connection_call(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name, allowReplacement | doNotQueue), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

void JobViews::ownerIs(const std::string& name, const std::string& owner) {
  const bool primary = name == serviceName;
  Name& claim = names_[primary ? 0 : 1];
  const bool was = claim.ours;
  const bool wasKnown = claim.known;
  claim.ours = !owner.empty() && owner == g_dbus_connection_get_unique_name(bus_);
  // Until the request is answered nobody owns it: not yet known.
  claim.known = !owner.empty();
  if (!primary) return;
  if (was && !claim.ours) {
    // end() erases from jobs_, so the numbers are copied before the first call.
    std::vector<std::uint64_t> numbers;
    for (const auto& [number, job] : jobs_) numbers.push_back(number);
    for (std::uint64_t number : numbers) {
      end(number, serviceTaken, "another program took over the job view service");
    }
  }
  // Example: we lose the name and nobody has it, so known is false and nothing is said. Once the
  // watch reports an owner, known turns true, which differs from before, and offerChanged_ runs
  // with the outcome settled.
  if ((was != claim.ours || wasKnown != claim.known) && claim.known && offerChanged_) {
    offerChanged_();
  }
}

void JobViews::onMethod(GDBusConnection*, const gchar* sender, const gchar* path,
                        const gchar* interface, const gchar* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<JobViews*>(data);
  // One handler serves all the exported objects, so it sorts by interface first. Each path has to
  // answer the invocation exactly once.
  const std::string_view in = interface;
  const std::string_view name = method;
  if (in == trackerInterface && name == "requiresJobTracker") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (in == serverInterface && name == "requestView") {
    GVariant* hints = g_variant_get_child_value(parameters, 2);
    self->requestView(sender ? sender : "", hints, invocation);
    g_variant_unref(hints);
  } else if (in == jobInterface) {
    auto found = std::find_if(self->jobs_.begin(), self->jobs_.end(),
                              [&](const auto& entry) { return entry.second->path == path; });
    if (found == self->jobs_.end()) {
      g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.DBus.Error.UnknownObject", "No such job");
      return;
    }
    Job& job = *found->second;
    // Job paths are plain counted numbers, so knowing one proves nothing. The bus fills in the
    // sender, and only the connection that asked for the job may change it.
    if (!sender || job.client != sender) {
      g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.DBus.Error.AccessDenied",
          "This job belongs to the program that asked for it");
      return;
    }
    self->jobCall(job, std::string(name), parameters, invocation);
  } else {
    g_dbus_method_invocation_return_dbus_error(
        invocation, "org.freedesktop.DBus.Error.UnknownMethod", "No such method");
  }
}

void JobViews::requestView(const std::string& sender, GVariant* hints,
                           GDBusMethodInvocation* invocation) {
  if (!offered()) {
    g_dbus_method_invocation_return_dbus_error(invocation, notOffered,
                                               "This program does not offer the job view service");
    return;
  }
  if (jobs_.size() >= options_.maxJobs) {
    g_dbus_method_invocation_return_dbus_error(
        invocation, tooManyJobs,
        ("At most " + std::to_string(options_.maxJobs) + " jobs at once").c_str());
    return;
  }
  // Numbers are not reused, so a late call or answer for an ended job cannot reach a newer one.
  const std::uint64_t number = ++lastJob_;
  auto job = std::make_unique<Job>(seconds());
  job->number = number;
  job->client = sender;
  job->path = std::string(jobPathPrefix) + std::to_string(number);
  static const GDBusInterfaceVTable vtable = {&JobViews::onMethod, nullptr, nullptr, {}};
  GError* error = nullptr;
  job->registration = g_dbus_connection_register_object(
      bus_, job->path.c_str(), interfaceInfo(jobInterface), &vtable, this, nullptr, &error);
  if (!job->registration) {
    g_dbus_method_invocation_return_gerror(invocation, error);
    g_error_free(error);
    return;
  }
  // kind() depends on destUrl, so the hints are taken in first.
  job->said.take(hints);
  job->kind = job->said.kind();
  // One watch for each client, however many jobs it has; end() drops it with the last. A watch
  // also reports a name that is already gone, so a program that quit right after asking is still
  // noticed.
  if (!clients_.count(sender)) {
    clients_[sender] =
        g_bus_watch_name_on_connection(bus_, sender.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
                                       &JobViews::onClientGone, this, nullptr);
  }
  // The object is registered before its path is handed out. The job enters jobs_ just after, which
  // is early enough, as the client's next call is dispatched from the main loop only once this has
  // returned.
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", job->path.c_str()));
  Job& kept = *job;
  jobs_.emplace(number, std::move(job));
  Report started;
  started.stage = Report::Stage::started;
  started.job = number;
  started.kind = kept.kind;
  started.processed = kept.said.processedBytes.value_or(0);
  started.total = kept.said.totalBytes.value_or(0);
  pace(kept);
  say(started);
}

void JobViews::jobCall(Job& job, const std::string& method, GVariant* parameters,
                       GDBusMethodInvocation* invocation) {
  if (method == "update") {
    // Progress is reported only when a byte count changed: an update with just a new percent or
    // title can alter the notice but reports nothing.
    const auto before = std::pair{job.said.processedBytes, job.said.totalBytes};
    GVariant* properties = g_variant_get_child_value(parameters, 0);
    job.said.take(properties);
    g_variant_unref(properties);
    // Answered although the interface says NoReply, because this is also what releases the
    // invocation.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    const std::uint64_t number = job.number;
    pace(job);
    if (before != std::pair{job.said.processedBytes, job.said.totalBytes}) {
      Report progress;
      progress.stage = Report::Stage::progress;
      progress.job = number;
      progress.kind = job.kind;
      progress.processed = job.said.processedBytes.value_or(0);
      progress.total = job.said.totalBytes.value_or(0);
      say(progress);
    }
  } else if (method == "terminate") {
    guint32 code = 0;
    const gchar* message = nullptr;
    g_variant_get(parameters, "(u&s@a{sv})", &code, &message, nullptr);
    // message points into the parameters, which belong to the invocation, so it is copied before
    // the answer releases them.
    const std::string said = cut(message);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    end(job.number, code, said);
  } else {
    g_dbus_method_invocation_return_dbus_error(
        invocation, "org.freedesktop.DBus.Error.UnknownMethod", "No such method");
  }
}

void JobViews::Said::take(GVariant* properties) {
  GVariantIter iter;
  g_variant_iter_init(&iter, properties);
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  // Updates are merged: keys that are absent, unknown or of the wrong type leave the earlier
  // values in place. A percent of 250 is kept as 100.
  while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
    const std::string_view k = key;
    if (k == "totalBytes") {
      if (auto v = amount(value)) totalBytes = v;
    } else if (k == "processedBytes") {
      if (auto v = amount(value)) processedBytes = v;
    } else if (k == "totalFiles") {
      if (auto v = amount(value)) totalFiles = v;
    } else if (k == "percent") {
      if (auto v = amount(value))
        percent = static_cast<std::int64_t>(std::min<std::uint64_t>(*v, 100));
    } else if (k == "title") {
      if (auto v = text(value)) title = *v;
    } else if (k == "descriptionValue1") {
      if (auto v = text(value)) value1 = *v;
    } else if (k == "descriptionValue2") {
      if (auto v = text(value)) value2 = *v;
    } else if (k == "destUrl") {
      if (auto v = text(value)) destUrl = *v;
    }
    g_variant_unref(value);
  }
  // A send names the file it is on in the first field; a download the file it writes in
  // the second (the first names the device it comes from).
  std::string name = kind() == TransferKind::download ? baseName(value2) : value1;
  // Done after the loop because the dictionary has no fixed order: destUrl, which decides the
  // direction, may come after the description values. An update that repeats a file already seen
  // adds nothing, and maxNames bounds the list.
  if (!name.empty() && names.size() < maxNames &&
      std::find(names.begin(), names.end(), name) == names.end()) {
    names.push_back(std::move(name));
  }
}

TransferKind JobViews::Said::kind() const {
  return destUrl.empty() ? TransferKind::send : TransferKind::download;
}

std::optional<std::int64_t> JobViews::Said::shownPercent() const {
  // The program's own percent wins. Otherwise 512 of 2048 bytes goes on as 0.25; a total of 0
  // gives no percent rather than a division by zero.
  if (percent) return percent;
  if (totalBytes && *totalBytes > 0 && processedBytes) {
    return TransferNotice::percent(static_cast<double>(*processedBytes) /
                                   static_cast<double>(*totalBytes));
  }
  return std::nullopt;
}

std::vector<std::string> JobViews::Said::files() const {
  std::vector<std::string> out = names;
  // The title counts them past one: a count is enough, however large.
  const std::uint64_t count = std::min<std::uint64_t>(totalFiles.value_or(0), 1000);
  // The added entries are empty strings that only carry the count: two known names with totalFiles
  // 5 give five entries, the last three empty.
  if (count > 1 && count > out.size()) out.resize(count);
  return out;
}

// For a send the device has to be found in the title. The longest known name wins: with "Desk" and
// "Desk 2" known, "Sending to Desk 2" gives "Desk 2". When none matches, the prefix is cut off,
// and a title without it is used whole.
std::string JobViews::Said::device(TransferKind kind, const std::vector<std::string>& known) const {
  if (kind == TransferKind::download) return value1;
  std::string found;
  for (const auto& name : known) {
    if (name.size() > found.size() && title.find(name) != std::string::npos) found = name;
  }
  if (!found.empty()) return found;
  constexpr std::string_view sendingTo = "Sending to ";
  return title.rfind(sendingTo, 0) == 0 ? title.substr(sendingTo.size()) : title;
}

void JobViews::pace(Job& job) {
  // Only one notice of a job is in flight at a time: until the first answer brings the id, a
  // second post could not replace that notice and would show beside it. Several updates in the
  // meantime collapse into one later pacing.
  if (job.posting) {
    job.again = true;
    return;
  }
  const std::optional<std::int64_t> percent = job.said.shownPercent();
  const double now = seconds();
  const TransferPacing::Step step = job.pacing.step(now, percent);
  if (std::holds_alternative<TransferPacing::Post>(step)) {
    post(job, now, percent);
  } else if (const auto* wait = std::get_if<TransferPacing::Wait>(&step)) {
    wake(job, wait->at, now);
  }
}

void JobViews::post(Job& job, double now, std::optional<std::int64_t> percent) {
  std::vector<std::string> known;
  if (options_.deviceNames) known = options_.deviceNames();
  DesktopNotices::Notice notice;
  notice.replaces = job.noticeId;
  notice.summary = TransferNotice::title(job.kind, job.said.files());
  notice.body = TransferNotice::body(job.kind, percent, job.said.device(job.kind, known));
  notice.category = std::string(TransferNotice::category);
  job.pacing.didPost(now, percent);
  job.posting = true;
  const std::uint64_t number = job.number;
  // Captures the number, not the Job, which may end before the answer. The weak pointer tells
  // whether this object still exists, as DesktopNotices may outlive it.
  notices_.notify(notice, [this, alive = std::weak_ptr<bool>(alive_),
                           number](platform::Expected<std::uint32_t> shown) {
    auto living = alive.lock();
    if (!living || !*living) {
      return;
    }
    auto found = jobs_.find(number);
    if (found == jobs_.end()) {
      // It ended while its notice was on the way.
      if (shown) notices_.close(*shown);
      return;
    }
    Job& job = *found->second;
    job.posting = false;
    // After an error the earlier id, or 0, stays, and the next post uses it again.
    if (shown) job.noticeId = *shown;
    if (job.again) {
      job.again = false;
      pace(job);
    }
  });
}

// Paces the job again at `at`, unless a wake-up comes before.
void JobViews::wake(Job& job, double at, double now) {
  // A wake-up that comes sooner is enough, since pace() then works out the next one; a later one
  // is replaced.
  if (job.timer && job.timerAt <= at) return;
  if (job.timer) g_source_remove(job.timer);
  struct Wake {
    JobViews* self;
    std::uint64_t number;
  };
  // A time already past counts as 0 and fires after 1 ms; 0.25 s ahead gives 251 ms.
  const double ms = std::max(0.0, (at - now) * 1000.0);
  job.timerAt = at;
  // One millisecond more, so the clock has passed `at` when it fires.
  job.timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(ms) + 1,
      [](gpointer data) -> gboolean {
        auto* wake = static_cast<Wake*>(data);
        auto found = wake->self->jobs_.find(wake->number);
        if (found != wake->self->jobs_.end()) {
          // Cleared before pace(): this source is removed on return, and wake() would otherwise
          // take it for a pending wake-up and set no new one.
          found->second->timer = 0;
          wake->self->pace(*found->second);
        }
        return G_SOURCE_REMOVE;
      },
      new Wake{this, job.number}, [](gpointer data) { delete static_cast<Wake*>(data); });
}

void JobViews::end(std::uint64_t number, std::uint32_t code, const std::string& message) {
  auto found = jobs_.find(number);
  // A second ending of the same job does nothing, so the first reason stands.
  if (found == jobs_.end()) return;
  // Taken out of jobs_ first: the answer to a notice in flight then finds no job and closes that
  // notice, and the search for the client's other jobs does not count this one.
  std::unique_ptr<Job> job = std::move(found->second);
  jobs_.erase(found);
  if (job->timer) g_source_remove(job->timer);
  g_dbus_connection_unregister_object(bus_, job->registration);
  // A notice on its way is closed when its id comes.
  if (job->noticeId && !job->posting) notices_.close(job->noticeId);
  const bool more = std::any_of(jobs_.begin(), jobs_.end(), [&](const auto& entry) {
    return entry.second->client == job->client;
  });
  if (!more) {
    auto watch = clients_.find(job->client);
    if (watch != clients_.end()) {
      g_bus_unwatch_name(watch->second);
      clients_.erase(watch);
    }
  }
  Report ended;
  ended.stage = Report::Stage::ended;
  ended.job = number;
  ended.kind = job->kind;
  ended.processed = job->said.processedBytes.value_or(0);
  ended.total = job->said.totalBytes.value_or(0);
  ended.files = job->said.files();
  ended.errorCode = code;
  ended.errorMessage = message;
  say(ended);
}

void JobViews::onClientGone(GDBusConnection*, const gchar* name, gpointer self) {
  static_cast<JobViews*>(self)->clientGone(name);
}

void JobViews::clientGone(const std::string& client) {
  // Copied first for the same reason as in ownerIs(); the last end() also drops the watch on this
  // client.
  std::vector<std::uint64_t> numbers;
  for (const auto& [number, job] : jobs_) {
    if (job->client == client) numbers.push_back(number);
  }
  for (std::uint64_t number : numbers) {
    end(number, clientLeft, "the program that reported the job left the bus");
  }
}

void JobViews::noticeClosed(std::uint32_t id, std::uint32_t reason) {
  // Only a dismissal mutes the job; a notice that expired or that we closed does not. Id 0 is
  // refused because a job without a notice holds it.
  if (reason != DesktopNotices::dismissed || id == 0) return;
  for (auto& [number, job] : jobs_) {
    if (job->noticeId == id) job->pacing.mute();
  }
}

void JobViews::say(const Report& report) {
  if (report_) report_(report);
}

}  // namespace quelt::companion
