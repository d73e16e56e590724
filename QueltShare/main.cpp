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
#include "platform/Files.h"
#include "platform/gtk/Render.h"

namespace {

using quelt::platform::ExtensionContext;
using quelt::platform::ExtensionItem;
using quelt::platform::ItemProvider;
using quelt::platform::Url;
namespace uti = quelt::platform::uti;

constexpr const char* usage =
    "usage: quelt-share [ITEM...] [--to ID | --all]\n"
    "       quelt-share [ITEM...] --render FILE.png [--appearance light|dark]\n"
    "       quelt-share --devices\n"
    "\n"
    "Hands what you share to the quelt companion app, which forwards it to your\n"
    "devices. Items, sent in the order given:\n"
    "  FILE                  a file (up to 5 files per forward)\n"
    "  --url URL [--title T] a web link, with the title to show for it\n"
    "  --text TEXT           text; --text - reads it from standard input\n"
    "  --image FILE.png [--name N]\n"
    "                        a PNG picture, sent as N.png (default: the file's name)\n"
    "Target (without one, the sheet opens and you pick the device):\n"
    "  --to ID               send to the device with this identifier\n"
    "  --all                 send to all devices\n"
    "  --render FILE.png     draw the sheet for these items into a picture, send nothing\n"
    "  --appearance A        with --render: light or dark (default: as the companion app)\n"
    "  --devices             list the devices the companion app offers, and exit\n"
    "Exit status: 0 when the forward was handed over (or the picture written), 1 when\n"
    "it was cancelled (by you, nothing to send, too many files, a failure the companion\n"
    "app will report), 2 for bad usage, an unreadable item or no display for the sheet.\n";

int usageError(const std::string& message) {
  std::cerr << "quelt-share: " << message << "\n(see quelt-share --help)\n";
  return 2;
}

// Why a path cannot be shared, or nullopt when it can.
std::optional<std::string> unshareable(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return path + ": " + std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return path + ": is a folder; share the files in it";
  if (!S_ISREG(st.st_mode)) return path + ": not a regular file (a FIFO, socket or device)";
  if (access(path.c_str(), R_OK) != 0) return path + ": " + std::strerror(errno);
  return std::nullopt;
}

std::string absolute(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  char* cwd = getcwd(nullptr, 0);
  std::string out = std::string(cwd ? cwd : ".") + "/" + path;
  free(cwd);
  return out;
}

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
  auto spool = folder->spool(0, std::move(head), quelt::largeTextBytes + 1, ceiling);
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
  void update(quelt::SheetInputs inputs) override { last_ = std::move(inputs); }
  std::optional<quelt::platform::AppearanceName> appearance_;
  std::optional<quelt::SheetInputs> last_;
};

