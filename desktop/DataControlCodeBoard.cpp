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
#include <functional>
#include <map>
#include <set>
#include <string_view>

#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace quelt::desktop {
namespace {

constexpr int connectTimeoutMs = 1000;
constexpr guint readTimeoutMs = 1000;
constexpr guint writeTimeoutMs = 5000;

gint64 deadlineAfter(int ms) {
  return g_get_monotonic_time() + gint64{ms} * 1000;
}

int msLeft(gint64 deadline) {
  const gint64 left = (deadline - g_get_monotonic_time()) / 1000;
  return left < 0 ? 0 : static_cast<int>(left);
}

// Writes what a pipe another program reads takes now, without waiting; never raises
// SIGPIPE. The bytes written, or -1 when the reader is gone or the pipe failed.
ssize_t writeSome(int fd, const std::uint8_t* data, std::size_t size) {
  sigset_t pipeSignal, old;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
  sigset_t pendingBefore;
  sigpending(&pendingBefore);
  const bool wasPending = sigismember(&pendingBefore, SIGPIPE);
  ssize_t n;
  do {
    n = ::write(fd, data, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && errno == EAGAIN) n = 0;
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
  return n;
}

void onSyncDone(void* data, wl_callback*, uint32_t) {
  *static_cast<bool*>(data) = true;
}
constexpr wl_callback_listener syncListener = {onSyncDone};

// Sends what is queued and handles the compositor's answers to it, waiting at most `ms`
// milliseconds; false when the display failed or the time was up. For opening only.
bool roundtrip(wl_display* display, int ms) {
  bool done = false;
  wl_callback* callback = wl_display_sync(display);
  wl_callback_add_listener(callback, &syncListener, &done);
  const gint64 deadline = deadlineAfter(ms);
  bool ok = true;
  while (!done) {
    if (wl_display_dispatch_pending(display) < 0) {
      ok = false;
      break;
    }
    if (done) break;
    if (wl_display_prepare_read(display) != 0) continue;
    wl_display_flush(display);
    pollfd p{wl_display_get_fd(display), POLLIN, 0};
    int ready;
    do {
      ready = poll(&p, 1, msLeft(deadline));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
      wl_display_cancel_read(display);
      ok = false;
      break;
    }
    if (wl_display_read_events(display) < 0) {
      ok = false;
      break;
    }
  }
  wl_callback_destroy(callback);
  return ok && done;
}

}  // namespace

// A pipe another program reads a type of ours from, fed as it takes the bytes.
struct Feed {
  int fd;
  std::vector<std::uint8_t> bytes;
  std::size_t done = 0;
  guint watch = 0;
  guint deadline = 0;
};

// One reading of another program's contents: a pipe per type, all at once, until each
// has ended or the second is up.
struct Fetch {
  std::function<void(std::optional<std::vector<CodeBoard::Item>>)> done;
  struct Pipe {
    std::string type;
    int fd = -1;
    guint watch = 0;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Pipe> pipes;
  std::size_t open = 0;
  guint deadline = 0;
  CodeBoard::Item item;
};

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
  // Selections of ours (a source, or none for a clear) whose selection event is still to
  // come: those events are ours, counted when we made them.
  int unanswered = 0;
  // What we made the clipboard hold, while no other program has copied since; empty
  // for a clear.
  std::optional<Item> local;
  bool seenFirstSelection = false;
  bool finished = false;
  std::int64_t changeCount = 0;
  std::set<Feed*> feeds;
  std::set<Fetch*> fetches;

  ~State() {
    for (Feed* feed : std::set<Feed*>(feeds)) endFeed(feed);
    for (Fetch* fetch : std::set<Fetch*>(fetches)) {
      fetch->done = nullptr;
      endFetch(fetch);
    }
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

  // Makes `content` the selection (nothing for null). The change counts now; the
  // compositor's selection event for it, when it comes, is known as ours.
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
    zwlr_data_control_device_v1_set_selection(device, source);
    wl_display_flush(display);
    ++unanswered;
    ++changeCount;
    local = content ? *content : Item{};
  }

