#include "KeyStore.h"

KeyStore::~KeyStore() = default;

std::optional<SecureBytes> KeyStore::find(const QString& tag) {
    SecureBytes secret;
    if (find(tag, anyItem, secret) != success)
        return std::nullopt;
    return secret;
}
