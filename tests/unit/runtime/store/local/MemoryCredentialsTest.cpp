#include <gtest/gtest.h>
#include <stdlib.h>

#include "runtime/core/Log.hpp"
#include "runtime/store/CredentialStore.hpp"

namespace {

// No Secret Service in this program: the session bus points nowhere, before any libsecret call.
class NoBusEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillaby-no-bus", 1); }
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new NoBusEnvironment);

TEST(MemoryCredentials, WithoutASecretServiceSecretsLiveInMemoryOnlyAndSaySo) {
  rt::LogCapture logs;
  auto store = rt::CredentialStore::open("QuillabyTest");
  EXPECT_FALSE(store->isProtected());
  ASSERT_EQ(logs.lines().size(), 1u);
  EXPECT_TRUE(logs.contains("memory only"));

  const std::string secret = "hunter2-secret";
  EXPECT_FALSE(store->set("userPassword", secret)) << "not protected";
  EXPECT_EQ(store->refusal(), rt::CredentialStore::Refusal::Absent);
  EXPECT_EQ(store->get("userPassword"), secret);
  EXPECT_EQ(store->get("other"), std::nullopt);
  EXPECT_EQ(rt::CredentialStore::open("QuillabyTest")->get("userPassword"), std::nullopt) << "nothing persisted";
  store->remove("userPassword");
  EXPECT_EQ(store->get("userPassword"), std::nullopt);
  for (const auto& line : logs.lines()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

// The app opens its store at start-up; the session bus is asked once, when a secret is first needed.
TEST(MemoryCredentials, TheServiceIsAskedForOnFirstUseNotAtOpen) {
  rt::LogCapture logs;
  auto store = rt::CredentialStore::open("QuillabyTest");
  EXPECT_TRUE(logs.lines().empty());
  EXPECT_EQ(store->get("userPassword"), std::nullopt);
  EXPECT_EQ(logs.lines().size(), 1u);
  store->set("userPassword", "kept-in-memory");
  store->remove("userPassword");
  EXPECT_EQ(logs.lines().size(), 1u) << "asked once";
}

}  // namespace
