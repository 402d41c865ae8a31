#include "KeyChain.h"

#include "AppLogger.h"
#include "Console.h"
#include "CryptoExportImportManager.h"
#include "DeviceKeyHandle_p.h"
#include "KeyStore.h"
#include "SecretServiceKeyStore.h"
#include "SecureBytes.h"
#include "SigningKeyCache.h"

#include <QCryptographicHash>
#include <QFuture>
#include <QMutex>
#include <QMutexLocker>
#include <QPromise>
#include <QSet>
#include <QThreadPool>
#include <QUuid>

#include <qcoro/qcorofuture.h>

#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace {

constexpr int keySizeInBits = 2048;

QMutex& storeMutex() {
    static QMutex mutex;
    return mutex;
}

std::shared_ptr<KeyStore>& storeSlot() {
    static std::shared_ptr<KeyStore> store;
    return store;
}

QString openSslError() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return QStringLiteral("unknown error");
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof(text));
    return QString::fromLatin1(text);
}

SigningKeyCache& signingCache() {
    // OpenSSL frees its own state at exit. Initialised before the cache, it does so after the cache has
    // freed the key it holds.
    [[maybe_unused]] static const bool openSslReady = OPENSSL_init_crypto(0, nullptr) == 1;
    static SigningKeyCache cache;
    return cache;
}

// The store keeps PKCS#8 PrivateKeyInfo DER of RSA keys; naming that spares OpenSSL trying every decoder
// it knows, which costs more than the signature the key is wanted for.
EvpPkeyPtr parsePrivateKey(const SecureBytes& der) {
    EVP_PKEY* parsed = nullptr;
    std::unique_ptr<OSSL_DECODER_CTX, decltype(&OSSL_DECODER_CTX_free)> ctx(
        OSSL_DECODER_CTX_new_for_pkey(&parsed, "DER", "PrivateKeyInfo", "RSA", EVP_PKEY_KEYPAIR, nullptr,
                                      nullptr),
        &OSSL_DECODER_CTX_free);
    const unsigned char* cursor = der.data();
    size_t length = der.size();
    if (!ctx || OSSL_DECODER_from_data(ctx.get(), &cursor, &length) != 1) {
        ERR_clear_error();
        EVP_PKEY_free(parsed);
        return {};
    }
    EvpPkeyPtr key(parsed);
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA)
        key.reset();
    return key;
}

std::optional<SecureBytes> encodePrivateKey(const EVP_PKEY* key) {
    std::unique_ptr<OSSL_ENCODER_CTX, decltype(&OSSL_ENCODER_CTX_free)> ctx(
        OSSL_ENCODER_CTX_new_for_pkey(key, EVP_PKEY_KEYPAIR, "DER", "PrivateKeyInfo", nullptr),
        &OSSL_ENCODER_CTX_free);
    if (!ctx)
        return std::nullopt;
    unsigned char* data = nullptr;
    size_t length = 0;
    if (OSSL_ENCODER_to_data(ctx.get(), &data, &length) != 1 || !data)
        return std::nullopt;
    SecureBytes der(QByteArrayView(data, qsizetype(length)));
    OPENSSL_clear_free(data, length);
    return der;
}

// The public half as a key of its own, so a public key handle never carries private material.
EvpPkeyPtr publicHalf(const EVP_PKEY* key) {
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(key, &der);
    if (length <= 0)
        return {};
    const unsigned char* cursor = der;
    EvpPkeyPtr result(d2i_PUBKEY(nullptr, &cursor, length));
    OPENSSL_free(der);
    return result;
}

void logKeyError(const QString& text) {
    AppLogger::shared().log(text, AppLogger::LogType::error);
}

void reportNoKey() {
    const QString message = QStringLiteral("keychain don't have private key");
    logKeyError(message);
    console::debugPrint(message);
}

