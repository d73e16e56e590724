// quelt-share: the share extension. Files, links, text and pictures named on the command
// line become the shared items, in command-line order. The sheet window lets the user
// pick the device; --to or --all sends without a window.
#include <glib.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "QueltShare/ShareViewController.h"
#include "QueltShare/SheetWindow.h"
#include "QueltShared/devices/TargetOrder.h"
#include "QueltShared/handoff/Handoff.h"
#include "QueltShared/handoff/OutboxNames.h"
#include "platform/CommandLine.h"
#include "platform/Files.h"
#include "platform/Uuid.h"
#include "platform/gtk/Render.h"

namespace {

using quelt::platform::ExtensionContext;
using quelt::platform::ExtensionItem;
using quelt::platform::ItemProvider;
using quelt::platform::Url;
namespace uti = quelt::platform::uti;

constexpr const char* parameters = "[ITEM…]";
constexpr const char* summary =
    "Hands what you share to the quelt companion app, which forwards it to your devices.\n"
    "Items are sent in the order given: files (up to 5 per forward), --url, --text and\n"
    "--image. Without --to or --all the sheet opens and you pick the device.";
constexpr const char* footer =
    "Exit status: 0 when the forward was handed over (or the picture written), 1 when it\n"
    "was cancelled (by you, nothing to send, too many files, a failure the companion app\n"
    "will report), 2 for bad usage, an unreadable item or no display for the sheet.";

int usageError(const std::string& message) {
  std::cerr << quelt::platform::commandLine::usageMessage("quelt-share", message);
  return 2;
}

// Why a path cannot be shared, or nullopt when it can.
std::optional<std::string> unshareable(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file passes and a dangling one fails here
  // with the system's message. An empty path fails here too, which keeps it from reaching
  // absolute().
  if (stat(path.c_str(), &st) != 0) return path + ": " + std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return path + ": is a folder; share the files in it";
  if (!S_ISREG(st.st_mode)) return path + ": not a regular file (a FIFO, socket or device)";
  if (access(path.c_str(), R_OK) != 0) return path + ": " + std::strerror(errno);
  return std::nullopt;
}

// Puts the working directory in front of a relative path: in /home/u, a.txt becomes /home/u/a.txt.
// Nothing is normalised, so ../a.txt becomes /home/u/../a.txt, which names the same file. If
// getcwd fails, the prefix is a dot and the result stays relative.
std::string absolute(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  char* cwd = getcwd(nullptr, 0);
  std::string out = std::string(cwd ? cwd : ".") + "/" + path;
  free(cwd);
  return out;
}

// Wraps one provider in an item. take relies on attachments being set and holding one element when
// --name later changes the front provider.
ExtensionItem itemWith(std::shared_ptr<ItemProvider> provider) {
  ExtensionItem item;
  item.attachments = std::vector<std::shared_ptr<ItemProvider>>{std::move(provider)};
  return item;
}

// Standard input for --text -: up to the large-text size in memory; beyond that it goes
// on into an unnamed file in the outbox, and stops once it passes the file limit (the
// send then reports the text as too large) so that no input can exhaust memory or disk.
std::variant<std::string, std::shared_ptr<const quelt::platform::Spool>, quelt::platform::Error>
readStandardInput(const std::string& environment) {
  std::string head;
  char buf[1 << 16];
  // The loop stops for a long text only once head holds more than largeTextBytes. A text of
  // exactly that size goes round again, reads 0 bytes and is returned as a string. Since a read
  // adds at most 65536 bytes, head ends at no more than largeTextBytes + 65536.
  while (head.size() <= quelt::largeTextBytes) {
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return quelt::platform::fileError(errno, true, "standard input");
    }
    if (n == 0) return head;
    head.append(buf, static_cast<std::size_t>(n));
  }
  auto outbox = quelt::Handoff::outbox(environment);
  if (!outbox)
    return quelt::platform::fileError(ENOENT, false, "the data folder (HOME is not set)");
  auto folder = quelt::Handoff::openFolder(*outbox, true);
  if (!folder) return folder.error();
  const std::int64_t ceiling = quelt::Handoff::fileLimit(
      quelt::DeviceSnapshot::read(quelt::Handoff::devicesFile(environment)));
  // Should the file system offer no unnamed files, the spool's name is one the companion
  // app sweeps when a killed share leaves it behind.
  auto spool = folder->spool(0, std::move(head), quelt::largeTextBytes + 1, ceiling,
                             quelt::OutboxNames::transient(quelt::platform::uuidString()));
  if (!spool) return spool.error();
  return *spool;
}

