/*
 * Checks a batch that collects keys under their source until drain hands over the groups and
 * empties it. Sources, and the keys within each, stay in the order they first arrived; a repeated
 * pair changes nothing.
 */
#include "QueltShared/notices/DismissalBatch.h"

#include <gtest/gtest.h>

namespace quelt {
namespace {

using Group = DismissalBatch::Group;
using Groups = std::vector<Group>;

TEST(DismissalBatchTest, GroupsPerSourceInFirstArrivalOrder) {
  DismissalBatch batch;
  EXPECT_TRUE(batch.isEmpty());
  batch.add("A", "k1");
  batch.add("B", "k2");
  batch.add("A", "k3");
  batch.add("A", "k1");  // a repeat does not move to the end
  batch.add("B", "k1");  // the same key under another source
  EXPECT_FALSE(batch.isEmpty());
  EXPECT_EQ(batch.order(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(batch.keys().at("A"), (std::vector<std::string>{"k1", "k3"}));

  EXPECT_EQ(batch.drain(), (Groups{{"A", {"k1", "k3"}}, {"B", {"k2", "k1"}}}));
  EXPECT_TRUE(batch.isEmpty());
  EXPECT_TRUE(batch.keys().empty());
  EXPECT_EQ(batch.drain(), Groups{});
  EXPECT_EQ(batch, DismissalBatch());

  // Filled again after a drain, it starts from nothing.
  batch.add("B", "k9");
  batch.add("A", "k1");
  EXPECT_EQ(batch.drain(), (Groups{{"B", {"k9"}}, {"A", {"k1"}}}));
}

TEST(DismissalBatchTest, CanonicallyEqualTextsAreOne) {
  DismissalBatch batch;
  // U+00E9 and "e" followed by U+0301 are the same character in different bytes, so a bytewise
  // comparison would make two groups here.
  batch.add("Jos\u00e9", "caf\u00e9");
  batch.add("Jose\u0301", "cafe\u0301");
  batch.add("jos\u00e9", "caf\u00e9");  // case matters
  EXPECT_EQ(batch.drain(), (Groups{{"Jos\u00e9", {"caf\u00e9"}}, {"jos\u00e9", {"caf\u00e9"}}}));
}

TEST(DismissalBatchTest, EqualityByContents) {
  DismissalBatch a, b;
  a.add("A", "k1");
  a.add("B", "k2");
  b.add("A", "k1");
  EXPECT_NE(a, b);
  b.add("B", "k2");
  // A repeat of a pair already held, so b still equals a, which never saw it twice.
  b.add("A", "k1");
  EXPECT_EQ(a, b);
  b.add("A", "k3");
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace quelt