// The identity is the digest of the public half's SubjectPublicKeyInfo, which i2d_PUBKEY writes directly.
std::optional<QString> identityOf(const EVP_PKEY* key) {
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(key, &der);
    if (length <= 0)
        return std::nullopt;
    const QByteArray digest =
        QCryptographicHash::hash(QByteArrayView(der, length), QCryptographicHash::Sha256).toHex().toUpper();
    OPENSSL_free(der);
    return QString::fromLatin1(digest);
}

struct StoredKey {
    PrivateKey key;
    QString identity;
};

// A stored item as a key this program could have made, with its identity; absent when it is none.
std::optional<StoredKey> storedKey(const SecureBytes& der) {
    EvpPkeyPtr key = parsePrivateKey(der);
    std::optional<QString> identity = key ? identityOf(key.get()) : std::nullopt;
    if (!identity)
        return std::nullopt;
    return StoredKey{PrivateKey(std::make_shared<const DeviceKeyHandle>(DeviceKeyHandle{std::move(key)})),
                     std::move(*identity)};
}

// Picks a stored key that `wanted` accepts by its identity, and keeps it in `picked`, parsed once.
KeyStore::Match keyWhere(std::function<bool(const QString& identity)> wanted,
                         std::optional<StoredKey>& picked) {
    return [wanted = std::move(wanted), &picked](const SecureBytes& der) {
        std::optional<StoredKey> key = storedKey(der);
        if (!key || !wanted(key->identity))
            return false;
        picked = std::move(key);
        return true;
    };
}

KeyStore::Match keyWithIdentity(const QString& identity) {
    return [identity](const SecureBytes& der) {
        const std::optional<StoredKey> key = storedKey(der);
        return key && key->identity == identity;
    };
}

struct Obtained {
    std::optional<PrivateKey> key;
    bool keyringUnanswered = false;
    std::optional<KeyChain::KnownKey> unnamed;
};

bool unanswered(KeyStore::Status status) {
    return status != KeyStore::success && status != KeyStore::itemNotFound;
}

// `known` among whatever lies under its tag.
Obtained find(KeyStore& store, const KeyChain::KnownKey& known,
              KeyStore::Unlocking unlocking = KeyStore::Unlocking::ask) {
    std::optional<StoredKey> picked;
    const KeyStore::Status status = store.find(
        known.tag, keyWhere([&](const QString& identity) { return identity == known.identity; }, picked),
        unlocking);
    if (status == KeyStore::success && picked)
        return {picked->key, false, std::nullopt};
    return {std::nullopt, unanswered(status), std::nullopt};
}

// A user that names no key signs with the first key under its tags that is not excluded. A tag that could not
// be asked does not end the look, since the service decides whether a key is the user's, but the rest of it
// asks to unlock nothing more.
Obtained findUnnamed(KeyStore& store, const AuthResponse& user, const QSet<QString>& excluded,
                     KeyStore::Unlocking unlocking) {
    Obtained obtained;
    for (const QString& tag : KeyChain::unnamedKeyTags(user)) {
        std::optional<StoredKey> picked;
        const KeyStore::Status status = store.find(
            tag, keyWhere([&](const QString& identity) { return !excluded.contains(identity); }, picked),
            unlocking);
        if (status == KeyStore::success && picked) {
            obtained.key = picked->key;
            obtained.unnamed = KeyChain::KnownKey{tag, picked->identity};
            return obtained;
        }
        if (unanswered(status)) {
            obtained.keyringUnanswered = true;
            unlocking = KeyStore::Unlocking::dontAsk;
        }
    }
    return obtained;
}

// Only a named key is kept for the session: a user that names none looks its key up until the service has
// accepted one and its record names it.
Obtained signingKey(const AuthResponse& user, const QSet<QString>& excluded, KeyStore::Unlocking unlocking) {
    SigningKeyCache& cache = signingCache();
    const std::optional<KeyChain::KnownKey> named = KeyChain::namedKey(user);
    const std::optional<QString> session = named ? KeyChain::sessionName(user) : std::nullopt;
    if (session) {
        if (std::optional<PrivateKey> cached = cache.find(*session))
            return {std::move(cached), false, std::nullopt};
    }
    const SigningKeyCache::Generation lookedUpAt = cache.generation();
    const std::shared_ptr<KeyStore> store = KeyChain::keyStore();
    Obtained obtained =
        named ? find(*store, *named, unlocking) : findUnnamed(*store, user, excluded, unlocking);
    if (!obtained.key)
        reportNoKey();
    else if (session)
        cache.keep(*session, *obtained.key, lookedUpAt);
    return obtained;
}

