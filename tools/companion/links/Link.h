// A phone link: the program that already connects this computer with the user's phones
// and other computers, and that the companion uses as its network. Each link reports the
// devices it knows and hands a link, a text or a file to one of them. Everything comes
// back as events on the main context; nothing here waits for the link.
//
// A link is `present` while its service runs (its name on the session bus has an owner).
// `changed` is called whenever its presence or anything in its device list changes; the
// caller then reads `devices()` again. Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quelt::companion::links {

struct Device {
  std::string id;    // the link's own identifier of the device
  std::string name;  // as the user named it
  // The link's word for the kind of device: "phone", "tablet", "desktop", "laptop", "tv",
  // or whatever else it reports.
  std::string type;
  bool paired = false;
  bool reachable = false;
  // The link can hand it shares now (its share plugin or actions are there).
  bool canShare = false;

  bool operator==(const Device&) const = default;
};

// What a link hands over. A file is named by the absolute path of the file to send, which
// the link opens and reads after `share` has been answered; it must stay until then.
struct Share {
  enum class Kind { link, text, file };
  Kind kind = Kind::text;
  std::string value;  // the URL, the text, or the file's path (bytes as they are)
};

// What a device sent to this computer, as the link reports it once it has arrived.
struct Received {
  enum class Kind { link, text, file };
  std::string deviceId;  // the sending device, the link's own identifier of it
  Kind kind = Kind::link;
  // A link's URL; for a text, the file the link wrote the text into; for a file, the
  // received file's path (bytes as they are).
  std::string value;
  bool operator==(const Received&) const = default;
};

class Link {
 public:
  // The link's answer to a hand-over: nothing when it took the share, else why not.
  using Done = std::function<void(std::optional<std::string> refused)>;

  virtual ~Link() = default;

  // "kdeconnect", "gsconnect", "inbox": the word the ready line and status file use.
  [[nodiscard]] virtual std::string kind() const = 0;
  [[nodiscard]] virtual bool present() const = 0;
  [[nodiscard]] virtual std::vector<Device> devices() const = 0;
  // This computer's name as the link knows it, when it says.
  [[nodiscard]] virtual std::optional<std::string> selfName() const = 0;
  // This computer's identifier on the link, when it says.
  [[nodiscard]] virtual std::optional<std::string> selfId() const { return std::nullopt; }
  // Reads the devices again (after a gap in service, say).
  virtual void reread() {}
  // The process that owns the link's service, when known: a file handed over is read by
  // it, and it holds the file open while it reads.
  [[nodiscard]] virtual std::optional<int> processId() const { return std::nullopt; }
  // Hands one share to one device. `done` is called once, from the main context, never
  // after this object is gone.
  virtual void share(const std::string& deviceId, const Share& share, Done done) = 0;

  void onChanged(std::function<void()> changed) { changed_ = std::move(changed); }
  // Called from the main context with each item a device sent here.
  void onReceived(std::function<void(const Received&)> received) {
    received_ = std::move(received);
  }

 protected:
  void changed() const {
    if (changed_) changed_();
  }
  void received(const Received& item) const {
    if (received_) received_(item);
  }

 private:
  std::function<void()> changed_;
  std::function<void(const Received&)> received_;
};

}  // namespace quelt::companion::links
