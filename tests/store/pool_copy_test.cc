// An etcd store's copy of the pool keeping the policy's counts as watch
// events come: a renewal moves only the expiry, a grant of a held id to
// another holder moves the counts, a deletion or a value that is no record
// takes the lease out.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "pool/policy_text.h"
#include "pool/state_text.h"
#include "store/etcd/pool_copy.h"

namespace {

constexpr int64_t kNow = 1797084309;
const std::string kPrefix = "/tarn/office/";

tarn::TokenRecord lease(const std::string& id, const std::string& login, int64_t expiry) {
  tarn::TokenRecord record;
  record.set_token_id(id);
  record.login = login;
  record.computer = "pc";
  record.ip = "10.0.0.7";
  record.app_version = "5";
  record.start_time = kNow - 60;
  record.expire_time = expiry;
  return record;
}

tarn::EtcdWatchEvent put(const tarn::TokenRecord& record, int64_t revision) {
  tarn::EtcdWatchEvent event;
  event.kv = {kPrefix + "lease/" + record.token_id, tarn::format_record_text(record), 2, revision, 0};
  return event;
}

TEST(PoolCopyTest, TheCensusFollowsWatchEventsAndIgnoresRenewals) {
  auto policy = std::make_shared<tarn::Policy>();
  std::string error;
  ASSERT_TRUE(tarn::parse_policy("p", "group a = login ann\nmax 5 for group a\nmax 3 per login\n",
                                 policy.get(), &error)) << error;
  tarn::PoolCopy copy(kPrefix);
  copy.reset({put(lease("L1", "ann", kNow + 100), 2).kv, put(lease("L2", "bob", kNow + 5000), 3).kv},
             3);
  tarn::ChangeScope grant;
  grant.kind = tarn::ChangeScope::Kind::kLeaseAndRoom;
  grant.token_id = "L9";
  grant.policy = policy;
  auto counts = [&](std::size_t* group_a, std::size_t* bob) {
    const tarn::PoolCopy::View view = copy.view({grant}, kNow, 100);
    *group_a = view.state.census.of_rule(0);
    *bob = view.state.census.of_holder(tarn::HolderKind::kLogin, lease("X", "bob", 0));
  };
  std::size_t group_a = 0, bob = 0;
  counts(&group_a, &bob);
  EXPECT_EQ(group_a, 1u);
  EXPECT_EQ(bob, 1u);

  // Renewed: the same holder, a later expiry, which the sweep now goes by.
  copy.apply(put(lease("L1", "ann", kNow + 1000), 4));
  counts(&group_a, &bob);
  EXPECT_EQ(group_a, 1u);
  EXPECT_FALSE(copy.has_expired(kNow + 500));
  EXPECT_TRUE(copy.has_expired(kNow + 1001));

  // L2 granted anew to ann: bob's lease is gone from the counts.
  copy.apply(put(lease("L2", "ann", kNow + 5000), 5));
  counts(&group_a, &bob);
  EXPECT_EQ(group_a, 2u);
  EXPECT_EQ(bob, 0u);

  tarn::EtcdWatchEvent deleted;
  deleted.deleted = true;
  deleted.kv.key = kPrefix + "lease/L1";
  deleted.kv.mod_revision = 6;
  copy.apply(deleted);
  tarn::EtcdWatchEvent damaged = put(lease("L2", "ann", kNow + 5000), 7);
  damaged.kv.value = "not a record";
  copy.apply(damaged);
  counts(&group_a, &bob);
  EXPECT_EQ(group_a, 0u);
  EXPECT_EQ(copy.size(), 0u);
}

}  // namespace
