// `quelt mirror < RECORD` and `quelt mirror --dismiss SOURCE KEY`: hands one mirrored
// notification record to the running companion over the session bus, or tells it that
// the phone cleared a notice.
#include <gio/gio.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "QueltShared/notices/CompanionBus.h"
#include "platform/CommandLine.h"
#include "platform/Text.h"
#include "quelt/Settings.h"
#include "tools/quelt/Command.h"

namespace quelt::tool {
namespace {

// Turns the command line into one D-Bus call, "Mirror" with the record from standard input or
// "Dismiss" with two words, and waits for the reply. All input is checked before the bus is
// opened, so refused input costs no connection. Status 2 means bad usage or a bad record, whether
// found here or reported by the companion; other failures of the call give 1.
constexpr const char* summary =
    "show a mirrored notification: hand the JSON record on standard input to the running "
    "companion (--dismiss SOURCE KEY: close one)";
// 1,048,576 bytes; a record of exactly this size still passes.
constexpr std::size_t maxRecordBytes = 1 << 20;
using companionBus::badRecordError;
using companionBus::interfaceName;
using companionBus::objectPath;

// Option callback for a flag, so the value is ignored; data must point to a bool.
gboolean takeDismiss(const gchar*, const gchar*, gpointer data, GError**) {
  *static_cast<bool*>(data) = true;
  return TRUE;
}

int fail(const std::string& message, int status) {
  std::cerr << "quelt mirror: " << message << "\n";
  return status;
}

// Up to `limit` + 1 bytes of standard input, so a larger input shows as such.
std::string readAtMost(std::size_t limit) {
  std::string out;
  char buffer[65536];
  // The test is <= so that a full limit leads to one more read, which tells an exact fit from an
  // oversized input. Reads come in blocks, so the result can pass the limit by up to 65536 bytes.
  while (out.size() <= limit) {
    std::size_t n = std::fread(buffer, 1, sizeof buffer, stdin);
    if (n == 0) break;
    out.append(buffer, n);
  }
  return out;
}

int runMirror(const std::vector<std::string>& args) {
  bool dismiss = false;
  std::vector<std::string> words;
  if (!parseArguments("mirror", args,
                      {platform::commandLine::flag(
                          "dismiss", takeDismiss,
                          "Close the notice of SOURCE and KEY instead (the phone cleared it)")},
                      &dismiss, "[--dismiss SOURCE KEY]", summary, words)) {
    return 2;
  }
  GVariant* parameters = nullptr;
  const char* method = nullptr;
  if (dismiss) {
    if (words.size() != 2) {
      std::cerr << platform::commandLine::usageMessage("quelt mirror",
                                                       "--dismiss takes SOURCE and KEY");
      return 2;
    }
    // GVariant strings must be valid UTF-8. NUL needs no test here, because command-line words end
    // at one.
    for (const std::string& word : words) {
      if (!text::isValidUtf8(word)) return fail("SOURCE and KEY must be UTF-8", 2);
    }
    method = "Dismiss";
    parameters = g_variant_new("(ss)", words[0].c_str(), words[1].c_str());
  } else {
    if (!words.empty()) {
      std::cerr << platform::commandLine::usageMessage(
          "quelt mirror", "the record comes on standard input, not as an argument");
      return 2;
    }
    const std::string record = readAtMost(maxRecordBytes);
    if (record.size() > maxRecordBytes) {
      return fail("the record is larger than " + std::to_string(maxRecordBytes) + " bytes", 2);
    }
    // The bus carries text only: what is not UTF-8, or holds a NUL byte, is refused here.
    if (!text::isValidUtf8(record)) return fail("the record is not valid UTF-8", 2);
    // c_str() below would end the record at the first NUL and send only the part before it.
    if (record.find('\0') != std::string::npos) {
      return fail("the record contains a NUL byte", 2);
    }
    method = "Mirror";
    parameters = g_variant_new("(s)", record.c_str());
  }

  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    // The new variant is still floating and no call will take it over, so it is sunk and released
    // here.
    g_variant_unref(g_variant_ref_sink(parameters));
    std::string message = error->message;
    g_error_free(error);
    return fail("no session bus: " + message, 1);
  }
  // The call takes over the floating parameters, so they are not released afterwards.
  // NO_AUTO_START keeps the bus from launching a companion that is not running, and the wait ends
  // after 30000 ms.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, settings::companionAppId, objectPath, interfaceName, method, parameters, nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 30000, nullptr, &error);
  g_object_unref(bus);
  if (reply) {
    g_variant_unref(reply);
    return 0;
  }
  // The remote name is read before stripping, which removes it from the message. A local error
  // such as a timeout has no remote name; it becomes "" and ends at the general status 1.
  gchar* remote = g_dbus_error_get_remote_error(error);
  const std::string name = remote ? remote : "";
  g_free(remote);
  g_dbus_error_strip_remote_error(error);
  const std::string message = error->message;
  g_error_free(error);
  if (name == badRecordError) return fail(message, 2);
  // Either name means that nobody owns the companion's bus name, so the user gets a plainer
  // message than the bus's own.
  if (name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
      name == "org.freedesktop.DBus.Error.NameHasNoOwner") {
    return fail(std::string("no companion is running (") + settings::companionAppId +
                    " is not on the session bus)",
                1);
  }
  return fail(message, 1);
}

const Command command("mirror", summary, runMirror);

}  // namespace
}  // namespace quelt::tool
