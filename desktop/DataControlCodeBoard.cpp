// The Wayland clipboard through data-control: see DataControlCodeBoard.h.
#include "desktop/DataControlCodeBoard.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string_view>

#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace quelt::desktop {
namespace {

constexpr int readTimeoutMs = 1000;
constexpr int writeTimeoutMs = 1000;

gint64 deadlineAfter(int ms) {
  return g_get_monotonic_time() + gint64{ms} * 1000;
}

int msLeft(gint64 deadline) {
  const gint64 left = (deadline - g_get_monotonic_time()) / 1000;
  return left < 0 ? 0 : static_cast<int>(left);
}

// Writes all of `data` to a pipe another program reads, giving up when it takes no more
// for a second or has gone; never raises SIGPIPE.
void writeAll(int fd, const std::vector<std::uint8_t>& data) {
  sigset_t pipeSignal, old;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
  sigset_t pendingBefore;
  sigpending(&pendingBefore);
  const bool wasPending = sigismember(&pendingBefore, SIGPIPE);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, writeTimeoutMs) > 0) continue;
    }
    break;
  }
  if (!wasPending) {
    // Take the SIGPIPE a closed reader raised, so it is not delivered when unblocked.
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE)) {
      const timespec zero{};
      sigtimedwait(&pipeSignal, nullptr, &zero);
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// Reads a pipe until its end; nullopt when that takes more than a second or more than
// kMaxBytes.
std::optional<std::vector<std::uint8_t>> readAll(int fd) {
  std::vector<std::uint8_t> out;
  const gint64 deadline = deadlineAfter(readTimeoutMs);
  std::uint8_t buffer[16384];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, msLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    if (out.size() + static_cast<std::size_t>(n) > DataControlCodeBoard::kMaxBytes)
      return std::nullopt;
    out.insert(out.end(), buffer, buffer + n);
  }
}

}  // namespace

struct DataControlCodeBoard::State {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  zwlr_data_control_manager_v1* manager = nullptr;
  zwlr_data_control_device_v1* device = nullptr;
  GSource* watch = nullptr;

  // Offers introduced by the compositor, with their types, until a selection names one.
  std::map<zwlr_data_control_offer_v1*, std::vector<std::string>> offers;
  zwlr_data_control_offer_v1* selection = nullptr;
  std::vector<std::string> selectionTypes;
  // Our sources the compositor has not cancelled yet, with what each offers.
  std::map<zwlr_data_control_source_v1*, Item> sources;
  // The source set last, until the selection event that makes it the clipboard's.
  zwlr_data_control_source_v1* awaiting = nullptr;
  // The source the current selection is, when it is ours.
  zwlr_data_control_source_v1* own = nullptr;
  bool seenFirstSelection = false;
  bool finished = false;
  std::int64_t changeCount = 0;

  ~State() {
    if (watch) {
      g_source_destroy(watch);
      g_source_unref(watch);
    }
    for (auto& [offer, types] : offers) zwlr_data_control_offer_v1_destroy(offer);
    if (selection) zwlr_data_control_offer_v1_destroy(selection);
    for (auto& [source, item] : sources) zwlr_data_control_source_v1_destroy(source);
    if (device) zwlr_data_control_device_v1_destroy(device);
    if (manager) zwlr_data_control_manager_v1_destroy(manager);
    if (seat) wl_seat_destroy(seat);
    if (registry) wl_registry_destroy(registry);
    if (display) wl_display_disconnect(display);
  }

  // Handles every event already sent, without waiting for more.
  void settle() {
    if (!display) return;
    while (wl_display_prepare_read(display) != 0) wl_display_dispatch_pending(display);
    wl_display_flush(display);
    pollfd p{wl_display_get_fd(display), POLLIN, 0};
    if (poll(&p, 1, 0) > 0) {
      wl_display_read_events(display);
    } else {
      wl_display_cancel_read(display);
    }
    wl_display_dispatch_pending(display);
  }

