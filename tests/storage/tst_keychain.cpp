/*
 * Tests KeyChain's key generation, storage, lookup, deletion, signing and DER/PEM encoding,
 * against whichever key store initTestCase installs. Each test uses a tag from freshTag, which
 * records it so that cleanupTestCase removes whatever was filed under it. Several checks hand
 * files to the openssl command through runOpenSsl and writeFile, so the encoding and signatures
 * are judged by a separate implementation. The locked-collection and restarted-keyring tests apply
 * only to the Secret Service store. The unreachable-store test applies only to the in-memory
 * store, which it can switch off.
 */
#include "AppLogger.h"
#include "CryptoExportImportManager.h"
#include "KeyChain.h"
#include "MemoryKeyStore.h"
#include "SecretServiceKeyStore.h"
#include "support/ConsoleCapture.h"
#include "support/LockedCollection.h"
#include "support/PrivateKeyring.h"
#include "support/TestKeys.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <qcoro/qcorotask.h>

// Runs against the in-memory key store, or against the desktop keyring when QUORVALE_TEST_KEYSTORE is
// "secret-service" (the test command starts a private one).
class TestKeyChain : public QObject {
    Q_OBJECT

    bool m_secretService = false;
    // Set only when the in-memory store is in use; tests check it for null to tell which store
    // they run against.
    std::shared_ptr<MemoryKeyStore> m_memory;
    // Holds the log file and the files handed to openssl; initTestCase verifies that it exists.
    QTemporaryDir m_dir;
    // Every tag freshTag has handed out, so cleanupTestCase can remove the keys filed under them.
    QStringList m_tags;

    QString freshTag(const QString& first = QStringLiteral("user@example.com")) {
        const QString tag =
            first + QStringLiteral("||") + KeyChain::sha256Hex(QUuid::createUuid().toString());
        m_tags << tag;
        return tag;
    }

    static QByteArray runOpenSsl(const QStringList& arguments, int& exitCode) {
        QProcess openssl;
        // Merged channels put openssl's error text in the returned bytes, which the callers print
        // when the exit code is not 0.
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start(QStringLiteral("openssl"), arguments);
        // A run that outlasts 30 seconds is reported as exit code -1 with no output.
        if (!openssl.waitForFinished(30000)) {
            exitCode = -1;
            return {};
        }
        // A crash also yields -1, so callers only need to test for 0.
        exitCode = openssl.exitStatus() == QProcess::NormalExit ? openssl.exitCode() : -1;
        return openssl.readAll();
    }

    QString writeFile(const QString& name, const QByteArray& bytes) {
        // Returns the full path inside the temporary directory, or an empty string if the file
        // cannot be opened.
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(bytes);
        return path;
    }

private slots:
    void initTestCase() {
        // Test mode keeps QStandardPaths away from the user's real directories.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_dir.isValid());
        // The log goes into the temporary directory; later tests read it back through logFilePath.
        AppLogger::configure({std::nullopt, m_dir.filePath(QStringLiteral("Logs/quorvaleapp.log"))});
        m_secretService = qEnvironmentVariable("QUORVALE_TEST_KEYSTORE") == QLatin1String("secret-service");
        if (m_secretService) {
            // Under CI a missing Secret Service is a failure, not a skip, so the keyring tests
            // cannot pass by not running.
            if (!keyringAnswers()) {
                if (qEnvironmentVariable("CI") == QLatin1String("true"))
                    QFAIL(
                        "No Secret Service is reachable; CI must run the keyring tests against a real one.");
                QSKIP("No Secret Service is reachable (run through scripts/with-keyring.sh).");
            }
            KeyChain::setKeyStore(std::make_shared<SecretServiceKeyStore>());
        } else {
            m_memory = std::make_shared<MemoryKeyStore>();
            // The shared pointer is kept so tests can switch the store's availability.
            KeyChain::setKeyStore(m_memory);
        }
    }

    void cleanupTestCase() {
        // Held across the removals so that whatever they print is captured rather than mixed into
        // the test output.
        ConsoleCapture quiet;
        for (const QString& tag : std::as_const(m_tags))
            KeyChain::keyStore()->remove(tag, TestKeys::anyItem);
    }

