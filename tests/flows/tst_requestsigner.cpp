/*
 * Tests RequestSigner::sign and the message and tag helpers. It covers signing with the key under
 * the user's tag, sending nothing when there is no tag or no keyring, reading the key off the
 * calling thread only once per signing session, and not keeping a key whose lookup was overtaken
 * by its deletion. ObservedKeyStore wraps a MemoryKeyStore to record which thread looked keys up
 * and, on demand, to park a lookup between two semaphores. initTestCase installs a shared
 * MemoryKeyStore; tests that swap in an ObservedKeyStore put it back at their end.
 */
#include "MemoryKeyStore.h"
#include "flows/RequestSigner.h"
#include "storage/KeyChain.h"
#include "support/SignatureVerifier.h"
#include "support/TestKeys.h"

#include <QDateTime>
#include <QSemaphore>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <qcoro/qcorotask.h>

#include <atomic>

namespace {

// Tells on which thread keys are read, and can hold a lookup after it has read the store, the moment a
// slow keyring would leave open.
class ObservedKeyStore final : public KeyStore {
public:
    // Records the thread, then, if holding is on, signals lookupHeld and blocks on lookupRelease.
    // The inner store has already been read, so the status returned reflects the store as it was
    // before anything the test does during the hold.
    Status find(const QString& tag, const Match& which, Unlocking unlocking) override {
        lastLookupThread = QThread::currentThread();
        const Status status = m_inner.find(tag, which, unlocking);
        if (holdLookups) {
            lookupHeld.release();
            lookupRelease.acquire();
        }
        return status;
    }
    Status add(const QString& tag, const SecureBytes& der) override { return m_inner.add(tag, der); }
    Status remove(const QString& tag, const Match& which, Unlocking unlocking) override {
        return m_inner.remove(tag, which, unlocking);
    }
    QString lastError() const override { return m_inner.lastError(); }
    int lookups() const { return m_inner.lookups(); }

    // Atomic because the lookup thread writes these fields and the test thread reads and sets
    // them.
    std::atomic<QThread*> lastLookupThread = nullptr;
    std::atomic<bool> holdLookups = false;
    // lookupHeld tells the test a lookup is parked; lookupRelease lets that lookup return.
    QSemaphore lookupHeld;
    QSemaphore lookupRelease;

private:
    MemoryKeyStore m_inner;
};

// A user with a primary attribute and the hash of 135792 whose record names no key.
AuthResponse enrolledUser(const QString& primaryAttr) {
    AuthResponse user;
    user.primaryAttr = primaryAttr;
    user.pin = KeyChain::sha256Hex("135792");
    return user;
}

// `user` with its record naming the key under `tag`.
void nameKey(AuthResponse& user, const QString& tag, const KeyChain::KeyPair& pair) {
    user.keyTag = tag;
    user.keyIdentity = KeyChain::keyIdentity(pair.publicKey);
}

} // namespace