  // Makes `content` the selection (nothing for null) and waits until the compositor has
  // said so, so the change is counted before this returns.
  void setSelection(const Item* content) {
    if (!device || finished) return;
    zwlr_data_control_source_v1* source = nullptr;
    if (content) {
      source = zwlr_data_control_manager_v1_create_data_source(manager);
      zwlr_data_control_source_v1_add_listener(source, &sourceListener, this);
      for (const auto& [type, bytes] : *content)
        zwlr_data_control_source_v1_offer(source, type.c_str());
      sources.emplace(source, *content);
    }
    awaiting = source;
    zwlr_data_control_device_v1_set_selection(device, source);
    wl_display_roundtrip(display);
  }

  std::optional<std::vector<std::uint8_t>> read(const std::string& type) {
    if (own) {
      auto source = sources.find(own);
      if (source == sources.end()) return std::nullopt;
      auto bytes = source->second.find(type);
      if (bytes == source->second.end()) return std::nullopt;
      return bytes->second;
    }
    if (!selection) return std::nullopt;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    zwlr_data_control_offer_v1_receive(selection, type.c_str(), fds[1]);
    close(fds[1]);
    wl_display_flush(display);
    auto out = readAll(fds[0]);
    close(fds[0]);
    return out;
  }

  [[nodiscard]] std::vector<std::string> types() const {
    if (!own) return selectionTypes;
    std::vector<std::string> out;
    auto source = sources.find(own);
    if (source != sources.end())
      for (const auto& [type, bytes] : source->second) out.push_back(type);
    return out;
  }