int renderSheet(quelt::ShareViewController& controller, GMainLoop* loop, const std::string& path,
                std::optional<quelt::platform::AppearanceName> appearance) {
  RenderPresenter presenter;
  controller.loadView(&presenter, [loop] { g_main_loop_quit(loop); });
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  if (!presenter.last_) {
    std::cerr << "quelt-share: the sheet was not built\n";
    return 1;
  }
  if (auto error =
          quelt::platform::gtk::renderPng(quelt::shareViewOf(std::move(*presenter.last_)),
                                          appearance ? appearance : presenter.appearance_, path)) {
    std::cerr << "quelt-share: " << path << ": " << error->message << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const std::string environment =
      quelt::ShareViewController::environmentOf(quelt::platform::Bundle::main());
  std::vector<quelt::platform::InputItem> items;
  std::optional<std::string> recipient;
  bool all = false;
  bool listDevices = false;
  bool stdinUsed = false;
  std::optional<std::string> renderPath;
  std::optional<quelt::platform::AppearanceName> renderAppearance;

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](const char* option) -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      (void)option;
      return args[++i];
    };
    if (a == "--help" || a == "-h") {
      std::cout << usage;
      return 0;
    } else if (a == "--devices") {
      listDevices = true;
    } else if (a == "--all") {
      all = true;
    } else if (a == "--render") {
      auto path = value("--render");
      if (!path || path->empty()) return usageError("--render needs a PNG file to write");
      renderPath = *path;
    } else if (a == "--appearance") {
      auto name = value("--appearance");
      if (name && *name == "light") {
        renderAppearance = quelt::platform::AppearanceName::aqua;
      } else if (name && *name == "dark") {
        renderAppearance = quelt::platform::AppearanceName::darkAqua;
      } else {
        return usageError("--appearance is light or dark");
      }
    } else if (a == "--to") {
      auto id = value("--to");
      if (!id || id->empty()) return usageError("--to needs a device identifier");
      // "all" names every device, as --all does.
      if (*id == quelt::TargetOrder::all) {
        all = true;
      } else {
        recipient = *id;
      }
    } else if (a == "--url") {
      auto text = value("--url");
      if (!text) return usageError("--url needs an address");
      auto url = Url::parse(*text);
      if (!url || (!url->isFileURL() && !url->host())) {
        return usageError(*text + ": not a web address");
      }
      auto provider = std::make_shared<ItemProvider>();
      if (url->isFileURL()) {
        // A file named by its URL is shared as a file, with the same checks.
        auto host = url->host();
        if (host && !host->empty() && *host != "localhost") {
          return usageError(*text + ": a file on another computer; name a file on this one");
        }
        if (auto why = unshareable(url->fileSystemPath())) return usageError(*why);
        provider->registerValue(std::string(uti::fileURL), *url);
      } else {
        provider->registerValue(std::string(uti::url), *url);
      }
      ExtensionItem item = itemWith(provider);
      if (i + 1 < args.size() && args[i + 1] == "--title") {
        ++i;
        auto title = value("--title");
        if (!title) return usageError("--title needs a text");
        item.attributedTitle = *title;
      }
      items.emplace_back(std::move(item));
    } else if (a == "--title") {
      return usageError("--title belongs right after --url URL");
    } else if (a == "--text") {
      auto text = value("--text");
      if (!text) return usageError("--text needs a text, or - for standard input");
      auto provider = std::make_shared<ItemProvider>();
      if (*text == "-") {
        if (stdinUsed) return usageError("standard input can be read only once");
        stdinUsed = true;
        auto read = readStandardInput(environment);
        if (auto* error = std::get_if<quelt::platform::Error>(&read)) {
          std::cerr << "quelt-share: " << error->message << "\n";
          return 1;
        }
        if (auto* spool = std::get_if<std::shared_ptr<const quelt::platform::Spool>>(&read)) {
          provider->registerValue(std::string(uti::plainText), *spool);
          items.emplace_back(itemWith(provider));
          continue;
        }
        text = std::get<std::string>(read);
      }
      if (text->empty()) return usageError("--text is empty");
      provider->registerValue(std::string(uti::plainText), *text);
      items.emplace_back(itemWith(provider));
    } else if (a == "--image") {
      auto path = value("--image");
      if (!path) return usageError("--image needs a PNG file");
      if (auto why = unshareable(*path)) return usageError(*why);
      auto bytes = quelt::platform::files::read(*path);
      if (!bytes) return usageError(bytes.error().message);
      static constexpr unsigned char pngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
      if (bytes->size() < 8 || std::memcmp(bytes->data(), pngSignature, 8) != 0) {
        return usageError(*path + ": not a PNG picture");
      }
      auto provider = std::make_shared<ItemProvider>();
      provider->registerValue(std::string(uti::png),
                              quelt::platform::Bytes(bytes->begin(), bytes->end()));
      std::string name = quelt::platform::files::lastComponent(*path);
      if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
      provider->suggestedName = name;
      if (i + 1 < args.size() && args[i + 1] == "--name") {
        ++i;
        auto given = value("--name");
        if (!given || given->empty()) return usageError("--name needs a text");
        provider->suggestedName = *given;
      }
      items.emplace_back(itemWith(provider));
    } else if (a == "--name") {
      return usageError("--name belongs right after --image FILE");
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      return usageError("unknown option " + a);
    } else {
      if (auto why = unshareable(a)) return usageError(*why);
      auto provider = std::make_shared<ItemProvider>();
      provider->registerValue(std::string(uti::fileURL), Url::fileURL(absolute(a), false));
      items.emplace_back(itemWith(provider));
    }
  }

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
    if (snapshot) {
      bool known = false;
      for (const auto& d : snapshot->devices) known = known || d.id == *recipient;
      if (!known)
        return usageError("no device " + *recipient + " (quelt-share --devices lists them)");
    }
  }
  const bool headless = all || recipient.has_value();
  if (!headless && !gtk_init_check()) {
    return usageError("no display to show the sheet on; choose the target with --to ID or --all");
  }

  auto context = std::make_shared<ExtensionContext>(std::move(items));
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  context->onEnd = [loop](ExtensionContext::Outcome) { g_main_loop_quit(loop); };
  auto controller = quelt::ShareViewController::create(environment, context);
  std::weak_ptr<quelt::ShareViewController> weak = controller;

  if (renderPath) return renderSheet(*controller, loop, *renderPath, renderAppearance);

  // Once the items are read, the request they make is checked by the companion app's
  // rules: one it would refuse is reported here, before anything is written.
  std::optional<std::string> refused;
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
  std::unique_ptr<quelt::SheetWindow> sheet;
  if (headless) {
    controller->loadView(nullptr, [weak, recipient, checkRequest] {
      if (!checkRequest()) return;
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
  if (refused) {
    std::cerr << "quelt-share: " << *refused << "; nothing was sent\n";
    return 2;
  }
  if (context->outcome() == ExtensionContext::Outcome::completed) return 0;

  // The sheet would simply close; on a terminal, say why nothing was handed over.
  if (sheet && sheet->cancelledByUser()) {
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
                  quelt::Handoff::megabytes(quelt::Handoff::fileLimit(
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
