/*
 * Pins how files in the outbox are named and how a name found there is read back. The makers turn
 * a request id, and for payloads a position, into a name; classify() goes the other way and yields
 * a role with the id, or nothing for a foreign name; stagedFor() answers whether a name is a
 * payload of one given id. The tests fix the literal spellings first, then feed made names back,
 * then try names written by hand.
 */
#include "QueltShared/handoff/OutboxNames.h"

#include <gtest/gtest.h>

namespace quelt {
namespace {

using OutboxNames::Name;
using OutboxNames::Role;
// This id holds four dashes itself, so a payload name made from it has five and only the last one
// separates the position.
const std::string kId = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

// The names on disk are what other programs look for: they never change.
TEST(OutboxNamesTest, NamesOnDisk) {
  EXPECT_EQ(OutboxNames::request(kId), kId + ".json");
  EXPECT_EQ(OutboxNames::payload(kId, 0), kId + "-0");
  EXPECT_EQ(OutboxNames::payload(kId, 12), kId + "-12");
  EXPECT_EQ(OutboxNames::transient(kId), "." + kId + ".tmp");
}

TEST(OutboxNamesTest, EveryNameMadeIsTakenBackForItsRequest) {
  // The ids contain the separators on purpose. "r-1" gives the payload name "r-1-0", and
  // "a-b_c.tmp" gives the transient name ".a-b_c.tmp.tmp", so a reader that split at the first
  // dash or stripped the suffix twice would return another id.
  for (const std::string& id : {kId, std::string("a"), std::string(128, 'b'), std::string("r-1"),
                                std::string("x.y"), std::string("a-b_c.tmp")}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(OutboxNames::classify(OutboxNames::request(id)), (Name{Role::request, id}));
    EXPECT_EQ(OutboxNames::classify(OutboxNames::transient(id)), (Name{Role::transient, id}));
    for (std::size_t n : {0u, 4u, 1234567u}) {
      EXPECT_EQ(OutboxNames::classify(OutboxNames::payload(id, n)), (Name{Role::payload, id}));
      EXPECT_TRUE(OutboxNames::stagedFor(OutboxNames::payload(id, n), id));
    }
  }
}

TEST(OutboxNamesTest, ClassifiesWhatIsFoundInTheOutbox) {
  const std::optional<Name> notOurs = std::nullopt;
  // The row with the NUL byte passes its length, 8, because a string built from the bare literal
  // would end after "a" and test something else.
  struct Case {
    std::string name;
    std::optional<Name> is;
    const char* why;
  } cases[] = {
      {kId + ".json", Name{Role::request, kId}, "a request"},
      {kId + "-3", Name{Role::payload, kId}, "a payload"},
      {kId + "-007", Name{Role::payload, kId}, "a payload, leading zeros"},
      {"." + kId + ".tmp", Name{Role::transient, kId}, "a transient file"},
      {"a-1-2", Name{Role::payload, "a-1"}, "the last dash separates the position"},
      {"a-1.json", Name{Role::request, "a-1"}, "a request whose id ends in digits"},
      {".a-1.tmp", Name{Role::transient, "a-1"}, "a transient file whose id ends in digits"},
      {".a.json.tmp", Name{Role::transient, "a.json"}, "the transient suffix wins"},
      {"a.tmp.json", Name{Role::request, "a.tmp"}, "the request suffix wins"},
      {".json", notOurs, "a request without an id"},
      {".tmp", notOurs, "a transient name without an id"},
      {"..tmp", notOurs, "a transient name whose id is a dot"},
      {"-1", notOurs, "a payload without an id"},
      {"a-", notOurs, "a payload without a position"},
      {"a-1x", notOurs, "a position that is not a number"},
      {"a-+1", notOurs, "a signed position"},
      {"a-\xD9\xA1", notOurs, "a position in non-ASCII digits"},
      {".a.json", notOurs, "a hidden request"},
      {".a-1", notOurs, "a hidden payload"},
      {"a.tmp", notOurs, "a transient name that is not hidden"},
      {".a.tmp.1F2E3D4C", notOurs, "another writer's temporary file"},
      {"." + kId + ".json.12345678", notOurs, "a replaced file's temporary name"},
      {"notes", notOurs, "a name of someone else's"},
      {"caf\xC3\xA9-1", notOurs, "an id that is not ASCII"},
      {"a b.json", notOurs, "an id with a space"},
      {std::string(128, 'c') + ".json", Name{Role::request, std::string(128, 'c')},
       "the longest id"},
      {std::string(129, 'c') + ".json", notOurs, "an id too long"},
      {std::string(129, 'c') + "-0", notOurs, "a payload whose id is too long"},
      {std::string("a\0b.json", 8), notOurs, "a NUL byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(OutboxNames::classify(c.name), c.is) << c.why;
}

// Comparing prefixes is not enough: "a-1-0" starts with "a-" but is position 0 of request "a-1",
// so it must not count for "a". An id that could not name a request, such as ".." or the empty
// one, has no payloads.
TEST(OutboxNamesTest, StagedForOneRequestOnly) {
  struct Case {
    std::string name;
    std::string id;
    bool staged;
  } cases[] = {
      {"a-0", "a", true},   {"a-1-0", "a", false},   {"a-1-0", "a-1", true}, {"b-0", "a", false},
      {"a-x", "a", false},  {"a.json", "a", false},  {".a.tmp", "a", false}, {"a-", "a", false},
      {"ab-0", "a", false}, {"../a-0", "..", false}, {"a-0", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OutboxNames::stagedFor(c.name, c.id), c.staged) << c.name << " for " << c.id;
  }
}

}  // namespace
}  // namespace quelt
