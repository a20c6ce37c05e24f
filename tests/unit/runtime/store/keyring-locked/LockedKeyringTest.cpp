#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "runtime/store/CredentialStore.hpp"
#include "tests/unit/runtime/store/keyring/PrivateSecretService.hpp"

namespace {

// A Secret Service of this program's own: its keyring stays locked once the test has locked it.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new PrivateSecretServiceEnvironment);

// A keyring locked again after login: nothing can unlock it here (no prompt can be shown), so the
// secret stays in memory and the app hears that the keyring is locked.
TEST(SecretService, ALockedKeyringIsReportedAsSuch) {
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, nullptr);
  ASSERT_NE(service, nullptr);
  SecretCollection* login = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                              SECRET_COLLECTION_NONE, nullptr, nullptr);
  ASSERT_NE(login, nullptr);
  GList* objects = g_list_append(nullptr, login);
  ASSERT_EQ(secret_service_lock_sync(service, objects, nullptr, nullptr, nullptr), 1);
  auto store = rt::CredentialStore::open("QuillabyTest");
  EXPECT_FALSE(store->set("userPassword", "locked-out"));
  EXPECT_EQ(store->refusal(), rt::CredentialStore::Refusal::Locked);
  EXPECT_EQ(store->get("userPassword"), "locked-out") << "kept for this run";
  g_list_free(objects);
  g_object_unref(login);
  g_object_unref(service);
}

}  // namespace
