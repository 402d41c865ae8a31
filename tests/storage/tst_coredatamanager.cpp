/*
 * Exercises CoreDataManager against a real SQLite store on disk and a MemoryKeyStore that KeyChain
 * uses in place of the system keyring. init gives each test its own store folder, numbered by
 * m_counter, and installs a fresh key store before the CoreDataManager opens; cleanup closes the
 * store, so no test sees another's rows or keys. Helpers reach past the manager through
 * persistentContainer().database() to count rows, age enrolment attempts or add triggers, and read
 * the store's files as raw bytes. Key deletions finish off the test thread or on the event loop,
 * so checks on keys poll with the QTRY macros.
 */
#include "AppLogger.h"
#include "CoreDataManager.h"
#include "DateHelper.h"
#include "KeyChain.h"
#include "support/ConsoleCapture.h"
#include "support/DamagedStore.h"
#include "support/MemoryKeyStore.h"
#include "support/TestKeys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <limits>
#include <memory>

namespace {

// Builds a record whose suid is derived from the zid, so user("z1", ...) has suid "suid-z1"; with
// the default pin and primaryAttr, the tag the tests plant for it is "primary||PINHASH". Passing
// std::nullopt for pin gives a row without a PIN digest.
AuthResponse user(const QString& zid, const QString& email, const QString& orgCode,
                  std::optional<QString> pin = QStringLiteral("PINHASH"),
                  std::optional<QString> primaryAttr = QStringLiteral("primary")) {
    AuthResponse record;
    record.zid = zid;
    record.suid = QStringLiteral("suid-") + zid;
    record.email = email;
    record.orgCode = orgCode;
    record.pin = std::move(pin);
    record.primaryAttr = std::move(primaryAttr);
    return record;
}

} // namespace

// Per-test fixture: the temporary folder lasts the whole run, while the key store and the store
// are replaced in every init.
class TestCoreDataManager : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Shared with KeyChain through setKeyStore, so keys the store deletes disappear from the
    // counts the tests read here.
    std::shared_ptr<MemoryKeyStore> m_keys;
    // Reset in cleanup, and inside some tests, to close the store; making a new one on the same
    // path reopens the same file.
    std::unique_ptr<CoreDataManager> m_store;
    // Bumped in every init, so each test's storePath points into a folder no earlier test used.
    int m_counter = 0;

    // For the third test run m_counter is 3 and the path is <temp>/store-3/QVModel.sqlite;
    // storeFilesHold and every reopening use this same path.
    QString storePath() const {
        return m_dir.filePath(QStringLiteral("store-%1/QVModel.sqlite").arg(m_counter));
    }

    // Returns -1 when the query fails (a missing or renamed table) or yields no row, which no real
    // count equals; the table name is pasted into the SQL, so callers pass only fixed names.
    int rowCount(const QString& table) {
        QSqlQuery query(m_store->persistentContainer().database());
        if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM ") + table) || !query.next())
            return -1;
        return query.value(0).toInt();
    }

    // Makes a recorded enrolment attempt one of a run that has ended: a process of an earlier boot.
    void endRunOf(qint64 attempt) {
        // Goes through the store's own connection, so the update sees the same state the store
        // does and lands in the same write-ahead log.
        QSqlQuery query(m_store->persistentContainer().database());
        // The attempt row is matched by Z_PK and only its owner is rewritten, so the tag and the
        // identity it recorded stay as they were.
        QVERIFY(query.prepare(QStringLiteral("UPDATE QVKeyAttempt SET owner = ? WHERE Z_PK = ?")));
        query.addBindValue(QStringLiteral("00000000-0000-0000-0000-000000000000/4242/1"));
        query.addBindValue(attempt);
        QVERIFY(query.exec());
    }

    // Records an attempt of an ended run that named `identity` as the key it made under `tag`.
    void recordAbandonedAttempt(const QString& tag, const QString& identity) {
        // Begin, name, then age, in that order: nameAttemptKey needs the id beginKeyAttempt
        // returned, and a failure at either step stops the calling test.
        const std::optional<qint64> attempt = m_store->beginKeyAttempt(tag);
        QVERIFY(attempt);
        QVERIFY(m_store->nameAttemptKey(*attempt, identity));
        endRunOf(*attempt);
    }

    // Makes a real key under `tag` and returns its identity.
    QString makeKey(const QString& tag) {
        // Goes through KeyChain with the MemoryKeyStore installed, so the key lands in m_keys; an
        // empty string marks a failed generation, which callers check for.
        const std::optional<KeyChain::KeyPair> pair = TestKeys::getOrCreateKeyPair(tag);
        return pair ? KeyChain::keyIdentity(pair->publicKey) : QString();
    }

    // `record` naming a fresh key it makes under `tag`.
    AuthResponse named(AuthResponse record, const QString& tag) {
        // Takes the record by value and returns the changed copy, so the caller's own record keeps
        // no tag unless it stores the result.
        record.keyTag = tag;
        record.keyIdentity = makeKey(tag);
        return record;
    }

    std::optional<QString> identityUnder(const QString& tag) {
        // Checking for a stored secret first keeps getOrCreateKeyPair from being the call that
        // puts a key under the tag; an empty tag gives nullopt, which tests compare with the value
        // seen before a sweep.
        const std::optional<SecureBytes> secret = TestKeys::secretUnder(*m_keys, tag);
        if (!secret)
            return std::nullopt;
        const std::optional<KeyChain::KeyPair> pair = TestKeys::getOrCreateKeyPair(tag);
        return pair ? std::optional(KeyChain::keyIdentity(pair->publicKey)) : std::nullopt;
    }

    void sweep() {
        // The future completes once settling has run through; QTRY_VERIFY spins the event loop
        // until then and fails the test after its default timeout.
        const QFuture<void> swept = m_store->settleDeviceKeys();
        // Its last step runs on this thread's event loop.
        QTRY_VERIFY(swept.isFinished());
    }

    // Puts a key into the memory store directly, without the cost of generating one each time: every planted
    // key is the same one.
    void plantKey(const QString& tag) {
        // The first call on this test object generates one real key under a scratch tag and keeps
        // its secret bytes; later calls, in any test, only copy those bytes.
        if (m_plantedKey.isEmpty()) {
            const QString scratch = QStringLiteral("planted key||scratch");
            QVERIFY(TestKeys::getOrCreateKeyPair(scratch));
            m_plantedKey = TestKeys::secretUnder(*m_keys, scratch)->view().toByteArray();
            // The scratch entry is removed so that m_keys->size() counts only the keys a test
            // planted or made on purpose.
            m_keys->remove(scratch, TestKeys::anyItem);
        }
        // Each planted tag gets its own copy of the same bytes, so identityUnder returns the same
        // identity for every planted tag.
        m_keys->add(tag, SecureBytes(m_plantedKey));
    }
    // Outlives init, which replaces m_keys, so bytes taken from an earlier test's key store serve
    // later tests too.
    QByteArray m_plantedKey;

    // Whether the store's files (the store, its write-ahead log and shared memory) hold `text` anywhere.
    bool storeFilesHold(const QString& text) const {
        // A suffix whose file does not exist fails to open and is skipped; the match is on raw
        // UTF-8 bytes, so text left anywhere in a file counts.
        for (const char* suffix : {"", "-wal", "-shm"}) {
            QFile file(storePath() + QLatin1String(suffix));
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text.toUtf8()))
                return true;
        }
        return false;
    }