  static void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
                       uint32_t version) {
    auto* state = static_cast<State*>(data);
    const std::string_view which = interface;
    if (which == wl_seat_interface.name && !state->seat) {
      state->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (which == zwlr_data_control_manager_v1_interface.name && !state->manager) {
      // Version 1: the regular selection only.
      (void)version;
      state->manager = static_cast<zwlr_data_control_manager_v1*>(
          wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
    }
  }
  static void onGlobalRemove(void*, wl_registry*, uint32_t) {}
  static constexpr wl_registry_listener registryListener = {onGlobal, onGlobalRemove};

  static void onOfferType(void* data, zwlr_data_control_offer_v1* offer, const char* type) {
    auto* state = static_cast<State*>(data);
    auto found = state->offers.find(offer);
    if (found == state->offers.end() || found->second.size() >= kMaxTypes) return;
    found->second.emplace_back(type);
  }
  static constexpr zwlr_data_control_offer_v1_listener offerListener = {onOfferType};

  static void onDataOffer(void* data, zwlr_data_control_device_v1*,
                          zwlr_data_control_offer_v1* offer) {
    auto* state = static_cast<State*>(data);
    state->offers.emplace(offer, std::vector<std::string>{});
    zwlr_data_control_offer_v1_add_listener(offer, &offerListener, state);
  }
  static void onSelection(void* data, zwlr_data_control_device_v1*,
                          zwlr_data_control_offer_v1* offer) {
    auto* state = static_cast<State*>(data);
    if (state->selection) zwlr_data_control_offer_v1_destroy(state->selection);
    state->selection = offer;
    state->selectionTypes.clear();
    if (offer) {
      auto found = state->offers.find(offer);
      if (found != state->offers.end()) {
        state->selectionTypes = std::move(found->second);
        state->offers.erase(found);
      }
    }
    // The first selection after a set_selection of ours is that source (a source
    // replaced before its selection arrived is cancelled first).
    state->own =
        state->awaiting && state->sources.count(state->awaiting) ? state->awaiting : nullptr;
    state->awaiting = nullptr;
    if (state->seenFirstSelection) ++state->changeCount;
    state->seenFirstSelection = true;
  }
  static void onFinished(void* data, zwlr_data_control_device_v1*) {
    static_cast<State*>(data)->finished = true;
  }
  static void onPrimarySelection(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {
  }
  static constexpr zwlr_data_control_device_v1_listener deviceListener = {
      onDataOffer, onSelection, onFinished, onPrimarySelection};

  static void onSend(void* data, zwlr_data_control_source_v1* source, const char* type,
                     int32_t fd) {
    auto* state = static_cast<State*>(data);
    auto found = state->sources.find(source);
    if (found != state->sources.end()) {
      auto bytes = found->second.find(type);
      if (bytes != found->second.end()) writeAll(fd, bytes->second);
    }
    close(fd);
  }
  static void onCancelled(void* data, zwlr_data_control_source_v1* source) {
    auto* state = static_cast<State*>(data);
    state->sources.erase(source);
    if (state->awaiting == source) state->awaiting = nullptr;
    if (state->own == source) state->own = nullptr;
    zwlr_data_control_source_v1_destroy(source);
  }
  static constexpr zwlr_data_control_source_v1_listener sourceListener = {onSend, onCancelled};

  static gboolean onReadable(gint, GIOCondition, gpointer data) {
    static_cast<State*>(data)->settle();
    return G_SOURCE_CONTINUE;
  }
};

std::unique_ptr<DataControlCodeBoard> DataControlCodeBoard::open(std::string* why) {
  auto fail = [&](const char* reason) {
    if (why) *why = reason;
    return nullptr;
  };
  if (!g_getenv("WAYLAND_DISPLAY") && !g_getenv("WAYLAND_SOCKET"))
    return fail("not a Wayland session (WAYLAND_DISPLAY is not set)");
  auto state = std::make_unique<State>();
  state->display = wl_display_connect(nullptr);
  if (!state->display) return fail("cannot connect to the Wayland display");
  state->registry = wl_display_get_registry(state->display);
  wl_registry_add_listener(state->registry, &State::registryListener, state.get());
  if (wl_display_roundtrip(state->display) < 0) return fail("the Wayland display went away");
  if (!state->manager) return fail("the compositor offers no data-control protocol");
  if (!state->seat) return fail("the compositor has no seat");
  state->device = zwlr_data_control_manager_v1_get_data_device(state->manager, state->seat);
  zwlr_data_control_device_v1_add_listener(state->device, &State::deviceListener, state.get());
  // The first selection event: what the clipboard holds now, not a change.
  if (wl_display_roundtrip(state->display) < 0) return fail("the Wayland display went away");
  state->watch = g_unix_fd_source_new(wl_display_get_fd(state->display), G_IO_IN);
  g_source_set_callback(state->watch, G_SOURCE_FUNC(State::onReadable), state.get(), nullptr);
  GMainContext* context = g_main_context_ref_thread_default();
  g_source_attach(state->watch, context);
  g_main_context_unref(context);
  return std::unique_ptr<DataControlCodeBoard>(new DataControlCodeBoard(std::move(state)));
}

DataControlCodeBoard::DataControlCodeBoard(std::unique_ptr<State> state)
    : state_(std::move(state)) {}

DataControlCodeBoard::~DataControlCodeBoard() = default;

std::int64_t DataControlCodeBoard::changeCount() {
  state_->settle();
  return state_->changeCount;
}

std::optional<std::string> DataControlCodeBoard::currentString() {
  state_->settle();
  const std::vector<std::string> offered = state_->types();
  for (const char* type : {plainTextType, "text/plain", "UTF8_STRING", "STRING", "TEXT"}) {
    for (const std::string& t : offered) {
      if (t != type) continue;
      if (auto bytes = state_->read(t)) return std::string(bytes->begin(), bytes->end());
    }
  }
  return std::nullopt;
}

std::int64_t DataControlCodeBoard::write(const std::string& code) {
  state_->settle();
  const std::vector<std::uint8_t> text(code.begin(), code.end());
  const std::string_view concealed = CodeAutoCopy::concealedType;
  const Item content{{plainTextType, text},
                     {"text/plain", text},
                     {passwordManagerHint, {'s', 'e', 'c', 'r', 'e', 't'}},
                     {std::string(concealed), text}};
  state_->setSelection(&content);
  return state_->changeCount;
}

void DataControlCodeBoard::clear() {
  state_->settle();
  state_->setSelection(nullptr);
}

std::optional<std::vector<CodeBoard::Item>> DataControlCodeBoard::snapshot() {
  state_->settle();
  Item item;
  for (const std::string& type : state_->types()) {
    if (auto bytes = state_->read(type)) item[type] = std::move(*bytes);
  }
  if (item.empty()) return std::nullopt;
  return std::vector<Item>{std::move(item)};
}

void DataControlCodeBoard::restore(const std::vector<Item>& items) {
  state_->settle();
  Item merged;
  for (const Item& item : items) merged.insert(item.begin(), item.end());
  state_->setSelection(merged.empty() ? nullptr : &merged);
}

}  // namespace quelt::desktop