class TestRequestSigner : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        m_keyStore = std::make_shared<MemoryKeyStore>();
        KeyChain::setKeyStore(m_keyStore);
    }

    void signsWithTheKeyUnderTheFinalTag_data() {
        QTest::addColumn<QString>("message");
        QTest::newRow("ascii") << "S1||Z1||ABC123";
        // The same QString is verified, so the signature must cover its UTF-8 bytes.
        QTest::newRow("non-ascii over its utf-8 bytes") << u"S1||Z1||\u00E9t\u00E9||\u6771\u4EAC"_qs;
    }

    void signsWithTheKeyUnderTheFinalTag() {
        QFETCH(QString, message);
        AuthResponse user;
        user.primaryAttr = "P1";
        user.pin = KeyChain::sha256Hex("135792");
        // The key is stored under primaryAttr||pinHash, which the signer derives from the record
        // on its own.
        const auto pair = TestKeys::getOrCreateKeyPair("P1||" + *user.pin);
        QVERIFY(pair);
        const QString pem = *KeyChain::publicKeyString(pair->publicKey);

        const auto signed_ = QCoro::waitFor(RequestSigner::sign(user, message)).signature;
        QVERIFY(signed_);
        QVERIFY(signed_->signature);
        QVERIFY(signature::verify(pem, message, *signed_->signature));
        QVERIFY(!signature::verify(pem, message + "x", *signed_->signature));
        // Signing added nothing to the store.
        QCOMPARE(m_keyStore->size(), 1);
    }

    void noKeyTagMeansNothingIsSent() {
        AuthResponse user;
        user.primaryAttr = "P1";
        // No PIN hash means no tag, so no signature.
        QCOMPARE(QCoro::waitFor(RequestSigner::sign(user, "S1||Z1")).signature, std::nullopt);
    }

    void unreachableKeyStoreMeansNothingIsSent() {
        AuthResponse user;
        user.primaryAttr = "P2";
        user.pin = KeyChain::sha256Hex("135792");
        // With the store unreachable nothing is signed; availability is restored before the assert
        // so a failure leaves later tests unaffected.
        m_keyStore->setAvailable(false);
        const auto signed_ = QCoro::waitFor(RequestSigner::sign(user, "S1||Z1")).signature;
        m_keyStore->setAvailable(true);
        QCOMPARE(signed_, std::nullopt);
    }

    void aLoadedKeySignsWithoutLeavingTheCallingThread() {
        auto store = std::make_shared<ObservedKeyStore>();
        KeyChain::setKeyStore(store);
        AuthResponse user = enrolledUser("P3");
        // The first candidate tag, "P3||" plus the PIN hash (see keyTag below).
        const QString tag = KeyChain::unnamedKeyTags(user).front();
        const auto pair = TestKeys::getOrCreateKeyPair(tag);
        QVERIFY(pair);
        nameKey(user, tag, *pair);
        // Starts the session in which the key, once read, is kept for later signatures.
        KeyChain::beginSigningSession(user);

        // The first signature of the session reads the key, away from the caller. (Whether the call has
        // returned before the worker is done is up to the scheduler, so only the thread is checked.)
        store->lastLookupThread = nullptr;
        QVERIFY(QCoro::waitFor(RequestSigner::sign(user, "S1||Z1||ONE")).signature);
        QVERIFY(store->lastLookupThread != nullptr);
        QVERIFY(store->lastLookupThread != QThread::currentThread());

        // The next ones are done by the time the call returns, and read nothing.
        const int lookups = store->lookups();
        auto second = RequestSigner::sign(user, "S1||Z1||TWO");
        // Already complete when sign returns: the key kept from the first call signs with no store
        // lookup.
        QVERIFY(second.isReady());
        const auto signed_ = QCoro::waitFor(std::move(second)).signature;
        QCOMPARE(store->lookups(), lookups);
        QVERIFY(signed_ && signed_->signature);
        // Checked against the key pair directly, over the base64-decoded signature.
        QVERIFY(pair->publicKey.verifySha256("S1||Z1||TWO",
                                             QByteArray::fromBase64(signed_->signature->toLatin1())));

        KeyChain::endSigningSession();
        KeyChain::setKeyStore(m_keyStore);
    }

    // A lookup under way while the key is deleted read the old key; keeping it would sign with a key the
    // store no longer has for the rest of the session.
    void aLookupOvertakenByDeletionIsNotKept() {
        auto store = std::make_shared<ObservedKeyStore>();
        KeyChain::setKeyStore(store);
        AuthResponse user = enrolledUser("P4");
        const QString tag = KeyChain::unnamedKeyTags(user).front();
        const auto pair = TestKeys::getOrCreateKeyPair(tag);
        QVERIFY(pair);
        nameKey(user, tag, *pair);
        KeyChain::beginSigningSession(user);

        store->holdLookups = true;
        auto signing = RequestSigner::sign(user, "S1||Z1||ONE");
        // Waits up to ten seconds for the worker to reach the hold, i.e. after it has read the
        // key.
        QVERIFY(store->lookupHeld.tryAcquire(1, 10000));
        store->holdLookups = false;
        // The key is deleted while that lookup is parked.
        QVERIFY(KeyChain::deleteKnownKey({tag, *user.keyIdentity}));
        store->lookupRelease.release();
        // The parked signing still succeeds with the key it had already read.
        QVERIFY(QCoro::waitFor(std::move(signing)).signature);

        // The key is gone: nothing signs any more, least of all the copy the lookup read before.
        const int lookups = store->lookups();
        const auto next = QCoro::waitFor(RequestSigner::sign(user, "S1||Z1||TWO"));
        // The next signing goes back to the store instead of using the kept key.
        QVERIFY(store->lookups() > lookups);
        QCOMPARE(next.signature, std::nullopt);
        // The keyring did answer; it just no longer holds the key.
        QVERIFY(!next.keyringUnanswered);

        KeyChain::endSigningSession();
        KeyChain::setKeyStore(m_keyStore);
    }

    void messages_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");

        // verifyDid keeps the code's case, and an empty org adds no trailing part.
        QTest::newRow("verify without org")
            << RequestSigner::verifyDidMessage("S1", "Z1", "abc123", "") << "S1||Z1||abc123";
        QTest::newRow("verify with org")
            << RequestSigner::verifyDidMessage("S1", "Z1", "abc123", "ORG1") << "S1||Z1||abc123||ORG1";
        // An empty code still leaves its separator.
        QTest::newRow("verify with empty code")
            << RequestSigner::verifyDidMessage("S1", "Z1", "", "") << "S1||Z1||";
        QTest::newRow("confirm without org")
            << RequestSigner::confirmQidMessage("S1", "Z1", "ABC123", "") << "S1||Z1||ABC123";
        QTest::newRow("confirm with org")
            << RequestSigner::confirmQidMessage("S1", "Z1", "ABC123", "ORG2") << "S1||Z1||ABC123||ORG2";
        // The second-code message upper-cases the first code, keeps the second code as given, and
        // keeps the empty org as a trailing empty part.
        QTest::newRow("second code without org keeps five parts")
            << RequestSigner::verifyValidationCodeMessage("S1", "Z1", "abc123", "12a4", "")
            << "S1||Z1||ABC123||12a4||";
        QTest::newRow("second code with org")
            << RequestSigner::verifyValidationCodeMessage("S1", "Z1", "abc123", "1234", "ORG1")
            << "S1||Z1||ABC123||1234||ORG1";
        QTest::newRow("device removal") << RequestSigner::manageDeviceMessage("S1", "Z1") << "S1||Z1";
    }

    void messages() {
        QFETCH(QString, message);
        QFETCH(QString, expected);
        QCOMPARE(message, expected);
    }

    void keyTag() {
        AuthResponse user;
        user.primaryAttr = "P1";
        user.email = "e@example.com";
        // Without a PIN hash there are no candidate tags.
        QCOMPARE(KeyChain::unnamedKeyTags(user), QStringList());
        user.pin = "ABCD";
        // Two candidates in order: primary attribute first, then email, each joined to the PIN
        // hash.
        QCOMPARE(KeyChain::unnamedKeyTags(user), QStringList({"P1||ABCD", "e@example.com||ABCD"}));
        user.primaryAttr.reset();
        QCOMPARE(KeyChain::unnamedKeyTags(user), QStringList({"e@example.com||ABCD"}));
    }

    void timestampIsInMilliseconds() {
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        const qint64 stamp = RequestSigner::timestamp();
        // 13 digits is milliseconds since the epoch at present-day times; seconds would give 10.
        QCOMPARE(QString::number(stamp).size(), 13);
        // Within one second of the time read just before.
        QVERIFY(stamp / 1000 >= before && stamp / 1000 <= before + 1);
    }

private:
    std::shared_ptr<MemoryKeyStore> m_keyStore;
};

QTEST_GUILESS_MAIN(TestRequestSigner)
#include "tst_requestsigner.moc"
