#pragma once

#include "KeyStore.h"
#include "PrivateKey.h"
#include "PublicKey.h"
#include "api/AuthResponse.h"

#include <QFuture>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

// The device key operations, one RSA-2048 pair per enrolled user. Stateless; every operation works on the
// process-wide key store, which is the desktop keyring unless a test points it elsewhere before the first key
// operation.
//
// A key this version makes lies for good under a tag of its own, which no other enrolment, organisation or
// data folder produces, and the user's record names it by that tag and its identity; everything that takes
// or deletes it picks it by its identity among whatever else lies under the tag. Users stored by earlier
// versions name no key until the service has accepted a signature made with one: they sign with a key found
// under their `primaryAttr` or `email` "||" PIN hash, and nothing is ever made, moved or deleted for them on
// the strength of those tags.
class KeyChain {
public:
    struct KeyPair {
        PublicKey publicKey;
        PrivateKey privateKey;
    };

    KeyChain() = delete;

    // A key known by its identity: the SHA-256 of its public key's DER SubjectPublicKeyInfo, as 64 upper-case
    // hexadecimal characters, and the tag it lies under.
    struct KnownKey {
        QString tag;
        QString identity;
        bool operator==(const KnownKey&) const = default;
    };

    static QString keyTag(const QString& first, const QString& pinHash);
    // An enrolment's own tag: the e-mail, the PIN hash and a random part.
    static QString attemptTag(const QString& email, const QString& pinHash);
    // The key the user's record names; absent for a user stored by an earlier version.
    static std::optional<KnownKey> namedKey(const AuthResponse& user);
    // Where the key of a user that names none may lie, in the order it is looked for: `primaryAttr` "||" PIN
    // hash, where earlier versions kept it, then `email` "||" PIN hash, where their enrolment made it.
    static QStringList unnamedKeyTags(const AuthResponse& user);

    static QString keyIdentity(const PublicKey& publicKey);

    // An enrolment makes its key in steps, each on a worker thread and resuming on the caller's, so that
    // its record can name the very key it makes before the keyring holds it.
    // A fresh pair that no store holds yet.
    static QCoro::Task<std::optional<KeyPair>> generateKeyPairAsync();
    // Files `keyPair` under `tag`; the store's status.
    static QCoro::Task<qint32> addKeyPairAsync(QString tag, KeyPair keyPair);
    // Whether the store holds `key` under its tag, asked without bringing up an unlock dialog: absent when it
    // could not be asked.
    static QCoro::Task<std::optional<bool>> holdsKeyAsync(KnownKey key);

    // Signing for `user`, with the key its record names, or for a user that names none with the first key
    // under one of its unnamedKeyTags whose identity is not `excluded` (keys other records name, and keys the
    // service has refused for this user in the same action). No key is ever made for a stored user: the
    // service accepts only the key it registered. `signature` is absent when there is no key to sign with
    // (the request is not to be sent); otherwise it is the signature as signBase64 makes it, itself absent
    // when the key cannot sign. `keyringUnanswered` tells whether some look could not ask the keyring (a
    // tag's collection stayed locked), so that the action asks to unlock nothing more. `unnamedKey` tells
    // which key signed for a user that names none, so that its record can name it once the service has
    // accepted the signature.
    using Signature = std::optional<QString>;
    struct Signing {
        std::optional<Signature> signature;
        bool keyringUnanswered = false;
        std::optional<KnownKey> unnamedKey;
    };
    static Signing sign(const AuthResponse& user, const QString& message, const QSet<QString>& excluded = {},
                        KeyStore::Unlocking unlocking = KeyStore::Unlocking::ask);
    // The same without holding the caller: the signed-in user's cached key signs on the caller's thread
    // (well under a frame); otherwise the lookup and the signature run as one job on a worker thread.
    static QCoro::Task<Signing> signAsync(AuthResponse user, QString message, QSet<QString> excluded = {},
                                          KeyStore::Unlocking unlocking = KeyStore::Unlocking::ask);

    // The signed-in user's key is kept in memory from the first signature of the session to its end, and
    // dropped whenever a key is deleted. Only a key a record names is kept; keys of other users never are.
    static void beginSigningSession(const AuthResponse& user);
    static void endSigningSession();
    // What a session is for: the user and the key it signs with. Another value is another session.
    static std::optional<QString> sessionName(const AuthResponse& user);

    static std::optional<QString> publicKeyString(const PublicKey& publicKey);
    static QString sha256Hex(const QString& text);

    // Deletes `known` from under its tag, and nothing else there. True when the keyring surely no longer
    // holds it: deleted now, or surely not there. False when the store could not be asked or refused.
    static bool deleteKnownKey(const KnownKey& known);
    static QCoro::Task<bool> deleteKnownKeyAsync(KnownKey known);

    // A start's work on the keyring, as one job on a worker thread, which asks to unlock nothing: what stays
    // locked is left for a later start.
    // - `adoptions`: keys that ended enrolments' records name for users that name no key yet, each found
    //   under the enrolment's tag or where an earlier version moved it (`movedTo`);
    // - `deletions`: deleted as deleteKnownKey does.
    struct Adoption {
        KnownKey recorded;
        std::optional<QString> movedTo;
    };
    struct Settlement {
        // Where each adoption's key lies; absent when it could not be found, and then `answered` says
        // whether the store surely holds it nowhere.
        QList<std::optional<KnownKey>> adopted;
        QList<bool> answered;
        // For each deletion, whether the key is surely no longer there.
        QList<bool> gone;
    };
    static QFuture<Settlement> settleKeysAsync(QList<Adoption> adoptions, QList<KnownKey> deletions);
    // Deletes each of `deletions` as settleKeysAsync does, on a worker thread.
    static QFuture<QList<bool>> deleteKeysAsync(QList<KnownKey> deletions);

    // Signs the UTF-8 bytes of `message` (RSA PKCS#1 v1.5, SHA-256) and returns the standard Base64 of
    // the signature; absent when the key cannot sign.
    static std::optional<QString> signBase64(const PrivateKey& privateKey, const QString& message);

    // Replaces the key store; meant for tests, before any key operation. The default is the keyring.
    static void setKeyStore(std::shared_ptr<KeyStore> store);
    static std::shared_ptr<KeyStore> keyStore();
};
