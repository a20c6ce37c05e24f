#pragma once
#include <string>

// Argon2id through libsodium at its interactive cost (2 passes over 64 MiB).
namespace accounts::passwords {

std::string hash(const std::string& password);
bool verify(const std::string& storedHash, const std::string& password);

}  // namespace accounts::passwords