// Starts `job` on a worker thread; awaiting the future resumes the caller on its own thread.
template <typename Result> QFuture<Result> startOnWorkerThread(std::function<Result()> job) {
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, job = std::move(job)] {
        promise->addResult(job());
        // Pool threads outlive this job and may end only as the process ends; OpenSSL's per-thread state
        // (its error queue) is freed here rather than left to that race.
        OPENSSL_thread_stop();
        promise->finish();
    });
    return future;
}

// The pair of `privateKey`, checked for the use the device key is put to.
std::optional<KeyChain::KeyPair> pairOf(const PrivateKey& privateKey) {
    EvpPkeyPtr publicPart = publicHalf(privateKey.handle().key.get());
    if (!publicPart) {
        logKeyError(QStringLiteral("keychain don't have public key"));
        return std::nullopt;
    }
    const PublicKey publicKey(
        std::make_shared<const DeviceKeyHandle>(DeviceKeyHandle{std::move(publicPart)}));

    if (!publicKey.supportsRsaPkcs1()) {
        const QString message = QStringLiteral("not supported cryptography");
        console::debugPrint(message);
        logKeyError(message);
        return std::nullopt;
    }

    const std::optional<QString> pem = KeyChain::publicKeyString(publicKey);
    console::debugPrint(
        QStringLiteral("PublicKey: ") +
        (pem ? QStringLiteral("Optional(") + console::debugForm(*pem) + u')' : QStringLiteral("nil")));
    return KeyChain::KeyPair{publicKey, privateKey};
}

EvpPkeyPtr generateKey() {
    EvpPkeyPtr generated(EVP_RSA_gen(keySizeInBits));
    if (!generated) {
        const QString message = QStringLiteral("Error generating key: ") + openSslError();
        console::print(message);
        logKeyError(message);
    }
    return generated;
}

// Deletes `known` and nothing else; `unlocking` falls to "don't ask" once the keyring has stayed locked, so
// that one job brings up one unlock dialog at most.
bool deleteKnown(KeyStore& store, const KeyChain::KnownKey& known, KeyStore::Unlocking& unlocking) {
    const KeyStore::Status status = store.remove(known.tag, keyWithIdentity(known.identity), unlocking);
    // After the store has changed, so that a lookup racing with the change cannot keep what it read before.
    signingCache().dropKey();
    console::print(status == KeyStore::success ? u"success deleteUser" : u"deleteUser error");
    if (unanswered(status))
        unlocking = KeyStore::Unlocking::dontAsk;
    return !unanswered(status);
}

} // namespace

void KeyChain::setKeyStore(std::shared_ptr<KeyStore> store) {
    {
        QMutexLocker lock(&storeMutex());
        storeSlot() = std::move(store);
    }
    signingCache().dropKey();
}

std::shared_ptr<KeyStore> KeyChain::keyStore() {
    QMutexLocker lock(&storeMutex());
    if (!storeSlot())
        storeSlot() = std::make_shared<SecretServiceKeyStore>();
    return storeSlot();
}

QString KeyChain::keyTag(const QString& first, const QString& pinHash) {
    return first + QStringLiteral("||") + pinHash;
}

QString KeyChain::attemptTag(const QString& email, const QString& pinHash) {
    return keyTag(keyTag(email, pinHash), QUuid::createUuid().toString(QUuid::WithoutBraces));
}

std::optional<KeyChain::KnownKey> KeyChain::namedKey(const AuthResponse& user) {
    if (!user.keyTag || !user.keyIdentity || user.keyTag->isEmpty() || user.keyIdentity->isEmpty())
        return std::nullopt;
    return KnownKey{*user.keyTag, *user.keyIdentity};
}