    // A key in a collection that stays locked (its unlock dismissed, or nothing to ask with) is there all the
    // same: nothing may take its tag for an empty one, make a key over it, or say it went, also where an open
    // item lies beside it. The key that lies open is taken without asking to unlock anything.
    void aKeyInALockedCollectionIsNeverTakenForNone_data() {
        QTest::addColumn<QString>("operation");
        QTest::newRow("looked up") << "look up";
        QTest::newRow("looked up beside an open item") << "look up beside";
        QTest::newRow("deleted") << "delete";
    }

    // holdsKeyAsync must answer nullopt (unknown), not false, while the only item under the tag is
    // locked. The raw find reports notAvailable when it stands alone and success when an open item
    // shares the tag. deleteKnownKey must return false. After the collection is unlocked, the same
    // key is reported as held.
    void aKeyInALockedCollectionIsNeverTakenForNone() {
        QFETCH(QString, operation);
        if (m_memory)
            QSKIP("Locked collections are the keyring's own.");
        const QString tag = freshTag();
        const QString scratch = freshTag();
        // Filed without a look first: another test's locked collection leaves a look at a tag that holds
        // nothing open unanswered.
        const std::optional<KeyChain::KeyPair> made = QCoro::waitFor(KeyChain::generateKeyPairAsync());
        QVERIFY(made);
        QCOMPARE(QCoro::waitFor(KeyChain::addKeyPairAsync(scratch, *made)), qint32(KeyStore::success));
        const std::optional<SecureBytes> original = TestKeys::secretUnder(*KeyChain::keyStore(), scratch);
        QVERIFY(original);
        KeyChain::keyStore()->remove(scratch, TestKeys::anyItem);
        const KeyChain::KnownKey locked{tag, KeyChain::keyIdentity(made->publicKey)};
        const SecureBytes open(QByteArrayView("an open item"));
        // This row adds a plain item under the same tag in the default store before the locked
        // copy is filed.
        if (operation == "look up beside")
            QCOMPARE(KeyChain::keyStore()->add(tag, open), KeyStore::success);

        LockedCollection collection;
        QVERIFY2(collection.error().isEmpty(), qPrintable(collection.error()));
        QVERIFY2(collection.file(tag, original->view().toByteArray()), qPrintable(collection.error()));
        QVERIFY2(collection.lock(), qPrintable(collection.error()));
        KeyStore& store = *KeyChain::keyStore();
        // Output is captured so that the expected failure messages stay out of the test log.
        ConsoleCapture quiet;
        if (operation.startsWith("look up")) {
            QCOMPARE(QCoro::waitFor(KeyChain::holdsKeyAsync(locked)), std::nullopt);
            QCOMPARE(store.find(tag, TestKeys::anyItem),
                     operation == "look up" ? KeyStore::notAvailable : KeyStore::success);
        } else {
            QVERIFY(!KeyChain::deleteKnownKey(locked));
        }
        QVERIFY2(collection.unlock(), qPrintable(collection.error()));
        QCOMPARE(QCoro::waitFor(KeyChain::holdsKeyAsync(locked)), std::optional(true));
    }

    // The keyring daemon ends while the client runs and another starts on the same keyring and is unlocked:
    // the client's next look connects to it afresh and finds the key. A keyring that showed nothing while
    // locked shows the key again once unlocked. Each runs on a bus of its own, so that no other test loses
    // its keyring meanwhile.
    void aKeyringThatComesBackIsAskedAgain_data() {
        QTest::addColumn<PrivateKeyring::Kind>("kind");
        QTest::newRow("gnome-keyring restarted") << PrivateKeyring::Kind::gnomeKeyring;
        QTest::newRow("lists nothing while locked") << PrivateKeyring::Kind::listsNothingWhileLocked;
    }

