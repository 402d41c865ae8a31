#pragma once

#include "storage/KeyChain.h"

#include <QString>

#include <optional>

// Device keys for tests and benchmarks that keep one key per tag.
namespace TestKeys {

// The key under `tag`, and otherwise a fresh pair made and filed there as an enrolment makes and files its
// key, but only when the store surely holds none under the tag. Making a key takes a noticeable fraction of
// a second, during which the caller's event loop stands still.
std::optional<KeyChain::KeyPair> getOrCreateKeyPair(const QString& tag);

// The secret of some item under `tag`, for tests that file one item per tag.
std::optional<SecureBytes> secretUnder(KeyStore& store, const QString& tag);
// Picks every item: for tests that clear tags of their own.
inline bool anyItem(const SecureBytes&) {
    return true;
}

} // namespace TestKeys
