#include "KeyStore.h"

KeyStore::~KeyStore() = default;

std::optional<SecureBytes> KeyStore::find(const QString& tag) {
    std::optional<SecureBytes> secret;
    find(tag, [&secret](const SecureBytes& item) {
        secret.emplace(item.view());
        return true;
    });
    return secret;
}