QStringList KeyChain::unnamedKeyTags(const AuthResponse& user) {
    QStringList tags;
    if (!user.pin)
        return tags;
    for (const std::optional<QString>& first : {user.primaryAttr, user.email}) {
        if (first && !tags.contains(keyTag(*first, *user.pin)))
            tags.append(keyTag(*first, *user.pin));
    }
    return tags;
}

std::optional<QString> KeyChain::sessionName(const AuthResponse& user) {
    const std::optional<KnownKey> named = namedKey(user);
    const QStringList tags = unnamedKeyTags(user);
    if (!named && tags.isEmpty())
        return std::nullopt;
    return user.zid.value_or(QString()) + u'|' + (named ? named->tag + u'|' + named->identity : tags.front());
}

QString KeyChain::keyIdentity(const PublicKey& publicKey) {
    return identityOf(publicKey.handle().key.get()).value_or(QString());
}

// Each job is started outside the co_await expression: temporaries there have been destroyed twice by the
// compiler we build with.
QCoro::Task<std::optional<KeyChain::KeyPair>> KeyChain::generateKeyPairAsync() {
    QFuture<std::optional<KeyPair>> generation =
        startOnWorkerThread<std::optional<KeyPair>>([]() -> std::optional<KeyPair> {
            EvpPkeyPtr generated = generateKey();
            if (!generated)
                return std::nullopt;
            console::debugPrint(u"Device key created");
            return pairOf(
                PrivateKey(std::make_shared<const DeviceKeyHandle>(DeviceKeyHandle{std::move(generated)})));
        });
    co_return co_await generation;
}

QCoro::Task<qint32> KeyChain::addKeyPairAsync(QString tag, KeyPair keyPair) {
    QFuture<qint32> filing = startOnWorkerThread<qint32>([tag, keyPair]() -> qint32 {
        const std::optional<SecureBytes> der = encodePrivateKey(keyPair.privateKey.handle().key.get());
        if (!der)
            return KeyStore::param;
        return keyStore()->add(tag, *der);
    });
    co_return co_await filing;
}

QCoro::Task<std::optional<bool>> KeyChain::holdsKeyAsync(KnownKey key) {
    QFuture<std::optional<bool>> look =
        startOnWorkerThread<std::optional<bool>>([key]() -> std::optional<bool> {
            const Obtained found = find(*keyStore(), key, KeyStore::Unlocking::dontAsk);
            if (found.key)
                return true;
            return found.keyringUnanswered ? std::nullopt : std::optional(false);
        });
    co_return co_await look;
}

KeyChain::Signing KeyChain::sign(const AuthResponse& user, const QString& message,
                                 const QSet<QString>& excluded, KeyStore::Unlocking unlocking) {
    const Obtained obtained = signingKey(user, excluded, unlocking);
    if (!obtained.key)
        return {std::nullopt, obtained.keyringUnanswered, std::nullopt};
    return {std::optional<Signature>(std::in_place, signBase64(*obtained.key, message)),
            obtained.keyringUnanswered, obtained.unnamed};
}

QCoro::Task<KeyChain::Signing> KeyChain::signAsync(AuthResponse user, QString message, QSet<QString> excluded,
                                                   KeyStore::Unlocking unlocking) {
    if (const std::optional<QString> session = namedKey(user) ? sessionName(user) : std::nullopt) {
        if (const std::optional<PrivateKey> cached = signingCache().find(*session))
            co_return Signing{std::optional<Signature>(std::in_place, signBase64(*cached, message)), false,
                              std::nullopt};
    }
    QFuture<Signing> signing = startOnWorkerThread<Signing>(
        [user, message, excluded, unlocking] { return sign(user, message, excluded, unlocking); });
    co_return co_await signing;
}

void KeyChain::beginSigningSession(const AuthResponse& user) {
    if (const std::optional<QString> session = sessionName(user))
        signingCache().beginSession(*session);
}

void KeyChain::endSigningSession() {
    signingCache().endSession();
}

