// The home page: what the user's devices sent, newest first, in a list that reads the
// received store a page of rows at a time, so a full store opens as fast as an empty one.
// Rows offer keep or done, open, show in folder, copy and send to another device; a pick
// mode deletes several rows at once. Main thread only.
#pragma once
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QueltShared/items/RowPicks.h"
#include "tools/companion/panel/Panel.h"

namespace quelt::panel {

// A list model of the received items, newest first: the count is read at each reload,
// the rows a page at a time when first asked for. Its items are ReceivedRow objects.
class ReceivedList {
 public:
  static constexpr std::int64_t pageSize = 64;
  static constexpr std::size_t pagesKept = 16;

  explicit ReceivedList(companion::ReceivedStore* store);
  ~ReceivedList();
  ReceivedList(const ReceivedList&) = delete;
  ReceivedList& operator=(const ReceivedList&) = delete;

  [[nodiscard]] GListModel* model() const { return model_; }
  // Reads the count again and drops the pages read, telling the list view, when the store
  // changed since the last reading.
  void reload();
  // The row at `position`, read on demand; nullptr past the end.
  [[nodiscard]] const companion::ReceivedItem* at(std::int64_t position);
  [[nodiscard]] std::int64_t count() const { return count_; }
  // The rows the model offers: until `offerAll`, no more than a first screenful, so that
  // the list view (which makes a row widget for up to 200 items at once) draws its first
  // frame as quickly with 100,000 rows as with a few; then all of them.
  static constexpr std::int64_t firstScreen = 12;
  [[nodiscard]] std::int64_t offered() const {
    return all_ ? count_ : std::min(count_, firstScreen);
  }
  void offerAll();
  // Changes at every reload; rows handed out before it name nothing.
  [[nodiscard]] std::int64_t generation() const { return generation_; }
  // The pages (positions / pageSize) ever read from the store.
  [[nodiscard]] const std::set<std::int64_t>& pagesRead() const { return pagesRead_; }

 private:
  companion::ReceivedStore* store_;
  GListModel* model_ = nullptr;
  std::int64_t count_ = 0;
  bool all_ = false;
  std::map<std::int64_t, std::vector<companion::ReceivedItem>> pages_;
  std::vector<std::int64_t> pageOrder_;  // oldest read first
  std::set<std::int64_t> pagesRead_;
  std::int64_t generation_ = 0;
  std::int64_t version_ = -1;
};

// The item a ReceivedList's row stands for, read on demand; nullptr when the list was
// read again since the row was handed out.
[[nodiscard]] const companion::ReceivedItem* receivedRowItem(gpointer row);

class HomePage : public Page {
 public:
  // Thumbnails kept in memory before those of rows not shown are dropped.
  static constexpr std::size_t thumbnailsKept = 400;

  explicit HomePage(Context& context);
  ~HomePage() override;
  GtkWidget* widget() override { return root_; }
  void refresh() override;

  // What the row buttons do.
  // Keeps an item, or marks a kept one done.
  void keepOrDone(const std::string& id);
  void setPicking(bool picking);
  [[nodiscard]] bool picking() const { return picking_; }
  void togglePick(const std::string& id);
  [[nodiscard]] const RowPicks& picks() const { return picks_; }
  // Deletes the picked rows and says how many went.
  void deletePicked();
  // Sends one item to a device (nullopt: all) and says how it went.
  void sendItem(const companion::ReceivedItem& item, std::optional<std::string> device);

  [[nodiscard]] ReceivedList& list() { return *list_; }
  [[nodiscard]] GtkWidget* listView() const { return listView_; }
  enum class Thumbnail { none, loading, shown, refused };
  // What became of an item's thumbnail.
  [[nodiscard]] Thumbnail thumbnail(const std::string& id) const;

  struct Row;

 private:
  friend struct Row;
  void bind(Row& row, const companion::ReceivedItem& item);
  void wantThumbnail(Row& row, const companion::ReceivedItem& item);
  // Drops the thumbnails of the rows not shown (they are read again when shown).
  void forgetThumbnails();
  // The row's menu: show in folder, copy, and the devices of the snapshot, each a
  // button that sends the row's item to it.
  void fillSendMenu(Row& row);
  void updatePickBar();

  Context& context_;
  std::unique_ptr<ReceivedList> list_;
  GdkFrameClock* offerClock_ = nullptr;  // watched until the first frame, for offerAll
  guint offerIdle_ = 0;
  GtkWidget* root_ = nullptr;
  GtkWidget* content_ = nullptr;  // a stack: the list, or the empty state
  GtkWidget* listView_ = nullptr;
  GtkWidget* pickToggle_ = nullptr;
  GtkWidget* deleteButton_ = nullptr;
  bool picking_ = false;
  RowPicks picks_;
  std::map<std::string, GdkTexture*> thumbnails_;  // id: texture, or nullptr when refused
  std::map<std::string, bool> loading_;
  GCancellable* cancellable_ = nullptr;
  std::vector<Row*> rows_;  // the rows the list view made, bound or not
};

}  // namespace quelt::panel
