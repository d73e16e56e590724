// The desktop's job-view service on the session bus, where KDE's programs, KDE Connect's
// daemon among them, report the progress of their transfers: the name
// org.kde.JobViewServer, whose object /JobViewServer hands out one object per job
// (org.kde.JobViewServerV2.requestView), which the program then feeds
// (org.kde.JobViewV3.update and terminate). KDE's own programs first ask the name
// org.kde.kuiserver, at the same object, whether they need a tracker of their own
// (org.kde.kuiserver.requiresJobTracker) and look in its introspection for the second
// version of the interface: without an answer there they show progress in windows of their
// own and nothing comes on the bus. Both names are asked for here.
//
// A name is asked for without replacing its owner and without queueing: while another
// program (the desktop's shell) has it, it is left alone and `offered()` is false; when
// that owner leaves, it is asked for again. A program that asks to replace this one gets
// it; the jobs then end here.
//
// Each job becomes a desktop notice in the wording and pace of the library's transfer
// notices (TransferNotice, TransferPacing): shown once the job has run for
// TransferNotice::showAfter seconds, changed in place at most every TransferNotice::every
// seconds and only when its percent changed, closed when the job ends. A job that names a
// destination (destUrl, as KDE Connect's daemon does for files it receives) is a download,
// any other a send. The owner also hears of each job: started, its bytes, its end.
//
// A job object answers only the connection that asked for it; a connection's jobs end
// when it leaves the bus. At most Options::maxJobs jobs live at once. Nothing here waits:
// every call is answered at once, the notices' ids come back as events. One JobViews per
// connection. Main thread only.
#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QueltShared/notices/TransferNotice.h"
#include "tools/companion/DesktopNotices.h"

namespace quelt::companion {

class JobViews {
 public:
  // What the owner hears of a job.
  struct Report {
    enum class Stage : std::uint8_t { started, progress, ended };
    Stage stage = Stage::started;
    std::uint64_t job = 0;  // this object's number for the job, from 1 on
    TransferKind kind = TransferKind::send;
    std::uint64_t processed = 0;     // bytes done, as far as told
    std::uint64_t total = 0;         // bytes in all, 0 while unknown
    std::vector<std::string> files;  // the files the job named, as far as told
    std::uint32_t errorCode = 0;     // ended: 0 when the job succeeded
    std::string errorMessage;        // ended: the program's words, or ours for the codes below
  };
  using Reporter = std::function<void(const Report&)>;

  struct Options {
    std::size_t maxJobs = 256;
    // The names of the devices the links know: a send's device is the one its title names.
    std::function<std::vector<std::string>()> deviceNames;
  };

  // What a program said of a job so far, from the properties it sends (requestView's
  // hints, then each update). Pure values; any thread.
  struct Said {
    static constexpr std::size_t maxText = 4096;  // a longer text is cut
    static constexpr std::size_t maxNames = 64;   // file names kept for the title

    std::string title, value1, value2, destUrl;
    std::optional<std::uint64_t> totalBytes, processedBytes, totalFiles;
    std::optional<std::int64_t> percent;  // 0...100
    std::vector<std::string> names;       // the files named so far, each once

    // Takes the keys it knows from an a{sv}, each of its own type (counts of any integer
    // type that is not negative); passes over any other key or type.
    void take(GVariant* properties);
    // A job that names a destination (destUrl) receives.
    [[nodiscard]] TransferKind kind() const;
    // The percent said, else the one of the bytes, else none.
    [[nodiscard]] std::optional<std::int64_t> shownPercent() const;
    // The files for the title: those named, or as many as the job counts.
    [[nodiscard]] std::vector<std::string> files() const;
    // A download's device is its first field; a send's the longest `known` name its title
    // holds, else what follows "Sending to ", else the title.
    [[nodiscard]] std::string device(TransferKind kind,
                                     const std::vector<std::string>& known) const;
  };

  // The end of a job whose program left the bus, and of one whose service another program
  // took over.
  static constexpr std::uint32_t clientLeft = 0xffffff01u;
  static constexpr std::uint32_t serviceTaken = 0xffffff02u;

  static constexpr const char* serviceName = "org.kde.JobViewServer";
  static constexpr const char* trackerServiceName = "org.kde.kuiserver";
  static constexpr const char* objectPath = "/JobViewServer";
  static constexpr const char* tooManyJobs = "org.quelt.Companion.Error.TooManyJobs";
  static constexpr const char* notOffered = "org.quelt.Companion.Error.NotOffered";

  JobViews(GDBusConnection* bus, DesktopNotices& notices, Reporter report, Options options);
  JobViews(GDBusConnection* bus, DesktopNotices& notices, Reporter report)
      : JobViews(bus, notices, std::move(report), Options{}) {}
  // Closes the notices shown; the jobs end without a report.
  ~JobViews();
  JobViews(const JobViews&) = delete;
  JobViews& operator=(const JobViews&) = delete;

  // This connection owns org.kde.JobViewServer.
  [[nodiscard]] bool offered() const { return names_[0].ours; }
  // Called whenever the owner of org.kde.JobViewServer is learnt or changes.
  void onOfferChanged(std::function<void()> changed) { offerChanged_ = std::move(changed); }
  // The notification service closed a notice (DesktopNotices::Events::closed): one the user
  // dismissed is not shown again for its job.
  void noticeClosed(std::uint32_t id, std::uint32_t reason);
  [[nodiscard]] std::size_t jobs() const { return jobs_.size(); }

 private:
  struct Job;
  struct Name {
    const char* name = nullptr;
    guint watch = 0;
    bool ours = false;
    bool known = false;
  };

  static void onMethod(GDBusConnection*, const gchar* sender, const gchar* path,
                       const gchar* interface, const gchar* method, GVariant* parameters,
                       GDBusMethodInvocation* invocation, gpointer self);
  static void onNameOwner(GDBusConnection*, const gchar* name, const gchar* owner, gpointer self);
  static void onNameGone(GDBusConnection*, const gchar* name, gpointer self);
  static void onClientGone(GDBusConnection*, const gchar* name, gpointer self);

  void ownerIs(const std::string& name, const std::string& owner);
  void requestView(const std::string& sender, GVariant* hints, GDBusMethodInvocation* invocation);
  void jobCall(Job& job, const std::string& method, GVariant* parameters,
               GDBusMethodInvocation* invocation);
  void pace(Job& job);
  void post(Job& job, double now, std::optional<std::int64_t> percent);
  void wake(Job& job, double at, double now);
  void end(std::uint64_t number, std::uint32_t code, const std::string& message);
  void clientGone(const std::string& client);
  void say(const Report& report);

  GDBusConnection* bus_;
  DesktopNotices& notices_;
  Reporter report_;
  Options options_;
  std::function<void()> offerChanged_;
  Name names_[2];
  guint registrations_[2] = {0, 0};
  std::map<std::uint64_t, std::unique_ptr<Job>> jobs_;
  std::map<std::string, guint> clients_;  // unique name -> watch, while it has jobs
  std::uint64_t lastJob_ = 0;
  // Answers that come after this object is gone see it expired.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quelt::companion
