// Sending the clipboard's text to the default device: what the clipboard offers as text,
// the device it goes to (the default-device policy over the device snapshot), and the
// request written into the outbox as the share extension writes one, so that the
// companion delivers it as any other forward. What stops a send is said in plain words.
// Main thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "QueltShared/codes/CodeAutoCopy.h"
#include "QueltShared/handoff/DeviceSnapshot.h"

namespace quelt::companion::clipboardSend {

// The clipboard's plain text: the first item's UTF-8 text (text/plain;charset=utf-8,
// UTF8_STRING, text/plain), cut at its first NUL. nullopt when no item offers text or the
// text is blank.
[[nodiscard]] std::optional<std::string> textOf(const std::vector<CodeBoard::Item>& items);

// The device a send goes to: the default device while the snapshot offers it, else the
// last target, else the only device. nullopt when none is settled.
[[nodiscard]] std::optional<std::string> target(const DeviceSnapshot& snapshot);

// Why nothing was sent, for a notice.
struct Refusal {
  std::string summary;
  std::string body;
};

// A sent request: its id and the device it names.
struct Sent {
  std::string id;
  std::string device;
};

// Writes a text forward of the clipboard's `text` (nullopt: the clipboard held no text)
// to the device `snapshot` settles on, into the environment's outbox. The request is
// complete when it takes its name; the caller then lets the companion collect it.
struct Outcome {
  std::optional<Sent> sent;
  std::optional<Refusal> refused;
};
[[nodiscard]] Outcome send(const std::optional<std::string>& text,
                           const std::optional<DeviceSnapshot>& snapshot,
                           const std::string& environment);

}  // namespace quelt::companion::clipboardSend
