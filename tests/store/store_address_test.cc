/*
 * Checks, with fixed input tables, how store addresses are parsed, how the etcd store's base64
 * coding behaves, and how a store registry opens a store by the parsed address.
 * parse_store_address fills a StoreAddress with a scheme, a list of member endpoints and a pool
 * name. The registry test relies on that parse and then calls StoreRegistry::open.
 */
#include "store/store_address.h"

#include <gtest/gtest.h>

#include "fakes/fake_platform.h"
#include "fakes/recording_log.h"
#include "store/etcd/base64.h"
#include "store/store_registry.h"

namespace tarn {
namespace {

// Each row gives the expected result. A row whose ok is false carries no expected scheme,
// endpoints or pool, because the loop stops checking after the refusal.
TEST(StoreAddressTest, ReadsFileAndEtcdAddressesAndRefusesTheRest) {
  const struct {
    const char* text;
    bool ok;
    bool etcd;
    std::size_t endpoints;
    const char* pool;
  } cases[] = {
      {"file", true, false, 0, ""},
      {"etcd://127.0.0.1:2379/office", true, true, 1, "office"},
      {"etcd://etcd-1.example:2379,10.0.0.2:22379,h:1/main_pool-2.a", true, true, 3,
       "main_pool-2.a"},
      {"etcd://https://10.0.0.5:2379,https://etcd-2.example:2379/office", true, true, 2,
       "office"},
      {"etcd://http://127.0.0.1:2379,127.0.0.1:22379/office", true, true, 2, "office"},
      {"File", false, false, 0, ""},
      {"", false, false, 0, ""},
      {"etcd://127.0.0.1:2379", false, false, 0, ""},      // no pool
      {"etcd://127.0.0.1:2379/", false, false, 0, ""},     // empty pool
      {"etcd://127.0.0.1:2379/a/b", false, false, 0, ""},  // "/" in the pool
      {"etcd://127.0.0.1/office", false, false, 0, ""},    // no port
      {"etcd://127.0.0.1:0/office", false, false, 0, ""},
      {"etcd://127.0.0.1:65536/office", false, false, 0, ""},
      {"etcd://h:1,/office", false, false, 0, ""},         // empty member
      {"etcd://:2379/office", false, false, 0, ""},
      {"http://127.0.0.1:2379/office", false, false, 0, ""},
      {"etcd://https://10.0.0.5:2379", false, false, 0, ""},       // no pool
      {"etcd://https://10.0.0.5:2379/a/b", false, false, 0, ""},   // "/" in the pool
      {"etcd://ftp://10.0.0.5:2379/office", false, false, 0, ""},  // unknown scheme
      {"etcd://https://:2379/office", false, false, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    tarn::StoreAddress address;
    std::string error;
    ASSERT_EQ(tarn::parse_store_address(c.text, &address, &error), c.ok) << error;
    if (!c.ok) {
      EXPECT_NE(error.find(c.text), std::string::npos) << error;
      continue;
    }
    // The file row expects no endpoints and an empty pool. The scheme is compared with the
    // library's constants, not with the input's prefix.
    EXPECT_EQ(address.scheme, c.etcd ? tarn::kEtcdStoreName : tarn::kFileStoreText);
    EXPECT_EQ(address.endpoints.size(), c.endpoints);
    EXPECT_EQ(address.pool, c.pool);
    EXPECT_EQ(address.text(), c.text);  // kept as given
  }
}

TEST(Base64Test, RoundTripsEveryLengthAndByteAndRefusesForeignText) {
  const struct {
    std::string bytes;
    const char* text;
  } cases[] = {
      {"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"},
      {"/tarn/office/lease/PC-7", "L3Rhcm4vb2ZmaWNlL2xlYXNlL1BDLTc="},
      {std::string("\0\xff\xfe", 3), "AP/+"},
  };
  // Each row is both encoded and decoded, so both directions are checked. This includes the empty
  // string and bytes outside printable text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tarn::base64_encode(c.bytes), c.text);
    std::string back;
    ASSERT_TRUE(tarn::base64_decode(c.text, &back));
    EXPECT_EQ(back, c.bytes);
  }
  std::string ignored;
  // Each of these texts has to make decoding return false. What is left in ignored afterwards is
  // not checked.
  for (const char* bad : {"YQ=", "Y===", "YQ*=", "YWJ"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(tarn::base64_decode(bad, &ignored));
  }
}

// A store is found by the scheme of its address; the embedded store is the
// host's own, and a store this build lacks is refused with what to do instead.
TEST(StoreRegistryTest, OpensBySchemeAndRefusesAStoreTheBuildLacks) {
  tarn::FakePlatform platform;
  RecordingLog log;
  tarn::StoreAddress file, etcd;
  std::string error;
  ASSERT_TRUE(tarn::parse_store_address("file", &file, &error));
  ASSERT_TRUE(tarn::parse_store_address("etcd://127.0.0.1:2379/office", &etcd, &error));

  // Opening the file address succeeds but leaves the store null. So a null store with an ok status
  // stands for the host's embedded store, not for a failure.
  const tarn::StoreRegistry stores = tarn::built_in_stores();
  std::unique_ptr<tarn::PoolStore> store;
  ASSERT_TRUE(stores.open(file, platform, log, &store).is_ok());
  EXPECT_EQ(store, nullptr);
  ASSERT_TRUE(stores.open(etcd, platform, log, &store).is_ok());
  EXPECT_NE(store, nullptr);

  // This registry has only a name and no etcd store. The refusal is unsupported, quotes the
  // address, and names the given text as where the pool is kept.
  const tarn::StoreRegistry without_etcd("the registry");
  const tarn::Status refused = without_etcd.open(etcd, platform, log, &store);
  EXPECT_TRUE(refused.is_unsupported());
  EXPECT_EQ(refused.message(),
            "the etcd store (etcd://127.0.0.1:2379/office) is not available in this build of "
            "TARN; it keeps its pool in the registry (tarn --store file)");
  EXPECT_EQ(store, nullptr);
  // The log stays empty, which shows the refusal comes before any attempt to reach the endpoint.
  EXPECT_TRUE(log.messages.empty());  // nothing was contacted
}

}  // namespace
}  // namespace tarn
