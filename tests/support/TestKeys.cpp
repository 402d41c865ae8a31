#include "TestKeys.h"

#include "storage/DeviceKeyHandle_p.h"

#include <QThread>

#include <qcoro/qcorotask.h>

#include <openssl/err.h>
#include <openssl/x509.h>

#include <memory>

namespace {

std::shared_ptr<const DeviceKeyHandle> handleOf(EvpPkeyPtr key) {
    return std::make_shared<const DeviceKeyHandle>(DeviceKeyHandle{std::move(key)});
}

// A stored item as a pair; absent when it is no PKCS#8 RSA key, as the program would not sign with it either.
std::optional<KeyChain::KeyPair> pairOf(const SecureBytes& der) {
    const unsigned char* cursor = der.data();
    const std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, long(der.size())), &PKCS8_PRIV_KEY_INFO_free);
    EvpPkeyPtr privateKey(info ? EVP_PKCS82PKEY(info.get()) : nullptr);
    if (!privateKey || EVP_PKEY_get_base_id(privateKey.get()) != EVP_PKEY_RSA) {
        ERR_clear_error();
        return std::nullopt;
    }
    // The public half goes through its DER, so that its handle holds no private material.
    unsigned char* publicDer = nullptr;
    const int length = i2d_PUBKEY(privateKey.get(), &publicDer);
    if (length <= 0)
        return std::nullopt;
    const unsigned char* publicCursor = publicDer;
    EvpPkeyPtr publicKey(d2i_PUBKEY(nullptr, &publicCursor, length));
    OPENSSL_free(publicDer);
    if (!publicKey)
        return std::nullopt;
    return KeyChain::KeyPair{PublicKey(handleOf(std::move(publicKey))),
                             PrivateKey(handleOf(std::move(privateKey)))};
}

} // namespace

std::optional<KeyChain::KeyPair> TestKeys::getOrCreateKeyPair(const QString& tag) {
    std::optional<KeyChain::KeyPair> found;
    const KeyStore::Status status = KeyChain::keyStore()->find(tag, [&found](const SecureBytes& der) {
        found = pairOf(der);
        return found.has_value();
    });
    if (status == KeyStore::success)
        return found;
    if (status != KeyStore::itemNotFound)
        return std::nullopt;

    // The enrolment's own steps wait on an event loop; they get one on a thread of their own, so that no
    // event of the caller's is delivered in the middle of its test.
    std::optional<KeyChain::KeyPair> made;
    const std::unique_ptr<QThread> maker(QThread::create([&made, &tag] {
        made = QCoro::waitFor(KeyChain::generateKeyPairAsync());
        if (made && QCoro::waitFor(KeyChain::addKeyPairAsync(tag, *made)) != KeyStore::success)
            made.reset();
    }));
    maker->start();
    maker->wait();
    return made;
}

std::optional<SecureBytes> TestKeys::secretUnder(KeyStore& store, const QString& tag) {
    std::optional<SecureBytes> secret;
    store.find(tag, [&secret](const SecureBytes& item) {
        secret.emplace(item.view());
        return true;
    });
    return secret;
}