  // Starts reading every type of another program's selection; `done` gets the answer
  // from the main loop.
  void fetch(std::function<void(std::optional<std::vector<Item>>)> done) {
    auto* f = new Fetch;
    f->done = std::move(done);
    fetches.insert(f);
    for (const std::string& type : selectionTypes) {
      int fds[2];
      if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) continue;
      zwlr_data_control_offer_v1_receive(selection, type.c_str(), fds[1]);
      close(fds[1]);
      Fetch::Pipe pipe;
      pipe.type = type;
      pipe.fd = fds[0];
      f->pipes.push_back(std::move(pipe));
    }
    wl_display_flush(display);
    if (f->pipes.empty()) return endFetch(f);
    f->open = f->pipes.size();
    for (Fetch::Pipe& pipe : f->pipes) {
      struct Context {
        State* state;
        Fetch* fetch;
        Fetch::Pipe* pipe;
      };
      auto* context = new Context{this, f, &pipe};
      pipe.watch = g_unix_fd_add_full(
          G_PRIORITY_DEFAULT, pipe.fd, G_IO_IN,
          [](gint fd, GIOCondition, gpointer data) -> gboolean {
            auto* c = static_cast<Context*>(data);
            std::uint8_t buffer[16384];
            for (;;) {
              const ssize_t n = ::read(fd, buffer, sizeof buffer);
              if (n < 0 && errno == EINTR) continue;
              if (n < 0 && errno == EAGAIN) return G_SOURCE_CONTINUE;
              const bool whole = n == 0;
              if (n > 0 && c->pipe->bytes.size() + static_cast<std::size_t>(n) <= kMaxBytes) {
                c->pipe->bytes.insert(c->pipe->bytes.end(), buffer, buffer + n);
                continue;
              }
              // The end, a failure, or too much: this type is done.
              if (whole) c->fetch->item[c->pipe->type] = std::move(c->pipe->bytes);
              c->pipe->watch = 0;
              close(c->pipe->fd);
              c->pipe->fd = -1;
              if (--c->fetch->open == 0) c->state->endFetch(c->fetch);
              return G_SOURCE_REMOVE;
            }
          },
          context, [](gpointer data) { delete static_cast<Context*>(data); });
    }
    struct Due {
      State* state;
      Fetch* fetch;
    };
    f->deadline = g_timeout_add_full(
        G_PRIORITY_DEFAULT, readTimeoutMs,
        [](gpointer data) -> gboolean {
          auto* d = static_cast<Due*>(data);
          d->fetch->deadline = 0;
          d->state->endFetch(d->fetch);
          return G_SOURCE_REMOVE;
        },
        new Due{this, f}, [](gpointer data) { delete static_cast<Due*>(data); });
  }

  // Gives a fetch's answer (what was read whole) and frees it.
  void endFetch(Fetch* f) {
    fetches.erase(f);
    if (f->deadline) g_source_remove(f->deadline);
    for (Fetch::Pipe& pipe : f->pipes) {
      if (pipe.watch) g_source_remove(pipe.watch);
      if (pipe.fd >= 0) close(pipe.fd);
    }
    auto done = std::move(f->done);
    std::optional<std::vector<Item>> out;
    if (!f->item.empty()) out = std::vector<Item>{std::move(f->item)};
    delete f;
    if (done) done(std::move(out));
  }