// What the command line names for the field of an item that the companion app would
// refuse, and the rule: "--title is 5000 bytes; at most 4096".
std::string describe(const quelt::OutboxRequest::Problem& problem,
                     const std::vector<quelt::Pending>& pending) {
  if (!problem.item || *problem.item >= pending.size()) return "the forward " + problem.rule;
  const auto& item = pending[*problem.item].value;
  std::string label;
  if (std::holds_alternative<quelt::Pending::Link>(item)) {
    label = problem.field == "title" ? "--title" : "--url";
  } else if (std::holds_alternative<quelt::Pending::Text>(item)) {
    label = "--text";
  } else if (auto* file = std::get_if<quelt::Pending::File>(&item)) {
    label = file->url.fileSystemPath() + ": its name";
  } else {
    label = "--name (with .png)";
  }
  return label + " " + problem.rule;
}

// Lists one device a line as identifier, tab, name, tab, platform; the first column is what --to
// takes. A missing snapshot is reported on standard output, and main still ends with 0.
void printDevices(const std::string& environment) {
  auto snapshot = quelt::DeviceSnapshot::read(quelt::Handoff::devicesFile(environment));
  if (!snapshot) {
    std::cout << "The companion app has not listed any devices yet.\n";
    return;
  }
  if (!snapshot->active) std::cout << "The companion app is not set up yet.\n";
  for (const auto& d : snapshot->devices) {
    std::cout << d.id << "\t" << d.name << "\t" << d.platform << "\n";
  }
}

// Draws the sheet the items give, once the intake has ended, and sends nothing.
class RenderPresenter : public quelt::SheetPresenter {
 public:
  void show(quelt::SheetInputs,
            std::optional<quelt::platform::AppearanceName> appearance) override {
    appearance_ = appearance;
  }
  // Each call replaces the one before, so after the loop last_ holds the newest state. It stays
  // empty if update was not called, which renderSheet reports as a failure.
  void update(quelt::SheetInputs inputs) override { last_ = std::move(inputs); }
  std::optional<quelt::platform::AppearanceName> appearance_;
  std::optional<quelt::SheetInputs> last_;
};

// Runs the intake with a presenter that opens no window, then draws the last state it was given.
// Takes over the caller's reference to the loop, so main must return right after it without
// touching the loop again. Gives 0 once the picture is written, 1 on failure.
int renderSheet(quelt::ShareViewController& controller, GMainLoop* loop, const std::string& path,
                std::optional<quelt::platform::AppearanceName> appearance) {
  RenderPresenter presenter;
  // g_main_loop_quit has no effect on a loop that is not yet running, so the callback has to come
  // from inside g_main_loop_run, not from loadView itself.
  controller.loadView(&presenter, [loop] { g_main_loop_quit(loop); });
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  if (!presenter.last_) {
    std::cerr << "quelt-share: the sheet was not built\n";
    return 1;
  }
  // The appearance from the command line wins over the one passed to show; if neither is set,
  // renderPng gets an empty optional. last_ is moved out, so it must not be read after this.
  if (auto error =
          quelt::platform::gtk::renderPng(quelt::shareViewOf(std::move(*presenter.last_)),
                                          appearance ? appearance : presenter.appearance_, path)) {
    std::cerr << "quelt-share: " << path << ": " << error->message << "\n";
    return 1;
  }
  return 0;
}

// What the command line names, in its order.
struct CommandLine {
  std::string environment;
  std::vector<quelt::platform::InputItem> items;
  std::optional<std::string> recipient;
  bool all = false;
  bool listDevices = false;
  bool stdinUsed = false;
  std::optional<std::string> renderPath;
  std::optional<quelt::platform::AppearanceName> renderAppearance;
  // What the option before took: --title goes right after --url, --name after --image.
  enum class Last { other, url, image } last = Last::other;
  // Standard input that cannot be read ends the program with 1, not as bad usage.
  std::optional<std::string> readFailure;
};

