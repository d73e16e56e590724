/*
 * Turns a list of items into a request in the outbox folder, with copies of the files it names.
 * The request is built and checked before the folder is opened, then the files are copied, and the
 * request is placed last, so it does not appear before its files. Other processes are told only
 * after that.
 */
#include "tools/companion/panel/Outbox.h"

#include <glib.h>

#include <utility>
#include <variant>

#include "QueltShared/handoff/Handoff.h"
#include "QueltShared/handoff/OutboxNames.h"
#include "QueltShared/handoff/OutboxWrite.h"
#include "platform/Uuid.h"

namespace quelt::panel {

std::optional<std::string> sendThroughOutbox(const std::string& environment,
                                             std::vector<OutboxRequest::Item> items,
                                             std::optional<std::string> device) {
  auto folder = Handoff::outbox(environment);
  if (!folder) return "quelt's shared folder is missing";
  const std::string id = platform::uuidString();
  std::vector<std::pair<std::string, std::string>> copies;  // source, staged name
  for (std::size_t position = 0; position < items.size(); ++position) {
    if (auto* file = std::get_if<OutboxRequest::File>(&items[position].value)) {
      std::string staged = OutboxNames::payload(id, position);
      // Keeps the source path for copying while the item takes the staged name, which is numbered
      // by the item's place in the list.
      copies.emplace_back(std::exchange(file->file, staged), staged);
    }
  }
  OutboxRequest request(id, g_get_real_time() / 1000, std::move(device), std::move(items));
  if (auto problem = request.problem()) {
    return problem->field + " " + problem->rule;
  }
  auto outbox = Handoff::openFolder(*folder, true);
  if (!outbox) return outbox.error().message;
  // Removes every staged name, including those not copied yet, and ignores failures.
  auto undo = [&] {
    for (const auto& copy : copies) (void)outbox->remove(copy.second);
  };
  for (const auto& [source, staged] : copies) {
    if (auto e = outbox->copyIn(source, staged, true)) {
      undo();
      return e->message;
    }
  }
  if (auto e = OutboxWrite::place(*outbox, request)) {
    undo();
    return e->message;
  }
  OutboxWrite::announce(environment);
  return std::nullopt;
}

}  // namespace quelt::panel
