/*
 * Turns a password into a libsodium hash string that carries its own salt and cost, and checks a
 * password against such a string.
 */
#include "server/Passwords.hpp"

#include <sodium.h>

#include <stdexcept>

namespace accounts::passwords {

std::string hash(const std::string& password) {
  // Runs once, on the first call; sodium_init returns 1 when the library is already started, which
  // also counts as ready.
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium failed to start");
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    throw std::runtime_error("password hashing ran out of memory");
  }
  return out;
}

bool verify(const std::string& storedHash, const std::string& password) {
  return crypto_pwhash_str_verify(storedHash.c_str(), password.data(), password.size()) == 0;
}

}  // namespace accounts::passwords