// Every option and item comes here in command-line order; values are taken as bytes.
gboolean take(const gchar* name, const gchar* given, gpointer data, GError** error) {
  using quelt::platform::commandLine::fail;
  CommandLine& c = *static_cast<CommandLine*>(data);
  const std::string_view a = name;
  const std::string value = given ? given : "";
  const CommandLine::Last last = c.last;
  // Reset before anything else, so the permission for --title or --name lasts for one option:
  // --url U --all --title T fails, and so does a second --title in a row. Branches that add a link
  // or picture set it again.
  c.last = CommandLine::Last::other;
  if (a == "--devices") {
    c.listDevices = true;
  } else if (a == "--all") {
    c.all = true;
  } else if (a == "--render") {
    if (value.empty()) return fail(error, "--render needs a PNG file to write");
    c.renderPath = value;
  } else if (a == "--appearance") {
    if (value == "light") {
      c.renderAppearance = quelt::platform::AppearanceName::aqua;
    } else if (value == "dark") {
      c.renderAppearance = quelt::platform::AppearanceName::darkAqua;
    } else {
      return fail(error, "--appearance is light or dark");
    }
  } else if (a == "--to") {
    if (value.empty()) return fail(error, "--to needs a device identifier");
    // "all" names every device, as --all does.
    if (value == quelt::TargetOrder::all) {
      // Recorded next to any recipient given before, so --to ID --to all leaves both set and main
      // refuses the pair. With two identifiers the later one replaces the earlier.
      c.all = true;
    } else {
      c.recipient = value;
    }
  } else if (a == "--url") {
    auto url = Url::parse(value);
    if (!url || (!url->isFileURL() && !url->host())) {
      return fail(error, value + ": not a web address");
    }
    auto provider = std::make_shared<ItemProvider>();
    if (url->isFileURL()) {
      // A file named by its URL is shared as a file, with the same checks.
      auto host = url->host();
      if (host && !host->empty() && *host != "localhost") {
        return fail(error, value + ": a file on another computer; name a file on this one");
      }
      if (auto why = unshareable(url->fileSystemPath())) return fail(error, *why);
      provider->registerValue(std::string(uti::fileURL), *url);
    } else {
      provider->registerValue(std::string(uti::url), *url);
    }
    c.items.emplace_back(itemWith(provider));
    c.last = CommandLine::Last::url;
  } else if (a == "--title") {
    if (last != CommandLine::Last::url) {
      return fail(error, "--title belongs right after --url URL");
    }
    // last is url only if the option just before added a link, so back() is that link's item and
    // holds an ExtensionItem. An empty title is accepted.
    std::get<ExtensionItem>(c.items.back()).attributedTitle = value;
  } else if (a == "--text") {
    auto provider = std::make_shared<ItemProvider>();
    std::string text = value;
    if (text == "-") {
      if (c.stdinUsed) return fail(error, "standard input can be read only once");
      c.stdinUsed = true;
      auto read = readStandardInput(c.environment);
      if (auto* failure = std::get_if<quelt::platform::Error>(&read)) {
        c.readFailure = failure->message;
        return fail(error, failure->message);
      }
      // A long text goes on as the spool itself, without being loaded into a string. It cannot be
      // empty, since more than largeTextBytes bytes were read before it was made, so the test
      // below is not needed.
      if (auto* spool = std::get_if<std::shared_ptr<const quelt::platform::Spool>>(&read)) {
        provider->registerValue(std::string(uti::plainText), *spool);
        c.items.emplace_back(itemWith(provider));
        return TRUE;
      }
      text = std::get<std::string>(read);
    }
    if (text.empty()) return fail(error, "--text is empty");
    provider->registerValue(std::string(uti::plainText), text);
    c.items.emplace_back(itemWith(provider));
  } else if (a == "--image") {
    if (auto why = unshareable(value)) return fail(error, *why);
    auto bytes = quelt::platform::files::read(value);
    if (!bytes) return fail(error, bytes.error().message);
    static constexpr unsigned char pngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The size test comes first so that memcmp does not read past the end of a shorter file. Only
    // the first 8 bytes are compared; the rest of the picture is not examined here.
    if (bytes->size() < 8 || std::memcmp(bytes->data(), pngSignature, 8) != 0) {
      return fail(error, value + ": not a PNG picture");
    }
    auto provider = std::make_shared<ItemProvider>();
    provider->registerValue(std::string(uti::png),
                            quelt::platform::Bytes(bytes->begin(), bytes->end()));
    std::string shown = quelt::platform::files::lastComponent(value);
    // Cuts the last extension: photo.v2.png has its last dot at 8 and becomes photo.v2. A dot at 0
    // is kept, so .png does not become an empty name.
    if (auto dot = shown.rfind('.'); dot != std::string::npos && dot > 0) shown.resize(dot);
    provider->suggestedName = shown;
    c.items.emplace_back(itemWith(provider));
    c.last = CommandLine::Last::image;
  } else if (a == "--name") {
    if (last != CommandLine::Last::image) {
      return fail(error, "--name belongs right after --image FILE");
    }
    if (value.empty()) return fail(error, "--name needs a text");
    auto& item = std::get<ExtensionItem>(c.items.back());
    item.attachments->front()->suggestedName = value;
  } else {
    // Anything that is not an option above is taken as a file path. It is made absolute below, so
    // the URL means the same file outside this process's working directory.
    if (auto why = unshareable(value)) return fail(error, *why);
    auto provider = std::make_shared<ItemProvider>();
    provider->registerValue(std::string(uti::fileURL), Url::fileURL(absolute(value), false));
    c.items.emplace_back(itemWith(provider));
  }
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  namespace cl = quelt::platform::commandLine;
  CommandLine c;
  // Set before parsing, because take needs the environment to find the outbox when --text - has to
  // spool.
  c.environment = quelt::ShareViewController::environmentOf(quelt::platform::Bundle::main());
  const std::vector<GOptionEntry> entries = {
      cl::valued("url", take, "A web link (or a file:// URL)", "URL"),
      cl::valued("title", take, "Right after --url: the title to show for the link", "T"),
      cl::valued("text", take, "A text; - reads it from standard input", "TEXT"),
      cl::valued("image", take, "A PNG picture", "FILE.png"),
      cl::valued("name", take,
                 "Right after --image: the picture's name, sent as N.png (default: the "
                 "file's name)",
                 "N"),
      cl::valued("to", take, "Send to the device with this identifier", "ID"),
      cl::flag("all", take, "Send to all devices"),
      cl::valued("render", take, "Draw the sheet for these items into a picture, send nothing",
                 "FILE.png"),
      cl::valued("appearance", take, "With --render: light or dark (default: as the companion app)",
                 "A"),
      cl::flag("devices", take, "List the devices the companion app offers, and exit"),
      cl::words(take),
  };
  if (auto mistake =
          cl::parse(argc, argv, entries, &c, {"quelt-share", parameters, summary, footer})) {
    if (c.readFailure) {
      std::cerr << "quelt-share: " << *c.readFailure << "\n";
      return 1;
    }
    return usageError(*mistake);
  }
  const std::string& environment = c.environment;
  auto& items = c.items;
  auto& recipient = c.recipient;
  const bool all = c.all;
  const bool listDevices = c.listDevices;
  const auto& renderPath = c.renderPath;
  const auto& renderAppearance = c.renderAppearance;

  // Answered before the checks on combinations, so --devices with both --to and --all still lists.
  // Parsing has finished by now, so an unreadable item has already ended the program.
  if (listDevices) {
    printDevices(environment);
    return 0;
  }
  if (all && recipient) return usageError("choose either --to ID or --all");
  if (renderPath && (all || recipient))
    return usageError("--render sends nothing; leave out --to and --all");
  if (renderAppearance && !renderPath) return usageError("--appearance goes with --render");
  if (recipient) {
    auto snapshot = quelt::DeviceSnapshot::read(quelt::Handoff::devicesFile(environment));
    // Without a snapshot there is nothing to compare with, so the identifier goes through as
    // given.
    if (snapshot) {
      bool known = false;
      for (const auto& d : snapshot->devices) known = known || d.id == *recipient;
      if (!known)
        return usageError("no device " + *recipient + " (quelt-share --devices lists them)");
    }
  }
  // The same test lets --to and --all run without GTK or a display. --render gets here with
  // neither set, so it needs a display as the sheet does.
  const bool headless = all || recipient.has_value();
  if (!headless && !gtk_init_check()) {
    return usageError("no display to show the sheet on; choose the target with --to ID or --all");
  }

  // Moves the items out of c; items refers to the same vector and must not be used after this.
  auto context = std::make_shared<ExtensionContext>(std::move(items));
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  context->onEnd = [loop](ExtensionContext::Outcome) { g_main_loop_quit(loop); };
  auto controller = quelt::ShareViewController::create(environment, context);
  // The callbacks given to loadView hold this weak pointer: if the controller kept a callback that
  // owned it, the two would keep each other alive.
  std::weak_ptr<quelt::ShareViewController> weak = controller;

  if (renderPath) return renderSheet(*controller, loop, *renderPath, renderAppearance);

  // Once the items are read, the request they make is checked by the companion app's
  // rules: one it would refuse is reported here, before anything is written.
  std::optional<std::string> refused;
  // Gives true when sending may go on. On a refusal it stores the message in refused and stops the
  // loop itself, so the sheet's callback can drop the result. refused is captured by reference,
  // which works because the loop runs inside main while the variable is alive.
  auto checkRequest = [weak, &refused, loop]() -> bool {
    auto self = weak.lock();
    if (!self) return false;
    // Nothing to send and too many files are the send flow's to cancel, as the sheet
    // shows them.
    if (self->pending.empty() || quelt::problemText(self->pending)) return true;
    if (auto problem = self->requestProblem()) {
      refused = describe(*problem, self->pending);
      g_main_loop_quit(loop);
      return false;
    }
    return true;
  };
  // Declared outside the branches because cancelledByUser is asked after the loop has ended. It
  // stays null for a headless send, which the later test relies on.
  std::unique_ptr<quelt::SheetWindow> sheet;
  if (headless) {
    controller->loadView(nullptr, [weak, recipient, checkRequest] {
      if (!checkRequest()) return;
      // With --all, recipient is empty, and that is how send is told to address all devices.
      if (auto self = weak.lock()) self->send(recipient);
    });
  } else {
    sheet = std::make_unique<quelt::SheetWindow>();
    if (g_getenv("QUELT_EXIT_AFTER_FIRST_FRAME")) {
      // For start-up measurements: the process ends as soon as the sheet is on screen.
      sheet->onFirstFrame = [] { _exit(0); };
    }
    if (const char* geometry = g_getenv("QUELT_SHEET_GEOMETRY")) sheet->geometryFile = geometry;
    controller->loadView(sheet.get(), [checkRequest] { (void)checkRequest(); });
  }
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  // Looked at before the outcome: checkRequest stops the loop without ending the context, so the
  // outcome alone could not explain it.
  if (refused) {
    std::cerr << "quelt-share: " << *refused << "; nothing was sent\n";
    return 2;
  }
  if (context->outcome() == ExtensionContext::Outcome::completed) return 0;

  // The sheet would simply close; on a terminal, say why nothing was handed over.
  if (sheet && sheet->cancelledByUser()) {
    // Checked first, since a user can cancel a sheet that also has nothing to send or too many
    // files; the later tests would then name the wrong cause.
    std::cerr << "quelt-share: cancelled\n";
  } else if (!quelt::Handoff::directory(environment)) {
    std::cerr << "quelt-share: no data folder to hand over through (HOME is not set)\n";
  } else if (controller->pending.empty()) {
    std::cerr << "quelt-share: nothing that can be sent\n";
  } else if (auto problem = quelt::problemText(controller->pending)) {
    std::cerr << "quelt-share: " << *problem << "\n";
  } else if (const auto& failure = controller->failure) {
    std::string what =
        failure->code == "FILE_TOO_LARGE"
            ? "the text is larger than a file may be (" +
                  quelt::Handoff::size(quelt::Handoff::fileLimit(
                      quelt::DeviceSnapshot::read(quelt::Handoff::devicesFile(environment)))) +
                  ")"
            : "the hand-off failed" + (failure->error ? ": " + failure->error->message : "");
    std::cerr << "quelt-share: " << what
              << (failure->recorded ? "; the companion app will report it"
                                    : "; no failure record could be written for the companion app")
              << "\n";
  } else {
    std::cerr << "quelt-share: the hand-off could not be made\n";
  }
  return 1;
}