    // The child process files a pair and prints "pair". The keyring is then locked and unlocked,
    // which for the gnome-keyring kind means a new daemon. The child is told "again", looks again
    // and must print "same pair".
    void aKeyringThatComesBackIsAskedAgain() {
        QFETCH(PrivateKeyring::Kind, kind);
        if (m_memory)
            QSKIP("The daemon is the keyring's own.");
        PrivateKeyring keyring(kind);
        QVERIFY2(keyring.error().isEmpty(), qPrintable(keyring.error()));
        QProcess client;
        // The child sees only the private keyring's environment, so the shared keyring of the
        // other tests is untouched.
        client.setProcessEnvironment(keyring.environment());
        client.start(QStringLiteral(QUORVALE_STORAGE_CHILD), {QStringLiteral("keys-again"), freshTag()});
        QVERIFY(client.waitForReadyRead(30000));
        QCOMPARE(client.readLine().trimmed(), QByteArray("pair"));

        QVERIFY2(keyring.lock(), qPrintable(keyring.error()));
        QVERIFY2(keyring.unlock(), qPrintable(keyring.error()));
        client.write("again\n");
        client.waitForBytesWritten();
        QVERIFY(client.waitForFinished(30000));
        QCOMPARE(client.readAll().trimmed(), QByteArray("same pair"));
    }

    // The PEM has nine lines: a header, six lines of 64 Base64 characters, one of 8, and a footer.
    // That is 392 characters, which decode to 294 bytes, the SPKI size the framing test gives for
    // a 270-byte key.
    void publicKeyPemHasTheRegistrationShape() {
        const auto pair = QCoro::waitFor(KeyChain::generateKeyPairAsync());
        QVERIFY(pair);
        const std::optional<QString> pem = KeyChain::publicKeyString(pair->publicKey);
        QVERIFY(pem);
        QVERIFY(pem->startsWith(QLatin1String("-----BEGIN PUBLIC KEY-----\n")));
        QVERIFY(!pem->endsWith(u'\n'));
        const QStringList lines = pem->split(u'\n');
        QCOMPARE(lines.size(), 9);
        QCOMPARE(lines.last(), QStringLiteral("-----END PUBLIC KEY-----"));
        for (int i = 1; i <= 6; ++i)
            QCOMPARE(lines[i].size(), 64);
        QCOMPARE(lines[7].size(), 8);

        // OpenSSL must read it, and its own DER of the key must be byte for byte ours.
        const QString pemPath = writeFile(QStringLiteral("key.pem"), pem->toLatin1());
        const QString derPath = m_dir.filePath(QStringLiteral("key.der"));
        int exitCode = 0;
        const QByteArray output =
            runOpenSsl({QStringLiteral("pkey"), QStringLiteral("-pubin"), QStringLiteral("-in"), pemPath,
                        QStringLiteral("-outform"), QStringLiteral("DER"), QStringLiteral("-out"), derPath},
                       exitCode);
        QVERIFY2(exitCode == 0, output.constData());
        QFile der(derPath);
        QVERIFY(der.open(QIODevice::ReadOnly));
        const CryptoExportImportManager manager;
        const QByteArray opensslDer = der.readAll();
        // derSubjectPublicKeyInfo wraps the raw key's external representation; it must match what
        // openssl re-encodes.
        QCOMPARE(opensslDer, manager.derSubjectPublicKeyInfo(pair->publicKey.externalRepresentation()));
        // Stored records name keys by this digest: it must stay the digest of that very DER.
        QCOMPARE(KeyChain::keyIdentity(pair->publicKey),
                 QString::fromLatin1(
                     QCryptographicHash::hash(opensslDer, QCryptographicHash::Sha256).toHex().toUpper()));
    }

    // Up to 127 the length is a single byte. Above that, a first byte 0x80 plus n says that n
    // length bytes follow: 128 becomes 81 80, 256 becomes 82 01 00, and 65536 needs three bytes,
    // 83 01 00 00.
    void derLengthUsesTheShortestForm_data() {
        QTest::addColumn<qsizetype>("length");
        QTest::addColumn<QByteArray>("encoded");
        QTest::newRow("zero") << qsizetype(0) << QByteArray::fromHex("00");
        QTest::newRow("127") << qsizetype(127) << QByteArray::fromHex("7F");
        QTest::newRow("128") << qsizetype(128) << QByteArray::fromHex("8180");
        QTest::newRow("255") << qsizetype(255) << QByteArray::fromHex("81FF");
        QTest::newRow("256") << qsizetype(256) << QByteArray::fromHex("820100");
        QTest::newRow("270") << qsizetype(270) << QByteArray::fromHex("82010E");
        QTest::newRow("65536") << qsizetype(65536) << QByteArray::fromHex("83010000");
    }