  // Hands `bytes` to a reader's pipe as it takes them, giving up when it takes nothing
  // for writeTimeoutMs or has gone.
  void feed(int fd, const std::vector<std::uint8_t>& bytes) {
    auto* f = new Feed{fd, bytes};
    if (!pump(f)) return;
    feeds.insert(f);
    struct Context {
      State* state;
      Feed* feed;
    };
    f->watch = g_unix_fd_add_full(
        G_PRIORITY_DEFAULT, fd, G_IO_OUT,
        [](gint, GIOCondition, gpointer data) -> gboolean {
          auto* c = static_cast<Context*>(data);
          if (c->state->pump(c->feed)) return G_SOURCE_CONTINUE;
          c->feed = nullptr;
          return G_SOURCE_REMOVE;
        },
        new Context{this, f}, [](gpointer data) { delete static_cast<Context*>(data); });
    f->deadline = g_timeout_add_full(
        G_PRIORITY_DEFAULT, writeTimeoutMs,
        [](gpointer data) -> gboolean {
          auto* c = static_cast<Context*>(data);
          c->feed->deadline = 0;
          c->state->endFeed(c->feed);
          return G_SOURCE_REMOVE;
        },
        new Context{this, f}, [](gpointer data) { delete static_cast<Context*>(data); });
  }

  // Writes what the pipe takes; true while bytes remain for it. A feed that is done is freed.
  bool pump(Feed* f) {
    fcntl(f->fd, F_SETFL, fcntl(f->fd, F_GETFL) | O_NONBLOCK);
    while (f->done < f->bytes.size()) {
      const ssize_t n = writeSome(f->fd, f->bytes.data() + f->done, f->bytes.size() - f->done);
      if (n < 0) break;
      if (n == 0) return true;
      f->done += static_cast<std::size_t>(n);
    }
    f->watch = 0;  // its source ends as this returns false
    endFeed(f);
    return false;
  }

  void endFeed(Feed* f) {
    feeds.erase(f);
    if (f->watch) g_source_remove(f->watch);
    if (f->deadline) g_source_remove(f->deadline);
    close(f->fd);
    delete f;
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
    // The selections of ours come back in the order we made them; any other is another
    // program's copy (the first one only tells what the clipboard held at the start).
    if (state->unanswered > 0) {
      --state->unanswered;
    } else {
      if (state->seenFirstSelection) ++state->changeCount;
      state->local.reset();
    }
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
      if (bytes != found->second.end()) return state->feed(fd, bytes->second);
    }
    close(fd);
  }
  static void onCancelled(void* data, zwlr_data_control_source_v1* source) {
    auto* state = static_cast<State*>(data);
    state->sources.erase(source);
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
  if (!roundtrip(state->display, connectTimeoutMs))
    return fail("the Wayland display did not answer");
  if (!state->manager) return fail("the compositor offers no data-control protocol");
  if (!state->seat) return fail("the compositor has no seat");
  state->device = zwlr_data_control_manager_v1_get_data_device(state->manager, state->seat);
  zwlr_data_control_device_v1_add_listener(state->device, &State::deviceListener, state.get());
  // The first selection event: what the clipboard holds now, not a change.
  if (!roundtrip(state->display, connectTimeoutMs))
    return fail("the Wayland display did not answer");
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
  if (!state_->local) return std::nullopt;
  for (const char* type : {plainTextType, "text/plain", "UTF8_STRING", "STRING", "TEXT"}) {
    auto found = state_->local->find(type);
    if (found != state_->local->end())
      return std::string(found->second.begin(), found->second.end());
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
  if (!state_->local || state_->local->empty()) return std::nullopt;
  return std::vector<Item>{*state_->local};
}

void DataControlCodeBoard::readSnapshot(
    std::function<void(std::optional<std::vector<Item>>)> done) {
  state_->settle();
  if (state_->local || !state_->selection || state_->selectionTypes.empty()) {
    done(snapshot());
    return;
  }
  state_->fetch(std::move(done));
}

void DataControlCodeBoard::restore(const std::vector<Item>& items) {
  state_->settle();
  Item merged;
  for (const Item& item : items) merged.insert(item.begin(), item.end());
  state_->setSelection(merged.empty() ? nullptr : &merged);
}

}  // namespace quelt::desktop
