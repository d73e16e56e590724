#include "tools/companion/MirrorSession.h"

#include <gio/gio.h>

#include <cstdlib>

#include "desktop/ClipboardCodeBoard.h"
#include "quelt/Settings.h"
#include "tools/companion/CodeCopier.h"
#include "tools/companion/Mirroring.h"

namespace quelt::companion {
namespace {

// The session bus when one is configured; never started on demand.
GDBusConnection* sessionBus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  bool configured = address && *address;
  if (!configured) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    configured = runtime && *runtime &&
                 g_file_test((std::string(runtime) + "/bus").c_str(), G_FILE_TEST_EXISTS);
  }
  if (!configured) return nullptr;
  return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
}

bool displayGiven() {
  for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

}  // namespace

struct MirrorSession::Impl {
  Emit emit;
  GDBusConnection* bus = nullptr;
  bool triedBoard = false;
  std::unique_ptr<platform::gtk::ClipboardCodeBoard> board;
  std::unique_ptr<CodeCopier> copier;
  bool autoCopy = false;
  std::unique_ptr<Mirroring> mirroring;

  // The clipboard's copier, opening the clipboard (and GTK) on first use.
  CodeCopier* copierOnDemand() {
    if (!triedBoard) {
      triedBoard = true;
      if (displayGiven()) board = platform::gtk::ClipboardCodeBoard::open();
      if (board) copier = std::make_unique<CodeCopier>(*board);
    }
    return copier.get();
  }
};

MirrorSession::MirrorSession(bool copyCodes, Emit emit) : impl_(std::make_unique<Impl>()) {
  impl_->emit = std::move(emit);
  impl_->bus = sessionBus();
  if (!impl_->bus) {
    impl_->emit({{"error", "no session bus: phone notifications are not shown"}});
    return;
  }
  if (copyCodes) {
    impl_->autoCopy = impl_->copierOnDemand() != nullptr;
    if (!impl_->autoCopy) {
      impl_->emit({{"error", "no display to reach a clipboard: sign-in codes are not copied"}});
    }
  }
  Impl* impl = impl_.get();
  Mirroring::Setup setup;
  setup.busName = settings::companionAppId;
  setup.desktopEntry = "quelt-companion";
  setup.autoCopier = impl->autoCopy ? impl->copier.get() : nullptr;
  if (displayGiven()) setup.copierOnDemand = [impl] { return impl->copierOnDemand(); };
  setup.emit = impl->emit;
  impl_->mirroring = std::make_unique<Mirroring>(impl_->bus, std::move(setup));
  if (impl_->mirroring->error()) impl_->emit({{"error", *impl_->mirroring->error()}});
}

MirrorSession::~MirrorSession() {
  impl_->mirroring.reset();
  impl_->copier.reset();
  impl_->board.reset();
  if (impl_->bus) g_object_unref(impl_->bus);
}

bool MirrorSession::listening() const {
  return impl_->mirroring && !impl_->mirroring->error();
}

bool MirrorSession::copying() const {
  return impl_->autoCopy;
}

void MirrorSession::stop() {
  if (impl_->mirroring) impl_->mirroring->closeAll();
  if (impl_->copier) impl_->copier->giveBack();
}

}  // namespace quelt::companion