    // derLength appends to the buffer rather than replacing it, and returns the number of bytes it
    // added.
    void derLengthUsesTheShortestForm() {
        QFETCH(qsizetype, length);
        QFETCH(QByteArray, encoded);
        QByteArray buffer("prefix");
        QCOMPARE(CryptoExportImportManager().derLength(length, buffer), int(encoded.size()));
        QCOMPARE(buffer, QByteArray("prefix") + encoded);
    }

    // For the 2048-bit row, the bit string holds one leading zero byte plus 270 key bytes, i.e.
    // 271 (0x010F), framed in 4 bytes to make 275. Adding the 15-byte algorithm part gives 290
    // (0x0122), and the outer 4-byte header gives 294. With 126 key bytes the bit string is 127
    // long, still the short form, but the outer length 144 needs 81 90, for 147 in all.
    void subjectPublicKeyInfoFraming_data() {
        QTest::addColumn<int>("keyBytes");
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<int>("total");
        QTest::newRow("2048-bit key") << 270
                                      << QByteArray::fromHex("3082012230"
                                                             "0D06092A864886F70D0101010500"
                                                             "0382010F00")
                                      << 294;
        QTest::newRow("short lengths") << 10
                                       << QByteArray::fromHex("301C30"
                                                              "0D06092A864886F70D0101010500"
                                                              "030B00")
                                       << 30;
        QTest::newRow("bit string crosses 127") << 126
                                                << QByteArray::fromHex("30819030"
                                                                       "0D06092A864886F70D0101010500"
                                                                       "037F00")
                                                << 147;
    }

    void subjectPublicKeyInfoFraming() {
        QFETCH(int, keyBytes);
        QFETCH(QByteArray, head);
        QFETCH(int, total);
        // A filler byte is used so that only the framing, not the key content, decides the result.
        const QByteArray key(keyBytes, '\x5A');
        const QByteArray der = CryptoExportImportManager().derSubjectPublicKeyInfo(key);
        QCOMPARE(der.size(), total);
        QCOMPARE(der.left(head.size()), head);
        QVERIFY(der.endsWith(key));
    }

    void signaturesVerifyWithOpenSsl_data() {
        QTest::addColumn<QString>("message");
        QTest::newRow("three parts") << QStringLiteral("suid-1||zid-1||QR-CODE-TEXT");
        QTest::newRow("empty last part") << QStringLiteral("suid-1||zid-1||123456||");
        QTest::newRow("non-ASCII") << QStringLiteral("süid||zïd||код||東京");
    }

    // The Base64 signature must be a single line and decode to 256 bytes, one RSA-2048 block. It
    // must verify both in-process and with openssl over the UTF-8 bytes of the message. For the
    // non-ASCII row, where the Latin-1 bytes differ, it must fail over those bytes.
    void signaturesVerifyWithOpenSsl() {
        QFETCH(QString, message);
        const auto pair = QCoro::waitFor(KeyChain::generateKeyPairAsync());
        QVERIFY(pair);
        const std::optional<QString> signature = KeyChain::signBase64(pair->privateKey, message);
        QVERIFY(signature);
        QVERIFY(!signature->contains(u'\n'));
        const QByteArray raw = QByteArray::fromBase64(signature->toLatin1());
        QCOMPARE(raw.size(), 256);
        QVERIFY(pair->publicKey.verifySha256(message.toUtf8(), raw));

        const QString pemPath =
            writeFile(QStringLiteral("sign.pem"), KeyChain::publicKeyString(pair->publicKey)->toLatin1());
        const QString sigPath = writeFile(QStringLiteral("sign.sig"), raw);
        const QString msgPath = writeFile(QStringLiteral("sign.txt"), message.toUtf8());
        int exitCode = 0;
        const QByteArray output =
            runOpenSsl({QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-verify"), pemPath,
                        QStringLiteral("-signature"), sigPath, msgPath},
                       exitCode);
        QVERIFY2(exitCode == 0, output.constData());
        // openssl's exit code alone is not taken as proof; its verdict text is checked too.
        QVERIFY(output.contains("Verified OK"));

        // A signature over other bytes (Latin-1 instead of UTF-8) must not pass.
        if (message.toUtf8() != message.toLatin1())
            QVERIFY(!pair->publicKey.verifySha256(message.toLatin1(), raw));
    }