std::optional<QString> KeyChain::publicKeyString(const PublicKey& publicKey) {
    const QByteArray raw = publicKey.externalRepresentation();
    if (raw.isEmpty())
        return std::nullopt;
    const CryptoExportImportManager manager;
    return manager.exportPublicKeyPEM(manager.derSubjectPublicKeyInfo(raw));
}

bool KeyChain::deleteKnownKey(const KnownKey& known) {
    KeyStore::Unlocking unlocking = KeyStore::Unlocking::ask;
    return deleteKnown(*keyStore(), known, unlocking);
}

QCoro::Task<bool> KeyChain::deleteKnownKeyAsync(KnownKey known) {
    QFuture<bool> deletion = startOnWorkerThread<bool>([known] { return deleteKnownKey(known); });
    co_return co_await deletion;
}

QFuture<QList<bool>> KeyChain::deleteKeysAsync(QList<KnownKey> deletions) {
    return startOnWorkerThread<QList<bool>>([deletions = std::move(deletions)] {
        KeyStore& store = *keyStore();
        KeyStore::Unlocking unlocking = KeyStore::Unlocking::ask;
        QList<bool> gone;
        for (const KnownKey& deletion : deletions)
            gone.append(deleteKnown(store, deletion, unlocking));
        return gone;
    });
}

QFuture<KeyChain::Settlement> KeyChain::settleKeysAsync(QList<Adoption> adoptions,
                                                        QList<KnownKey> deletions) {
    return startOnWorkerThread<Settlement>(
        [adoptions = std::move(adoptions), deletions = std::move(deletions)] {
            KeyStore& store = *keyStore();
            // The start's check has just asked for the default collection. An unlock asked here would show
            // a dialog nobody expects, and a signature for an earlier version's user would wait behind it.
            KeyStore::Unlocking unlocking = KeyStore::Unlocking::dontAsk;
            Settlement settlement;
            for (const Adoption& adoption : adoptions) {
                std::optional<KnownKey> where;
                bool answered = true;
                QList<KnownKey> places{adoption.recorded};
                if (adoption.movedTo)
                    places.append({*adoption.movedTo, adoption.recorded.identity});
                for (const KnownKey& place : places) {
                    const KeyStore::Status status =
                        store.find(place.tag, keyWithIdentity(place.identity), unlocking);
                    if (status == KeyStore::success) {
                        where = place;
                        break;
                    }
                    if (unanswered(status)) {
                        answered = false;
                        unlocking = KeyStore::Unlocking::dontAsk;
                    }
                }
                settlement.adopted.append(where);
                settlement.answered.append(where || answered);
            }
            for (const KnownKey& deletion : deletions)
                settlement.gone.append(deleteKnown(store, deletion, unlocking));
            return settlement;
        });
}

QString KeyChain::sha256Hex(const QString& text) {
    // The text is usually a PIN: its UTF-8 copy is wiped as soon as it is hashed.
    QByteArray utf8 = text.toUtf8();
    unsigned char digest[EVP_MAX_MD_SIZE] = {};
    unsigned int length = 0;
    const int ok = EVP_Digest(utf8.constData(), size_t(utf8.size()), digest, &length, EVP_sha256(), nullptr);
    OPENSSL_cleanse(utf8.data(), size_t(utf8.size()));
    if (ok != 1)
        qFatal("SHA-256 is not available");
    QString hex;
    hex.reserve(int(length) * 2);
    static constexpr char digits[] = "0123456789ABCDEF";
    for (unsigned int i = 0; i < length; ++i) {
        hex += QLatin1Char(digits[digest[i] >> 4]);
        hex += QLatin1Char(digits[digest[i] & 0x0F]);
    }
    OPENSSL_cleanse(digest, sizeof(digest));
    return hex;
}

std::optional<QString> KeyChain::signBase64(const PrivateKey& privateKey, const QString& message) {
    const std::optional<QByteArray> signature = privateKey.signSha256(message.toUtf8());
    if (!signature)
        return std::nullopt;
    return QString::fromLatin1(signature->toBase64());
}
