// Pictures in the panel: bounded loading off the main thread, and the zoomable view a
// thumbnail opens. A file is decoded only when its header names a size within
// maxPictureSide on each side and ForwardPictures allows its byte size, so a huge or
// broken file cannot hold up or bring down the panel. Main thread, except the decoding.
#pragma once
#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <string>

#include "QueltShared/items/PictureZoom.h"

namespace quelt::panel {

inline constexpr int maxPictureSide = 8192;

// Decodes the picture at `path` scaled to fit `bound` x `bound` pixels, in a worker
// thread, and calls `done` on the main context with the texture, or nullptr when the file
// is no picture, too large, or unreadable. `cancellable` (may be null) drops the answer.
void loadPicture(const std::string& path, std::int64_t size, int bound, GCancellable* cancellable,
                 std::function<void(GdkTexture*)> done);

// The same for a picture on the web (a link's preview): fetched over HTTP(S) without
// blocking, at most ForwardPictures::limit bytes (a longer answer is dropped), then decoded
// as loadPicture does, refusing a picture whose header is over maxPictureSide.
void loadWebPicture(const std::string& url, int bound, GCancellable* cancellable,
                    std::function<void(GdkTexture*)> done);

// A widget that shows a picture fitted to its allocation, zoomed and panned as PictureZoom
// says: a click toggles the zoom at the point, a drag pans.
[[nodiscard]] GtkWidget* pictureZoomView(GdkTexture* texture);
// The zoom state of a view made by pictureZoomView.
[[nodiscard]] PictureZoom* pictureZoomOf(GtkWidget* view);

// Opens a window over `parent` showing the picture at `path` (loaded as loadPicture does).
void openPictureWindow(GtkWindow* parent, const std::string& path, std::int64_t size,
                       const std::string& title);

}  // namespace quelt::panel
