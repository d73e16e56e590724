// What GSConnect's service sends on the bus, read as untrusted GVariant data: the first
// byte picks the reply or signal (the device list, one device's interfaces, a property
// change, the actions' description, an actions change), the rest is its serialised body.
// Whatever is read keeps every bound and holds valid UTF-8 only.
#include <glib.h>

#include <cstdint>
#include <cstdlib>

#include "tools/companion/links/GsConnect.h"

namespace G = quelt::companion::links::gsconnect;
using quelt::companion::links::Device;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void checkText(const std::string& text, std::size_t max) {
  check(text.size() <= max);
  check(g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr));
}

void checkDevice(const Device& device) {
  checkText(device.id, G::maxId);
  checkText(device.name, G::maxName);
  checkText(device.type, G::maxType);
  check(!device.canShare);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* const types[] = {"(a{oa{sa{sv}}})", "a{sa{sv}}", "a{sv}", "(a{s(bgav)})",
                                      "(asa{sb}a{sv}a{s(bgav)})"};
  const unsigned pick = data[0] % 5;
  // GVariant wants its data aligned: copy it into memory of its own.
  GBytes* bytes = g_bytes_new(data + 1, size - 1);
  GVariant* body =
      g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE(types[pick]), bytes, FALSE));
  g_bytes_unref(bytes);
  switch (pick) {
    case 0: {
      auto devices = G::managedObjects(body);
      check(devices.size() <= G::maxDevices);
      for (const auto& reported : devices) {
        check(G::isDevicePath(reported.path.c_str()));
        check(!reported.device.id.empty());
        checkDevice(reported.device);
      }
      break;
    }
    case 1:
      if (auto device = G::deviceOf(body)) {
        check(!device->id.empty());
        checkDevice(*device);
      }
      break;
    case 2: {
      Device device{"kept", "Phone", "phone", false, false, false};
      G::applyProperties(device, body);
      check(device.id == "kept");
      checkDevice(device);
      break;
    }
    case 3:
      check(G::describedActions(body).present.size() <= 3);
      break;
    default: {
      G::ShareActions actions;
      actions.present["shareUri"] = true;
      G::applyActionsChanged(actions, body);
      check(actions.present.size() <= 3);
      break;
    }
  }
  g_variant_unref(body);
  return 0;
}