    // Both calls return true, but the console shows the first as a success and the second as a
    // deleteUser error. The stored secret must be gone afterwards.
    void deletingReportsWhetherAKeyWent() {
        const QString tag = freshTag();
        const auto before = QCoro::waitFor(KeyChain::generateKeyPairAsync());
        QVERIFY(before);
        QCOMPARE(QCoro::waitFor(KeyChain::addKeyPairAsync(tag, *before)), qint32(KeyStore::success));
        ConsoleCapture capture;
        const KeyChain::KnownKey known{tag, KeyChain::keyIdentity(before->publicKey)};
        QVERIFY(KeyChain::deleteKnownKey(known));
        QVERIFY(KeyChain::deleteKnownKey(known));
        QCOMPARE(capture.lines(),
                 QStringList({QStringLiteral("success deleteUser"), QStringLiteral("deleteUser error")}));
        QVERIFY(!TestKeys::secretUnder(*KeyChain::keyStore(), tag));
    }

    // The start-up sweep deletes what this listing names: in the keyring, an item that another program
    // filed under the same attribute names is not the client's to list.
    void sha256HexIsUpperCaseHex_data() {
        // The expected digests are fixed values; the non-ASCII row passes only if the text is
        // hashed as UTF-8.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("hash");
        QTest::newRow("empty") << QString()
                               << QStringLiteral(
                                      "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
        QTest::newRow("six digits")
            << QStringLiteral("123456")
            << QStringLiteral("8D969EEF6ECAD3C29A3A629280E686CF0C3F5D5A86AFF3CA12020C923ADC6C92");
        QTest::newRow("non-ASCII is hashed as UTF-8")
            << QStringLiteral("é")
            << QStringLiteral("4A99557E4033C3539DE2EB65472017CAD5F9557F7A0625A09F1C3F6E2BA69C4C");
    }

    void sha256HexIsUpperCaseHex() {
        QFETCH(QString, text);
        QFETCH(QString, hash);
        const QString result = KeyChain::sha256Hex(text);
        QCOMPARE(result, hash);
        // The format is checked separately: exactly 64 characters, digits and upper-case A to F
        // only.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]{64}$")).match(result).hasMatch());
    }

    // A 1 ms timer counts ticks while waitFor runs generation and filing as one coroutine. A tick
    // count above zero shows that the event loop kept running meanwhile.
    void generationDoesNotHoldTheCallingThread() {
        const QString tag = freshTag();
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
        ticker.start(1);
        // The coroutine yields nullopt if either generation or filing fails, so one check covers
        // both steps.
        const auto pair = QCoro::waitFor([&]() -> QCoro::Task<std::optional<KeyChain::KeyPair>> {
            QCoro::Task<std::optional<KeyChain::KeyPair>> generation = KeyChain::generateKeyPairAsync();
            const std::optional<KeyChain::KeyPair> made = co_await generation;
            if (!made)
                co_return std::nullopt;
            QCoro::Task<qint32> filing = KeyChain::addKeyPairAsync(tag, *made);
            if (co_await filing != KeyStore::success)
                co_return std::nullopt;
            co_return made;
        }());
        QVERIFY(pair);
        QCOMPARE(pair->publicKey.bits(), 2048);
        QCOMPARE(QCoro::waitFor(KeyChain::holdsKeyAsync({tag, KeyChain::keyIdentity(pair->publicKey)})),
                 std::optional(true));
        // RSA-2048 generation takes tens of milliseconds at least; the loop must have kept turning.
        QVERIFY2(ticks > 0, "the event loop did not run while the key was generated");
    }

    // With the in-memory store switched off only around sign, no signature comes back. The failure
    // must appear on the console in quoted form and in the log file as a plain entry after its
    // bracketed prefix.
    void anUnreachableStoreYieldsNoSignature() {
        if (!m_memory)
            QSKIP("The keyring itself cannot be switched off from here.");
        // A user entry creates the log file, so that the plain failure entry can land in it.
        AppLogger::shared().log(QStringLiteral("marker"), AppLogger::LogType::info, QStringLiteral("test"));
        AuthResponse user;
        user.keyTag = freshTag();
        // A well-formed 64-character identity, so the failure can only come from the unavailable
        // store.
        user.keyIdentity = QString(64, u'A');
        ConsoleCapture capture;
        m_memory->setAvailable(false);
        const KeyChain::Signing signing = KeyChain::sign(user, QStringLiteral("a||b||c"));
        // Availability is restored at once, so later tests and cleanup see a working store.
        m_memory->setAvailable(true);
        QVERIFY(!signing.signature);
        QVERIFY(capture.lines().contains(QStringLiteral("\"keychain don\\'t have private key\"")));
        QFile log(*AppLogger::shared().logFilePath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("] keychain don't have private key\n"));
    }

    // The program's own key store is the keyring; without one it must fail, not fall back to anything else.
    void withoutAKeyringTheProgramFilesNoKey() {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A bus address that leads nowhere, together with no DISPLAY, leaves the child no keyring
        // to reach.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=/nonexistent/quorvale-bus"));
        env.remove(QStringLiteral("DISPLAY"));
        child.setProcessEnvironment(env);
        child.start(QStringLiteral(QUORVALE_STORAGE_CHILD),
                    {QStringLiteral("keys"), QStringLiteral("nobody||HASH")});
        QVERIFY(child.waitForFinished(60000));
        // The child must exit normally and report the failure on its output; it may not crash or
        // use another store.
        QCOMPARE(child.exitCode(), 0);
        const QList<QByteArray> lines = child.readAllStandardOutput().split('\n');
        QVERIFY(lines.contains("not filed"));
        QVERIFY(lines.contains("\"keychain don\\'t have private key\""));
    }

    // A pair is generated, filed, used to sign and deleted, all while the console is captured. The
    // captured lines and the log file are then searched for the stored private key.
    void noKeyMaterialReachesTheLogs() {
        ConsoleCapture capture;
        const QString tag = freshTag();
        const auto pair = QCoro::waitFor(KeyChain::generateKeyPairAsync());
        QVERIFY(pair);
        QCOMPARE(QCoro::waitFor(KeyChain::addKeyPairAsync(tag, *pair)), qint32(KeyStore::success));
        const std::optional<SecureBytes> der = TestKeys::secretUnder(*KeyChain::keyStore(), tag);
        QVERIFY(der);
        AuthResponse user;
        user.keyTag = tag;
        user.keyIdentity = KeyChain::keyIdentity(pair->publicKey);
        const std::optional<KeyChain::Signature> signature =
            KeyChain::sign(user, QStringLiteral("a||b||c")).signature;
        QVERIFY(signature && *signature);
        // The deletion runs inside the capture so that its messages are searched as well.
        KeyChain::deleteKnownKey({tag, *user.keyIdentity});
        const QByteArray privateBase64 = der->view().toByteArray().toBase64();
        QString everything = capture.lines().join(u'\n');
        if (QFile log(*AppLogger::shared().logFilePath()); log.open(QIODevice::ReadOnly))
            everything += QString::fromUtf8(log.readAll());
        // Any 40-character stretch of the private key's Base64 or hex would give it away.
        for (const QByteArray& encoded : {privateBase64, der->view().toByteArray().toHex()}) {
            // The encoding is cut into 40-character chunks with no overlap; any chunk found in the
            // output, in any case, fails the test.
            for (qsizetype at = 0; at + 40 <= encoded.size(); at += 40)
                QVERIFY(!everything.contains(QString::fromLatin1(encoded.mid(at, 40)), Qt::CaseInsensitive));
        }
        // The public key must show up, which proves that logging reached both the capture and the
        // file.
        QVERIFY(everything.contains(QStringLiteral("BEGIN PUBLIC KEY")));
    }
};

QTEST_GUILESS_MAIN(TestKeyChain)
#include "tst_keychain.moc"
