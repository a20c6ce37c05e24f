#include <gtest/gtest.h>

#include <memory>

#include "runtime/core/Log.hpp"
#include "runtime/store/CredentialStore.hpp"
#include "tests/unit/runtime/store/keyring/PrivateSecretService.hpp"

namespace {

// A real Secret Service for the whole program, before the first libsecret call.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new PrivateSecretServiceEnvironment);

TEST(SecretService, KeepsReplacesAndRemovesSecretsOutsideTheProcess) {
  rt::LogCapture logs;
  const std::string secret = "p@ss w0rd ünïcode";
  {
    auto store = rt::CredentialStore::open("QuillabyTest");
    ASSERT_TRUE(store->isProtected());
    EXPECT_TRUE(store->set("userPassword", "first"));
    EXPECT_TRUE(store->set("userPassword", secret));
  }
  // A new store object asks the service again: nothing of it was kept in this process.
  auto again = rt::CredentialStore::open("QuillabyTest");
  EXPECT_EQ(again->get("userPassword"), secret);
  EXPECT_EQ(again->get("otherId"), std::nullopt);
  EXPECT_EQ(rt::CredentialStore::open("OtherApp")->get("userPassword"), std::nullopt)
      << "the application name keeps apps apart";
  again->remove("userPassword");
  EXPECT_EQ(rt::CredentialStore::open("QuillabyTest")->get("userPassword"), std::nullopt);
  for (const auto& line : logs.lines()) EXPECT_EQ(line.find("w0rd"), std::string::npos) << line;
  EXPECT_FALSE(logs.contains("memory only"));
}

TEST(SecretService, EmptySecretIsASecretToo) {
  auto store = rt::CredentialStore::open("QuillabyTest");
  ASSERT_TRUE(store->isProtected());
  EXPECT_TRUE(store->set("userPassword", ""));
  EXPECT_EQ(rt::CredentialStore::open("QuillabyTest")->get("userPassword"), std::string());
}

}  // namespace
