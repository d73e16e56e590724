// Notification mirroring as the companion runs it: the session bus, the desktop's
// clipboard (GTK, opened only when sign-in codes are copied automatically or the user
// asks for one) and the mirroring service on them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quelt::companion {

class MirrorSession {
 public:
  using Emit = std::function<void(const nlohmann::json&)>;

  // Offers the mirroring interface on the session bus; with `copyCodes`, codes found in
  // notices are put on the clipboard. Problems (no session bus, no display, a name that
  // is taken) are emitted as {"error": ...} lines and leave the rest working.
  MirrorSession(bool copyCodes, Emit emit);
  ~MirrorSession();
  MirrorSession(const MirrorSession&) = delete;
  MirrorSession& operator=(const MirrorSession&) = delete;

  // Whether the phone link can reach the interface.
  [[nodiscard]] bool listening() const;
  // Whether codes are being copied automatically.
  [[nodiscard]] bool copying() const;
  // Closes the notices shown and gives the clipboard back if a copy is pending.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quelt::companion