private slots:
    void initTestCase() {
        // Test mode moves QStandardPaths locations away from the user's own, so defaults the store
        // or logger fall back on cannot touch real data.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_dir.isValid());
        // The logger writes to this file for the whole run;
        // aRemovedUsersDigestLeavesTheLogOnceNoReaderHoldsIt truncates and reads this same path.
        AppLogger::configure({std::nullopt, m_dir.filePath(QStringLiteral("Logs/quorvaleapp.log"))});
    }

    void init() {
        ++m_counter;
        // The new key store is installed before the CoreDataManager is made, so any key work done
        // while opening goes to this test's store.
        m_keys = std::make_shared<MemoryKeyStore>();
        KeyChain::setKeyStore(m_keys);
        // Swallows what opening the store prints, so tests that compare captured lines start from
        // an empty capture.
        ConsoleCapture quiet;
        m_store = std::make_unique<CoreDataManager>(PersistentContainer::Options{storePath()});
    }

    // Closing the store here lets the next init open a fresh file; m_keys stays until init
    // replaces it.
    void cleanup() { m_store.reset(); }

    void updateOfAnUnknownZidInsertsWithTheDisplayEmail() {
        ConsoleCapture capture;
        m_store->updateAuthResponse(
            user(QStringLiteral("z1"), QStringLiteral("a@x.org"), QStringLiteral("A")));
        QCOMPARE(capture.lines(), QStringList{QStringLiteral("Auth response saved successfully")});
        const auto users = m_store->readAuthResponses().value_or(std::vector<AuthResponse>{});
        QCOMPARE(users.size(), size_t(1));
        QCOMPARE(users[0].displayEmail, std::optional(QStringLiteral("a@x.org")));
        QCOMPARE(users[0].invalidAttemptCount, std::optional<qint64>(0));
        QVERIFY(!users[0].resultCode && !users[0].alert && !users[0].orgName);
    }

    void updateClearsAbsentFieldsButKeepsTheAttemptCount() {
        ConsoleCapture capture;
        AuthResponse record = user(QStringLiteral("z1"), QStringLiteral("a@x.org"), QStringLiteral("A"));
        record.invalidAttemptCount = 2;
        record.lockedTimeStamp = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123);
        m_store->saveAuthResponse(record);

        // changed drops suid and the attempt count and changes the email: an absent suid is
        // written as absent, an absent attempt count leaves the stored 2, and displayEmail stays
        // as the insert set it.
        AuthResponse changed = record;
        changed.suid.reset();
        changed.invalidAttemptCount.reset();
        changed.email = QStringLiteral("b@x.org");
        m_store->updateAuthResponse(changed);
        QCOMPARE(capture.lines().last(), QStringLiteral("Auth response updated successfully"));

        auto users = m_store->readAuthResponses().value_or(std::vector<AuthResponse>{});
        QCOMPARE(users.size(), size_t(1));
        QVERIFY(!users[0].suid);
        QCOMPARE(users[0].invalidAttemptCount, std::optional<qint64>(2));
        QCOMPARE(users[0].email, std::optional(QStringLiteral("b@x.org")));
        QCOMPARE(users[0].displayEmail, std::optional(QStringLiteral("a@x.org"))); // left as it was
        // The stored timestamp keeps its milliseconds, here the trailing 123.
        QCOMPARE(users[0].lockedTimeStamp->toMSecsSinceEpoch(), 1'700'000'000'123);

        // An explicit 0 is written as 0, and an absent lockedTimeStamp clears the stored one,
        // unlike an absent count, which keeps it.
        changed.invalidAttemptCount = 0;
        changed.lockedTimeStamp.reset();
        m_store->updateAuthResponse(changed);
        users = m_store->readAuthResponses().value_or(std::vector<AuthResponse>{});
        QCOMPARE(users[0].invalidAttemptCount, std::optional<qint64>(0));
        QVERIFY(!users[0].lockedTimeStamp);
    }

    void attemptCountsBeyond32BitsAreClamped() {
        ConsoleCapture quiet;
        AuthResponse record = user(QStringLiteral("z1"), QStringLiteral("a@x.org"), QStringLiteral("A"));
        // 2^40 is 1,099,511,627,776, beyond qint32; it comes back as 2,147,483,647, the largest
        // qint32.
        record.invalidAttemptCount = qint64(1) << 40;
        m_store->updateAuthResponse(record);
        QCOMPARE(m_store->readAuthResponses().value_or(std::vector<AuthResponse>{})[0].invalidAttemptCount,
                 std::optional<qint64>(std::numeric_limits<qint32>::max()));
    }

    void updateWithoutZidChangesNothing() {
        ConsoleCapture capture;
        m_store->saveAuthResponse(user(QStringLiteral("z1"), QStringLiteral("a@x.org"), QStringLiteral("A")));
        AuthResponse anonymous =
            user(QStringLiteral("ignored"), QStringLiteral("b@x.org"), QStringLiteral("B"));
        anonymous.zid.reset();
        m_store->updateAuthResponse(anonymous);
        QVERIFY(capture.lines().last().startsWith(QLatin1String("Error updating auth response: ")));
        const auto users = m_store->readAuthResponses().value_or(std::vector<AuthResponse>{});
        QCOMPARE(users.size(), size_t(1));
        QCOMPARE(users[0].email, std::optional(QStringLiteral("a@x.org")));
    }

    void deleteRemovesOnlyTheFirstMatchAndItsKey() {
        ConsoleCapture capture;
        // Both rows share zid z1; only first names a key, made by named() under its tag, so m_keys
        // holds exactly that one key before the delete.
        AuthResponse first = named(user(QStringLiteral("z1"), QStringLiteral("a@x.org"), QStringLiteral("A")),
                                   QStringLiteral("a@x.org||PINHASH||1"));
        AuthResponse second = user(QStringLiteral("z1"), QStringLiteral("a@x.org"), QStringLiteral("A"));
        second.suid = QStringLiteral("second");
        second.pin = QStringLiteral("OTHERPINHASH");
        m_store->saveAuthResponse(first);
        m_store->saveAuthResponse(second);
        // Drops the save messages so the comparison below sees only the delete's lines.
        capture.clear();

        m_store->deleteAuthResponse(QStringLiteral("z1"));
        // The key goes off this thread, once the row has gone.
        QTRY_COMPARE(m_keys->size(), 0);
        // The two lines come in this order; first, saved earlier, is the row removed, and second,
        // with suid "second", remains.
        QCOMPARE(capture.lines(), QStringList({QStringLiteral("Auth response deleted successfully"),
                                               QStringLiteral("success deleteUser")}));
        const auto users = m_store->readAuthResponses().value_or(std::vector<AuthResponse>{});
        QCOMPARE(users.size(), size_t(1));
        QCOMPARE(users[0].suid, std::optional(QStringLiteral("second")));
    }

    void deleteOfAnUnknownZidTouchesNoKey() {
        ConsoleCapture capture;
        m_store->saveAuthResponse(user(QStringLiteral("z1"), QStringLiteral("a@x.org"), QStringLiteral("A")));
        // The planted key lies under the default record's tag; a delete that matches no row must
        // leave it, so the count stays 1.
        plantKey(QStringLiteral("primary||PINHASH"));
        capture.clear();
        m_store->deleteAuthResponse(QStringLiteral("nobody"));
        QCOMPARE(capture.lines(), QStringList{QStringLiteral("Auth response to update not found")});
        QCOMPARE(m_keys->size(), 1);
        QCOMPARE(m_store->readAuthResponses().value_or(std::vector<AuthResponse>{}).size(), size_t(1));
    }

    void deleteOfARowWithoutPinLeavesTheKeys() {
        ConsoleCapture capture;
        // The row has no PIN digest, so no tag built from it matches the planted key, which stays.
        m_store->saveAuthResponse(
            user(QStringLiteral("z1"), QStringLiteral("a@x.org"), QStringLiteral("A"), std::nullopt));
        plantKey(QStringLiteral("primary||PINHASH"));
        capture.clear();
        m_store->deleteAuthResponse(QStringLiteral("z1"));
        QCOMPARE(capture.lines(), QStringList{QStringLiteral("Auth response deleted successfully")});
        QCOMPARE(m_keys->size(), 1);
        // A successful read of zero rows differs from a failed read, which is nullopt; both
        // conditions are needed.
        QVERIFY(m_store->readAuthResponses() && m_store->readAuthResponses()->empty());
    }

    // The key goes only once its row is gone: a user the store still holds keeps the key that signs for them.
    void aDeleteTheStoreRefusesKeepsTheKeys_data() {
        QTest::addColumn<bool>("byEmailAndOrganisation");
        QTest::newRow("one user") << false;
        QTest::newRow("by e-mail and organisation") << true;
    }

    void aDeleteTheStoreRefusesKeepsTheKeys() {
        QFETCH(bool, byEmailAndOrganisation);
        m_store->saveAuthResponse(
            named(user(QStringLiteral("z1"), QStringLiteral("a@x.org"), QStringLiteral("A")),
                  QStringLiteral("a@x.org||PINHASH||1")));
        plantKey(QStringLiteral("a@x.org||PINHASH"));
        QSqlDatabase db = m_store->persistentContainer().database();
        // A TEMP trigger lives only on this connection, the store's own, and makes every delete on
        // QVUserEntity fail with an error.
        QVERIFY(QSqlQuery(db).exec(
            QStringLiteral("CREATE TEMP TRIGGER refuseDelete BEFORE DELETE ON QVUserEntity "
                           "BEGIN SELECT RAISE(ABORT, 'disk refused'); END")));
        // deleteUsers reports nothing checked here, so only deleteAuthResponse's false result is
        // asserted; both paths are then judged by rows and keys.
        if (byEmailAndOrganisation)
            m_store->deleteUsers(QStringLiteral("a@x.org"), QStringLiteral("A"));
        else
            QVERIFY(!m_store->deleteAuthResponse(QStringLiteral("z1")));
        // Dropped before reading back, so the read sees the store as the failed delete left it.
        QVERIFY(QSqlQuery(db).exec(QStringLiteral("DROP TRIGGER refuseDelete")));
        QCOMPARE(m_store->readAuthResponses().value_or(std::vector<AuthResponse>{}).size(), size_t(1));
        QCOMPARE(m_keys->size(), 2);
    }

    // Registering anew deletes the earlier enrolments with the same address and organisation, and a removal
    // deletes one user: each takes the key its record names, and nothing else. A user stored by an earlier
    // version names none, and a key under its tags may as well be another organisation's or another data
    // folder's user's (the same person and PIN): it stays.
    void aRemovalDeletesOnlyTheKeyItsRecordNames_data() {
        QTest::addColumn<bool>("byEmailAndOrganisation");
        QTest::newRow("registering anew") << true;
        QTest::newRow("one user removed") << false;
    }

    void aRemovalDeletesOnlyTheKeyItsRecordNames() {
        QFETCH(bool, byEmailAndOrganisation);
        ConsoleCapture capture;
        // Only z1's record names a key, under namedTag; z2 and z3 share z1's email, PIN and
        // attribute but name none, and z3 is in organisation B.
        const QString namedTag = QStringLiteral("a@x.org||P1||1");
        m_store->saveAuthResponse(
            named(user(QStringLiteral("z1"), QStringLiteral("a@x.org"), QStringLiteral("A"),
                       QStringLiteral("P1"), QStringLiteral("attr1")),
                  namedTag));
        m_store->saveAuthResponse(user(QStringLiteral("z2"), QStringLiteral("a@x.org"), QStringLiteral("A"),
                                       QStringLiteral("P1"), QStringLiteral("attr1")));
        m_store->saveAuthResponse(user(QStringLiteral("z3"), QStringLiteral("a@x.org"), QStringLiteral("B"),
                                       QStringLiteral("P1"), QStringLiteral("attr1")));
        for (const char* tag : {"attr1||P1", "a@x.org||P1"})
            plantKey(QString::fromLatin1(tag));
        capture.clear();

        if (byEmailAndOrganisation) {
            m_store->deleteUsers(QStringLiteral("a@x.org"), QStringLiteral("A"));
            QVERIFY(capture.lines().contains(
                QStringLiteral("Successfully deleted users with email: a@x.org and orgCode: A")));
        } else {
            QVERIFY(m_store->deleteAuthResponse(QStringLiteral("z1")));
            QVERIFY(m_store->deleteAuthResponse(QStringLiteral("z2")));
        }
        const auto users = m_store->readAuthResponses().value_or(std::vector<AuthResponse>{});
        QCOMPARE(users.size(), size_t(1));
        QCOMPARE(users[0].zid, std::optional(QStringLiteral("z3")));
        // Waiting until QVKeyDeletion has no rows lets the asynchronous key removal finish before
        // the keys are counted.
        QTRY_COMPARE(rowCount(QStringLiteral("QVKeyDeletion")), 0);
        QCOMPARE(m_keys->count(namedTag), 0);
        // Of the three keys only namedTag's went, leaving the two planted ones.
        QCOMPARE(m_keys->size(), 2);
    }

    void refreshDisplayEmails_data() {
        QTest::addColumn<QStringList>("orgCodes");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("line");
        QTest::newRow("three organisations")
            << QStringList{"A", "B", "C"} << QStringList{"e@x.org (A)", "e@x.org (B)", "e@x.org (C)"}
            << "Context saved successfully!";
        // A single row already shows the plain address, so nothing changes and the no-changes line
        // is printed.
        QTest::newRow("one row after others left")
            << QStringList{"A"} << QStringList{"e@x.org"} << "No changes to save.";
        QTest::newRow("a later row without organisation keeps its text")
            << QStringList{"A", QString(), "C"} << QStringList{"e@x.org (A)", "e@x.org", "e@x.org (C)"}
            << "Context saved successfully!";
    }

    void refreshDisplayEmails() {
        QFETCH(QStringList, orgCodes);
        QFETCH(QStringList, expected);
        QFETCH(QString, line);
        ConsoleCapture capture;
        for (int i = 0; i < orgCodes.size(); ++i) {
            AuthResponse record = user(QStringLiteral("z%1").arg(i), QStringLiteral("e@x.org"), orgCodes[i]);
            // QStringList keeps QString() null, unlike an empty string, so that data entry marks
            // an absent organisation here.
            if (orgCodes[i].isNull())
                record.orgCode.reset();
            m_store->saveAuthResponse(record);
        }
        m_store->saveAuthResponse(
            user(QStringLiteral("other"), QStringLiteral("o@x.org"), QStringLiteral("A")));
        capture.clear();
        m_store->refreshDisplayEmails(QStringLiteral("e@x.org"));
        QCOMPARE(capture.lines(), QStringList{line});
        const auto users = m_store->readAuthResponses().value_or(std::vector<AuthResponse>{});
        QCOMPARE(users.size(), size_t(orgCodes.size() + 1));
        // Indexes follow save order, so this relies on readAuthResponses returning rows in the
        // order they were saved.
        for (int i = 0; i < orgCodes.size(); ++i)
            QCOMPARE(users[size_t(i)].displayEmail, std::optional(expected[i]));
        QCOMPARE(users.back().displayEmail, std::optional(QStringLiteral("o@x.org")));
    }

    void refreshResetsASingleRowToThePlainEmail() {
        ConsoleCapture capture;
        m_store->saveAuthResponse(user(QStringLiteral("z1"), QStringLiteral("e@x.org"), QStringLiteral("A")));
        m_store->saveAuthResponse(user(QStringLiteral("z2"), QStringLiteral("e@x.org"), QStringLiteral("B")));
        m_store->refreshDisplayEmails(QStringLiteral("e@x.org"));
        QCOMPARE(m_store->readAuthResponses().value_or(std::vector<AuthResponse>{})[0].displayEmail,
                 std::optional(QStringLiteral("e@x.org (A)")));
        m_store->deleteAuthResponse(QStringLiteral("z2"));
        capture.clear();
        m_store->refreshDisplayEmails(QStringLiteral("e@x.org"));
        QCOMPARE(capture.lines(), QStringList{QStringLiteral("Context saved successfully!")});
        QCOMPARE(m_store->readAuthResponses().value_or(std::vector<AuthResponse>{})[0].displayEmail,
                 std::optional(QStringLiteral("e@x.org")));
        capture.clear();
        // No row has this address, so there is nothing to save.
        m_store->refreshDisplayEmails(QStringLiteral("nobody@x.org"));
        QCOMPARE(capture.lines(), QStringList{QStringLiteral("No changes to save.")});
    }

    void lastLoginKeepsOneRow() {
        ConsoleCapture capture;
        QVERIFY(!m_store->fetchLastLoginDate());
        const QDateTime first = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
        // 90 s and 7 ms later; the millisecond part checks that the fetched date keeps full
        // precision.
        const QDateTime second = first.addSecs(90).addMSecs(7);
        m_store->saveLastLoginDate(first);
        m_store->saveLastLoginDate(second);
        QCOMPARE(capture.lines(), QStringList(2, QStringLiteral("LastLogin saved successfully")));
        // Two saves leave one row in QVGeneral, holding the second date.
        QCOMPARE(rowCount(QStringLiteral("QVGeneral")), 1);
        QCOMPARE(m_store->fetchLastLoginDate(), std::optional(second));
    }

    void deleteAllUsersKeepsKeysAndLastLogin() {
        ConsoleCapture capture;
        m_store->saveAuthResponse(user(QStringLiteral("z1"), QStringLiteral("a@x.org"), QStringLiteral("A")));
        m_store->saveAuthResponse(user(QStringLiteral("z2"), QStringLiteral("b@x.org"), QStringLiteral("A")));
        m_store->saveLastLoginDate(QDateTime::fromMSecsSinceEpoch(1'700'000'000'000));
        plantKey(QStringLiteral("primary||PINHASH"));
        capture.clear();
        // deleteAllUsers prints nothing, keeps the last-login date and deletes no key, not even
        // one under the default users' tag.
        m_store->deleteAllUsers();
        QVERIFY(capture.lines().isEmpty());
        QVERIFY(m_store->readAuthResponses() && m_store->readAuthResponses()->empty());
        QVERIFY(m_store->fetchLastLoginDate());
        QCOMPARE(m_keys->size(), 1);
    }

    // The PIN's digest is an unsalted SHA-256 of six digits: whoever reads it has the PIN. Once a user is
    // removed, neither it nor the user's primary attribute may stay anywhere in the store's files.
    void aRemovedUserLeavesNothingOnDisk_data() {
        QTest::addColumn<QString>("removal");
        QTest::newRow("by zid") << "zid";
        QTest::newRow("by e-mail and organisation") << "email";
        QTest::newRow("all users") << "all";
        QTest::newRow("an enrolment attempt that ended") << "attempt";
    }

    void aRemovedUserLeavesNothingOnDisk() {
        QFETCH(QString, removal);
        ConsoleCapture quiet;
        // Values that appear nowhere else in the store, so any byte match in its files comes from
        // this user.
        const QString hash = KeyChain::sha256Hex(QStringLiteral("258147"));
        const QString primary = QStringLiteral("primary-7Kq2Zt");
        AuthResponse enrolled =
            user(QStringLiteral("z1"), QStringLiteral("a@x.org"), QStringLiteral("A"), hash, primary);
        m_store->saveAuthResponse(enrolled);
        // Unlocks and wrong PINs rewrite the row, each time into the write-ahead log.
        for (qint64 attempts : {1, 2, 0}) {
            enrolled.invalidAttemptCount = attempts;
            m_store->updateAuthResponse(enrolled);
        }
        const QString stays = KeyChain::sha256Hex(QStringLiteral("147258"));
        // The second user's digest must stay, which shows the byte search does find a digest that
        // is there; the all-users and attempt cases leave no such user.
        if (removal != "all" && removal != "attempt")
            m_store->saveAuthResponse(user(QStringLiteral("z2"), QStringLiteral("b@x.org"),
                                           QStringLiteral("B"), stays, QStringLiteral("primary-other")));

        // The attempt case removes the user first, so the digest is left only inside the attempt's
        // tag, primary||hash; the named identity is 64 'A' characters.
        if (removal == "attempt") {
            m_store->deleteAllUsers();
            const std::optional<qint64> attempt =
                m_store->beginKeyAttempt(primary + QStringLiteral("||") + hash);
            QVERIFY(attempt);
            QVERIFY(m_store->nameAttemptKey(*attempt, QString(64, u'A')));
            m_store->endKeyAttempt(*attempt);
        } else if (removal == "zid") {
            m_store->deleteAuthResponse(QStringLiteral("z1"));
        } else if (removal == "email")
            m_store->deleteUsers(QStringLiteral("a@x.org"), QStringLiteral("A"));
        else if (removal == "all")
            m_store->deleteAllUsers();

        // The record of the key the removal leaves goes once the keyring has deleted it.
        QTRY_VERIFY(!storeFilesHold(hash));
        // Checked only after the digest has gone, so the asynchronous work has finished by then.
        QVERIFY(!storeFilesHold(primary));
        if (removal != "all" && removal != "attempt")
            QVERIFY(storeFilesHold(stays));
    }

    // Another connection (a backup, a second process) reading the store keeps the log from being emptied.
    // The removal neither waits for it (the busy timeout here outlasts the test's own time limit) nor
    // gives up: the digest leaves the disk once the reader is done, by a later try, or at the latest when
    // the store closes or opens.
    void aRemovedUsersDigestLeavesTheLogOnceNoReaderHoldsIt_data() {
        QTest::addColumn<QString>("after");
        QTest::newRow("a later try") << "later";
        QTest::newRow("the store closing") << "close";
        QTest::newRow("the store opening") << "open";
    }

    void aRemovedUsersDigestLeavesTheLogOnceNoReaderHoldsIt() {
        QFETCH(QString, after);
        ConsoleCapture quiet;
        // Emptied first so the count below sees only this test's warning.
        const QString log = m_dir.filePath(QStringLiteral("Logs/quorvaleapp.log"));
        QVERIFY(QDir().mkpath(QFileInfo(log).absolutePath()));
        QFile(log).open(QIODevice::WriteOnly | QIODevice::Truncate);
        PersistentContainer::Options patient{storePath()};
        // Thirty minutes: a removal that waited on the reader would hang far past the test's limit
        // instead of returning.
        patient.busyTimeoutMs = 30 * 60 * 1000;
        // Replaces, and so closes, the store init opened, then opens the same file with the long
        // timeout.
        m_store = std::make_unique<CoreDataManager>(patient);
        const QString hash = KeyChain::sha256Hex(QStringLiteral("258147"));
        m_store->saveAuthResponse(
            user(QStringLiteral("z1"), QStringLiteral("a@x.org"), QStringLiteral("A"), hash));

        {
            // A second connection on the same file, named so it does not replace the default one.
            QSqlDatabase reader =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("reader"));
            reader.setDatabaseName(storePath());
            QVERIFY(reader.open());
            QSqlQuery snapshot(reader);
            // BEGIN plus a read starts a read transaction holding a snapshot; finish() releases
            // the statement while the transaction stays open until COMMIT.
            QVERIFY(snapshot.exec(QStringLiteral("BEGIN")));
            QVERIFY(snapshot.exec(QStringLiteral("SELECT count(*) FROM QVUserEntity")) && snapshot.next());
            snapshot.finish();

            // The delete succeeds although the reader keeps the log from being emptied, so the
            // digest is still in the files and the warning is logged once.
            QVERIFY(m_store->deleteAuthResponse(QStringLiteral("z1")));
            QVERIFY(storeFilesHold(hash));
            QFile logged(log);
            QVERIFY(logged.open(QIODevice::ReadOnly));
            QCOMPARE(QString::fromUtf8(logged.readAll())
                         .count(QStringLiteral("The store's write-ahead log could not be emptied")),
                     1);
            // For "open" the store closes while the reader still holds its snapshot, so closing
            // cannot empty the log either; only the reopen after COMMIT can.
            if (after == QLatin1String("open"))
                m_store.reset();

            // Ending the read transaction is what lets each of the three paths empty the log.
            QVERIFY(snapshot.exec(QStringLiteral("COMMIT")));
            if (after == QLatin1String("later")) {
                // A later try is polled for up to 20 seconds.
                QTRY_VERIFY_WITH_TIMEOUT(!storeFilesHold(hash), 20000);
            } else if (after == QLatin1String("close")) {
                m_store.reset();
                QVERIFY(!storeFilesHold(hash));
            } else {
                m_store = std::make_unique<CoreDataManager>(patient);
                QVERIFY(!storeFilesHold(hash));
            }
        }
        // The braces destroy reader and snapshot first; removing a connection that is still
        // referenced leaves it in use and Qt warns.
        QSqlDatabase::removeDatabase(QStringLiteral("reader"));
    }

    // A start deletes a key only on the store's own record that an enrolment of a run that has ended made
    // that very key, and only while no stored user may still need it. Any other key stays: one that lies
    // under the recorded tag now but differs from the recorded one (another profile's on the same keyring,
    // a later enrolment's), one nobody recorded, one of a running attempt, one under an earlier version's
    // user's tag, and every key while the users cannot be read. A key recorded for a stored user that names
    // none is named in its record wherever it lies; for a user removed before that, it goes at the next
    // start.
    void theStartSettlesOnlyTheKeysItsRecordsName_data() {
        // Each row gives the attempt's setup, what the key it concerns is after the sweep
        // (deleted, kept, or named in the user's record) and whether the attempt record goes.
        QTest::addColumn<QString>("attempt");
        QTest::addColumn<QString>("keyAfter");
        QTest::addColumn<bool>("recordGoes");
        QTest::newRow("named, by a run that ended") << "ended"
                                                    << "deleted" << true;
        QTest::newRow("named, another key under its tag now") << "another"
                                                              << "kept" << true;
        QTest::newRow("no key named (an earlier version's record)") << "unnamed"
                                                                    << "kept" << true;
        QTest::newRow("named, of a run still going") << "running"
                                                     << "kept" << false;
        QTest::newRow("named, the users unreadable") << "unreadable"
                                                     << "kept" << false;
        QTest::newRow("no record") << "none"
                                   << "kept" << true;
        QTest::newRow("named under an earlier version's user's tag") << "earlier"
                                                                     << "kept" << true;
        QTest::newRow("named for its stored user") << "stored"
                                                   << "named" << true;
        QTest::newRow("named for its stored user, moved to its primaryAttr tag") << "moved"
                                                                                 << "named" << true;
        QTest::newRow("named for a user removed meanwhile") << "removed"
                                                            << "deleted" << true;
    }

    void theStartSettlesOnlyTheKeysItsRecordsName() {
        QFETCH(QString, attempt);
        QFETCH(QString, keyAfter);
        QFETCH(bool, recordGoes);
        ConsoleCapture quiet;
        m_store->saveAuthResponse(user(QStringLiteral("z1"), QStringLiteral("a@x.org"), QStringLiteral("A"),
                                       QStringLiteral("P1"), QStringLiteral("attr1")));
        const QString tag =
            attempt == "earlier" ? QStringLiteral("a@x.org||P1") : QStringLiteral("b@x.org||P2");
        // z1's primaryAttr||PIN tag; the key there must survive every case.
        const QString signing = QStringLiteral("attr1||P1");
        const QString unrecorded = QStringLiteral("c@x.org||P3");
        // The identity the attempt will record; in "another" the key under tag is replaced
        // afterwards, so the recorded identity no longer matches what lies there.
        const QString identity = makeKey(tag);
        QVERIFY(!identity.isEmpty());
        QString lies = tag;
        if (attempt == "another") {
            // The recorded key is gone, and a key of someone else's lies under the same tag now.
            m_keys->remove(tag, TestKeys::anyItem);
            QVERIFY(!makeKey(tag).isEmpty());
        }
        // "moved" carries the recorded key's secret from tag to signing, so the named key lies
        // under the user's signing tag and nothing else is planted there.
        if (attempt == "moved") {
            const QByteArray der = TestKeys::secretUnder(*m_keys, tag)->view().toByteArray();
            m_keys->remove(tag, TestKeys::anyItem);
            m_keys->add(signing, SecureBytes(der));
            lies = signing;
        } else {
            plantKey(signing);
        }
        plantKey(unrecorded);
        // Taken before the sweep; the kept cases compare against it, so a key replaced by one of
        // another identity would fail.
        const std::optional<QString> before = identityUnder(lies);
        // "none" records nothing and "unnamed" names no key; "stored", "moved" and "removed" also
        // tie the attempt to z1; "running" is left unaged, so its run counts as still going.
        if (attempt != "none") {
            const std::optional<qint64> id = m_store->beginKeyAttempt(tag);
            QVERIFY(id);
            if (attempt != "unnamed")
                QVERIFY(m_store->nameAttemptKey(*id, identity));
            if (attempt == "stored" || attempt == "moved" || attempt == "removed")
                QVERIFY(m_store->nameAttemptUser(*id, QStringLiteral("z1")));
            if (attempt != "running")
                endRunOf(*id);
        }
        QSqlDatabase db = m_store->persistentContainer().database();
        // Renaming the table makes every read of the users fail during the sweep; it is renamed
        // back afterwards so the final checks can read.
        if (attempt == "unreadable")
            QVERIFY(
                QSqlQuery(db).exec(QStringLiteral("ALTER TABLE QVUserEntity RENAME TO QVUserEntityAway")));
        if (attempt == "removed") {
            // The user goes while the start looks for its key: naming it changes no record.
            const QFuture<void> swept = m_store->settleDeviceKeys();
            // z1 is deleted before the first settle finishes; that settle leaves key and attempt
            // row, and the sweep below then deletes the key, as the row's "deleted" outcome
            // expects.
            QVERIFY(m_store->deleteAuthResponse(QStringLiteral("z1")));
            QTRY_VERIFY(swept.isFinished());
            QCOMPARE(identityUnder(tag), std::optional(identity));
            QCOMPARE(rowCount(QStringLiteral("QVKeyAttempt")), 1);
        }
        sweep();
        if (attempt == "unreadable")
            QVERIFY(
                QSqlQuery(db).exec(QStringLiteral("ALTER TABLE QVUserEntityAway RENAME TO QVUserEntity")));
        // "deleted" means nothing at all remains under tag; the other outcomes compare the
        // identity where the key lies with the one seen before.
        if (keyAfter == "deleted") {
            QCOMPARE(m_keys->count(tag), 0);
        } else {
            QCOMPARE(identityUnder(lies), before);
        }
        if (keyAfter == "named") {
            const auto users = m_store->readAuthResponses().value_or(std::vector<AuthResponse>{});
            QCOMPARE(users.size(), size_t(1));
            // The user's record now names the key by the tag it lies under, signing for "moved",
            // and by the identity the attempt recorded.
            QCOMPARE(KeyChain::namedKey(users[0]), std::optional(KeyChain::KnownKey{lies, identity}));
        }
        // In every case the key under z1's signing tag and the unrecorded key stay.
        QCOMPARE(m_keys->count(signing), 1);
        QCOMPARE(m_keys->count(unrecorded), 1);
        // The record goes whenever the sweep could settle it; "running" and "unreadable" keep
        // theirs.
        QCOMPARE(rowCount(QStringLiteral("QVKeyAttempt")), recordGoes ? 0 : 1);
    }

    // A walk over the users that stops on a damaged page has not read the store: what depends on who is
    // enrolled must not act on the rows before the damage. The last user lies beyond it; its final tag is
    // the first user's as well (the same person and PIN in another organisation), its enrolment tag its own.
    void aReadCutShortByADamagedPageIsAFailedRead_data() {
        QTest::addColumn<QString>("operation");
        QTest::newRow("users shown") << "fetch";
        QTest::newRow("the start-up's sweep") << "sweep";
    }

    void aReadCutShortByADamagedPageIsAFailedRead() {
        QFETCH(QString, operation);
        ConsoleCapture capture;
        // 240 rows with long addresses fill the table over many pages, so a damaged middle page
        // leaves rows on both sides of it.
        const int count = 240;
        const auto emailOf = [](int i) { return QStringLiteral("user%1@organisation.example.org").arg(i); };
        for (int i = 0; i < count; ++i) {
            // Only the first and last users share attribute and PIN, giving both the tag
            // shared||PINHASH-SHARED; all others have their own.
            const bool sharing = i == 0 || i == count - 1;
            m_store->saveAuthResponse(
                user(QStringLiteral("zid-%1").arg(i), emailOf(i), QStringLiteral("ORG%1").arg(i),
                     sharing ? QStringLiteral("PINHASH-SHARED") : QStringLiteral("PIN%1").arg(i),
                     sharing ? QStringLiteral("shared") : QStringLiteral("attribute-%1").arg(i)));
        }
        const QString shared = QStringLiteral("shared||PINHASH-SHARED");
        const QString lastOnly = emailOf(count - 1) + QStringLiteral("||PINHASH-SHARED");
        plantKey(shared);
        const QString lastOnlyIdentity = makeKey(lastOnly);
        // The last user's own enrolment tag gets a recorded attempt, of an ended run, naming a
        // real key.
        recordAbandonedAttempt(lastOnly, lastOnlyIdentity);
        // Closed before the file is damaged and reopened on the damaged file; the capture is then
        // cleared so only the operation's lines count.
        m_store.reset();
        QVERIFY(damageMiddlePageOf(storePath(), QStringLiteral("QVUserEntity")));
        m_store = std::make_unique<CoreDataManager>(PersistentContainer::Options{storePath()});
        capture.clear();

        if (operation == "fetch") {
            // A read cut short returns nullopt rather than the rows before the damage, and logs
            // exactly one error line.
            QVERIFY(!m_store->readAuthResponses());
            QCOMPARE(capture.lines().filter(QStringLiteral("Error fetching auth responses: ")).size(), 1);
        } else {
            sweep();
        }
        // Neither key may go: both belong to the last user, whom the cut-short read never reached.
        QCOMPARE(m_keys->count(shared), 1);
        QCOMPARE(m_keys->count(lastOnly), 1);
    }

    // What the store keeps outlasts the run: a user's PIN digest and wrong-attempt count come back from a
    // reopened store, which writes through its log.
    void aReopenedStoreKeepsItsUsersInWalMode() {
        ConsoleCapture quiet;
        AuthResponse record = user(QStringLiteral("z1"), QStringLiteral("a@x.org"), QStringLiteral("A"));
        // A count other than the default shows that the count itself was written, not filled in on
        // reading.
        record.invalidAttemptCount = 2;
        m_store->saveAuthResponse(record);
        m_store.reset();
        m_store = std::make_unique<CoreDataManager>(PersistentContainer::Options{storePath()});
        const auto users = m_store->readAuthResponses().value_or(std::vector<AuthResponse>{});
        QCOMPARE(users.size(), size_t(1));
        QCOMPARE(users[0].pin, record.pin);
        QCOMPARE(users[0].invalidAttemptCount, std::optional<qint64>(2));
        QSqlQuery mode(m_store->persistentContainer().database());
        // journal_mode reports the mode as lower-case text; "wal" shows the reopened store still
        // writes through a write-ahead log.
        QVERIFY(mode.exec(QStringLiteral("PRAGMA journal_mode")) && mode.next());
        QCOMPARE(mode.value(0).toString(), QStringLiteral("wal"));
    }

    void aStoreOfTheEarlierVersionKeepsItsUsersAndKeys() {
        ConsoleCapture quiet;
        m_store.reset();
        // A per-test folder holding only the version-1 model script from the resources, so opening
        // with it stops at schema version 1.
        const QString earlierModel = m_dir.filePath(QStringLiteral("earlier-model-%1").arg(m_counter));
        QVERIFY(QDir().mkpath(earlierModel));
        QVERIFY(QFile::copy(QStringLiteral(":/QVModel/1.sql"), earlierModel + QStringLiteral("/1.sql")));
        const QString path = earlierModel + QStringLiteral("-store/QVModel.sqlite");
        PersistentContainer::Options earlier{path};
        earlier.modelResource = earlierModel;
        {
            // Scoped so the version-1 store closes before the default store opens the same file.
            CoreDataManager written(earlier);
            QCOMPARE(written.persistentContainer().schemaVersion(), 1);
            // As that version wrote its users: this one's writes name columns it did not have.
            QVERIFY(
                QSqlQuery(written.persistentContainer().database())
                    .exec(QStringLiteral("INSERT INTO QVUserEntity (zid, email, displayEmail, orgCode, pin, "
                                         "primaryAttr) VALUES ('z1', 'a@x.org', 'a@x.org', 'A', 'P1', "
                                         "'attr1')")));
        }
        // Keys under the earlier user's signing tag and under an unrelated tag; with no attempt
        // records after the upgrade the sweep must keep both.
        plantKey(QStringLiteral("attr1||P1"));
        plantKey(QStringLiteral("b@x.org||P2"));
        // Opening with the default model upgrades the file from version 1 to 5 with its user
        // intact.
        m_store = std::make_unique<CoreDataManager>(PersistentContainer::Options{path});
        QCOMPARE(m_store->persistentContainer().schemaVersion(), 5);
        QCOMPARE(m_store->readAuthResponses().value_or(std::vector<AuthResponse>{}).size(), size_t(1));
        QCOMPARE(rowCount(QStringLiteral("QVKeyAttempt")), 0);
        sweep();
        QCOMPARE(m_keys->size(), 2);
    }

    void minutesComponent_data() {
        QTest::addColumn<qint64>("milliseconds");
        QTest::addColumn<int>("minutes");
        // 3725 s is 1 h 2 min 5 s, so the minutes part is 2; one hour exactly is 60 min, whose
        // part is 0.
        QTest::newRow("3725 s") << qint64(3'725'000) << 2;
        // -130 s is -2 min 10 s: the sign carries into the minutes part, and -3725 s gives -2 just
        // as 3725 s gives 2.
        QTest::newRow("-130 s") << qint64(-130'000) << -2;
        QTest::newRow("59.999 s") << qint64(59'999) << 0;
        QTest::newRow("3599 s") << qint64(3'599'000) << 59;
        QTest::newRow("one hour") << qint64(3'600'000) << 0;
        QTest::newRow("-3725 s") << qint64(-3'725'000) << -2;
        // Part of a minute truncates toward zero in both directions: 59.999 s and -59.9 s both
        // give 0.
        QTest::newRow("-59.9 s truncates to zero") << qint64(-59'900) << 0;
    }

    void minutesComponent() {
        QFETCH(qint64, milliseconds);
        QFETCH(int, minutes);
        // The interval runs from `from` to from plus the offset, so a negative offset makes the
        // second date the earlier one.
        const QDateTime from = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
        QCOMPARE(DateHelper::minutesComponent(from, from.addMSecs(milliseconds)), minutes);
    }
};

// Creates a QCoreApplication without a GUI; its event loop is the one the QTRY macros spin.
QTEST_GUILESS_MAIN(TestCoreDataManager)
#include "tst_coredatamanager.moc"
