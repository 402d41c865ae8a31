// What a start, a signature and a removal may take, delete or move in the desktop keyring. A key this
// version makes lies for good under a tag of its own, and the user's record names it; it is deleted only as
// the very key a record of this store names. Users stored by earlier versions keep signing with their own
// key. Every start is a client process of its own on a data folder; this process is the profile whose users
// must go on signing, against a real Secret Service.
#include "../flows/FlowFixture.h"

#include "flows/CreateAccountViewModel.h"
#include "flows/FlowSupport.h"
#include "flows/HomeViewModel.h"
#include "flows/RemoveUserViewModel.h"
#include "networking/NetworkingLogger.h"
#include "platform/SecretServiceKeyStore.h"
#include "storage/AppLogger.h"
#include "support/DamagedStore.h"
#include "support/EarlierStore.h"
#include "support/LockedCollection.h"
#include "support/PrivateKeyring.h"
#include "support/TestKeys.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <qcoro/qcorotask.h>

namespace {

const QJsonObject validated{{"errorCode", 0}, {"resultCode", 0}, {"orgCode", "ORG1"}};
const QJsonObject approved{{"errorCode", 0}, {"resultCode", 0}};

struct Enrolled {
    QString zid;
    QString pin;
};

// A fresh key and its stored form, to be filed anywhere.
struct MadeKey {
    KeyChain::KeyPair pair;
    QByteArray der;
    KeyChain::KnownKey under(const QString& tag) const {
        return {tag, KeyChain::keyIdentity(pair.publicKey)};
    }
};

// A process of an earlier boot, long ended.
const QString endedRun = QStringLiteral("00000000-0000-0000-0000-000000000000/4242/1");

} // namespace

class TestKeySweep : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<FlowFixture> f;
    // The users of this profile who must go on signing with the key the service has for them.
    std::vector<Enrolled> m_enrolled;
    // In every name that becomes a key's tag: runs side by side share the keyring.
    const QString m_run = QStringLiteral("-%1").arg(QCoreApplication::applicationPid());
    // Items filed under the tags of further users of this profile, which nothing may delete.
    QStringList m_ownTags;
    int m_folders = 0;
    int m_codes = 0;

    QString profile() const { return m_dir.path(); }
    QString freshFolder() {
        const QString folder = m_dir.filePath(QStringLiteral("other-%1").arg(++m_folders));
        QDir().mkpath(folder);
        return folder;
    }

    // Looked up tag by tag: the other tests share the keyring and change it meanwhile.
    static bool inKeyring(const QString& tag) {
        return TestKeys::secretUnder(*KeyChain::keyStore(), tag).has_value();
    }
    static bool holds(const KeyChain::KnownKey& key) {
        return QCoro::waitFor(KeyChain::holdsKeyAsync(key)) == std::optional(true);
    }

    int ownKeysLeft() const { return int(std::count_if(m_ownTags.begin(), m_ownTags.end(), inKeyring)); }

    int rows(const QString& table) {
        QSqlQuery query(CoreDataManager::shared().persistentContainer().database());
        return query.exec(QStringLiteral("SELECT COUNT(*) FROM ") + table) && query.next()
                   ? query.value(0).toInt()
                   : -1;
    }
    int attemptRecords() { return rows(QStringLiteral("QVKeyAttempt")); }

    // The tags the recorded enrolments make their keys under, each of its own.
    QStringList attemptTags() {
        QSqlQuery query(CoreDataManager::shared().persistentContainer().database());
        QStringList tags;
        if (query.exec(QStringLiteral("SELECT tag FROM QVKeyAttempt ORDER BY Z_PK"))) {
            while (query.next())
                tags.append(query.value(0).toString());
        }
        return tags;
    }

    static std::optional<AuthResponse> stored(const QString& zid) {
        for (const AuthResponse& user :
             CoreDataManager::shared().readAuthResponses().value_or(std::vector<AuthResponse>{})) {
            if (user.zid == zid)
                return user;
        }
        return std::nullopt;
    }
    static std::optional<KeyChain::KnownKey> keyOf(const Enrolled& enrolled) {
        const std::optional<AuthResponse> user = stored(enrolled.zid);
        return user ? KeyChain::namedKey(*user) : std::nullopt;
    }

    // Enrols through the registration flow, as a user of this profile does; the registration must
    // complete and the record name a key.
    Enrolled enrol(const QString& name, const QString& pin, const QString& org = QStringLiteral("ORG1"),
                   const std::optional<QString>& primaryAttr = std::nullopt) {
        const QString email = name + QStringLiteral("@example.com");
        f->reply(QStringLiteral("user/registration/validate"),
                 {{"errorCode", 0}, {"resultCode", 0}, {"orgCode", org}});
        f->checks.enrolAs(QStringLiteral("S-") + name + org,
                          primaryAttr.value_or(QStringLiteral("P-") + name), org);
        CreateAccountViewModel model(f->repository.get(), *f->app, f->clock);
        model.email = email;
        model.activationCode = QStringLiteral("ACT-%1-%2").arg(name).arg(++m_codes);
        QCoro::waitFor(model.validateUser(model.activationCode.get(), email));
        [&] { QVERIFY(model.isUserValidated.get()); }();
        QCoro::waitFor(model.createAccount(pin));
        [&] { QVERIFY2(model.isRegistered(), qPrintable(model.errorMessage.get())); }();
        const auto& user = f->app->authDetails.get();
        const Enrolled enrolled{user && user->zid ? *user->zid : QString(), pin};
        [&] { QVERIFY(keyOf(enrolled)); }();
        return enrolled;
    }

    // A user stored as an earlier version stored it: its record names no key, and the key the service has
    // for it is returned, to be filed where that version left it.
    MadeKey storeEarlierUser(const QString& name, const QString& pin, const QString& primaryAttr,
                             Enrolled& enrolled, const QString& org = QStringLiteral("ORG1")) {
        const QString ofOrg = org == QLatin1String("ORG1") ? QString() : u'-' + org;
        AuthResponse user;
        user.zid = QStringLiteral("Z-") + name + ofOrg;
        user.suid = QStringLiteral("S-") + name + ofOrg;
        user.email = name + QStringLiteral("@example.com");
        user.orgCode = org;
        user.primaryAttr = primaryAttr;
        user.pin = KeyChain::sha256Hex(pin);
        CoreDataManager::shared().saveAuthResponse(user);
        const MadeKey key = makeKey();
        f->checks.registerKey(*user.zid, *KeyChain::publicKeyString(key.pair.publicKey));
        enrolled = {*user.zid, pin};
        return key;
    }

    // `enrolled` unlocks with the PIN on the flow of the unlock screen, which then shows the home screen,
    // and approves a sign-in; `sent` tells whether the approval went out.
    void unlockAndApprove(const Enrolled& enrolled, HomeViewModel& model, bool& sent) {
        unlock(enrolled, model);
        const qsizetype before = f->checks.checks().size();
        QCoro::waitFor(model.verifyDid(QStringLiteral("K7Q2M9")));
        sent = f->checks.checks().size() > before;
    }

    void unlock(const Enrolled& enrolled, HomeViewModel& model) {
        const std::optional<AuthResponse> user = stored(enrolled.zid);
        QVERIFY(user);
        f->app->authDetails = *user;
        model.verifyPin(user->displayEmail.value_or(QString()), enrolled.pin);
        QCOMPARE(f->app->currentTab.get(), TabType::homeScreen);
    }

    void logOut() {
        f->app->logout();
        QTRY_VERIFY(!f->app->isSignedIn());
    }

    // The user tries to approve a sign-in: whether the request went out, and whether the service took its
    // signature.
    std::pair<bool, bool> approval(const Enrolled& enrolled) {
        f->reply(QStringLiteral("verify/did"), approved);
        HomeViewModel model(f->repository.get(), *f->app, f->clock);
        bool sent = false;
        unlockAndApprove(enrolled, model, sent);
        logOut();
        return {sent, sent && f->checks.checks().last().verified};
    }

    // The user approves a sign-in, which the service takes only with a signature by the key it registered.
    void approves(const Enrolled& enrolled) {
        f->reply(QStringLiteral("verify/did"), approved);
        HomeViewModel model(f->repository.get(), *f->app, f->clock);
        bool sent = false;
        unlockAndApprove(enrolled, model, sent);
        QVERIFY2(sent && f->checks.checks().last().verified, qPrintable(enrolled.zid));
        logOut();
    }

    void everyEnrolledUserUnlocksAndApproves() {
        for (const Enrolled& enrolled : m_enrolled) {
            approves(enrolled);
            if (QTest::currentTestFailed())
                return;
        }
    }

    // The user removes itself from the device through the remove-user flow, which the service takes only
    // with its signature.
    void removeThroughTheFlow(const Enrolled& enrolled) {
        f->reply(QStringLiteral("verify/did"), approved);
        f->reply(QStringLiteral("device/manage"), approved);
        HomeViewModel home(f->repository.get(), *f->app, f->clock);
        unlock(enrolled, home);
        RemoveUserViewModel removal(*f->app, f->repository.get());
        const qsizetype before = f->checks.checks().size();
        removal.removeUser();
        QTRY_VERIFY(!f->app->isSignedIn());
        QVERIFY(f->checks.checks().size() > before && f->checks.checks().last().verified);
        QVERIFY(!stored(enrolled.zid));
        std::erase_if(m_enrolled, [&](const Enrolled& user) { return user.zid == enrolled.zid; });
    }

    // How long a client ran, from its start, and how long it took to end once it said it was quitting.
    struct Ending {
        qint64 ran = -1;
        qint64 afterQuitting = -1;
    };

    // Starts a client on `folder` and waits for it to end after its work on the keys, or to refuse the
    // store; this process keeps serving its requests meanwhile. `extra` goes after the usual arguments. A
    // client started with --quit-on-input is told to quit once `quitWhen`.
    QByteArray runClient(const QString& folder, const QStringList& extra = {},
                         const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                         Ending* ending = nullptr, const std::function<bool()>& quitWhen = {}) {
        QProcess client;
        client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        client.setProcessEnvironment(environment);
        QElapsedTimer clock;
        clock.start();
        client.start(
            QStringLiteral(QUORVALE_KEYSWEEP_CHILD),
            QStringList{QStringLiteral("--data"), folder, QStringLiteral("--api"), f->service.baseURL()} +
                extra);
        if (!client.waitForStarted())
            return "did not start";
        QByteArray said;
        qint64 quitting = -1;
        connect(&client, &QProcess::readyReadStandardOutput, this, [&] {
            said += client.readAllStandardOutput();
            if (quitting < 0 && said.contains("quitting\n"))
                quitting = clock.elapsed();
        });
        bool told = false;
        const bool ended = QTest::qWaitFor(
            [&] {
                if (quitWhen && !told && quitWhen()) {
                    told = true;
                    client.write("quit\n");
                }
                return client.state() == QProcess::NotRunning;
            },
            60000);
        if (ending) {
            ending->ran = clock.elapsed();
            ending->afterQuitting = quitting < 0 ? -1 : ending->ran - quitting;
        }
        if (!ended)
            return said + "still running after a minute\n";
        said += client.readAllStandardOutput();
        if (client.exitStatus() != QProcess::NormalExit)
            said += "crashed\n";
        said += "exit " + QByteArray::number(client.exitCode()) + '\n';
        return said;
    }

    void startClientOn(const QString& folder) {
        const QByteArray said = runClient(folder);
        QVERIFY2(said.contains("swept\n") && said.endsWith("exit 0\n"), said.constData());
    }

    // Records in `store` (this profile's, unless given) an attempt of an ended run under `tag` that says it
    // made a key with `identity`, for the user of `zid` when given.
    void recordAbandonedAttempt(
        const QString& tag, const QString& identity, const QString& zid = QString(),
        const QSqlDatabase& store = CoreDataManager::shared().persistentContainer().database()) {
        // Without a zid, as the versions before the zid was recorded wrote it.
        QSqlQuery record(store);
        QVERIFY(record.prepare(
            zid.isEmpty()
                ? QStringLiteral("INSERT INTO QVKeyAttempt (tag, owner, keyIdentity) VALUES (?, ?, ?)")
                : QStringLiteral("INSERT INTO QVKeyAttempt (tag, owner, keyIdentity, zid) VALUES "
                                 "(?, ?, ?, ?)")));
        record.addBindValue(tag);
        record.addBindValue(endedRun);
        record.addBindValue(identity);
        if (!zid.isEmpty())
            record.addBindValue(zid);
        QVERIFY(record.exec());
    }

    // Runs `statements` on the closed store of another data folder, in order; the first value of the last
    // one's first row, when it gives one, and whether all ran.
    static bool changeIn(const QString& folder, const QStringList& statements, QVariant* value = nullptr) {
        bool done = true;
        const QString connection = QStringLiteral("look-") + folder;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            db.setDatabaseName(folder + QStringLiteral("/QVModel.sqlite"));
            done = db.open();
            QSqlQuery query(db);
            for (const QString& statement : statements)
                done = done && query.exec(statement);
            if (done && value && query.next())
                *value = query.value(0);
        }
        QSqlDatabase::removeDatabase(connection);
        return done;
    }

    // One value a closed store of another data folder holds.
    static QVariant valueIn(const QString& folder, const QString& sql) {
        QVariant value;
        changeIn(folder, {sql}, &value);
        return value;
    }

    // Made and filed as an enrolment does it, with no look at the keyring first: another test's locked
    // collection leaves any look at a tag that holds nothing open unanswered.
    MadeKey makeKey() {
        const QString scratch = QStringLiteral("scratch%1||%2").arg(m_run).arg(++m_codes);
        const KeyChain::KeyPair pair = *QCoro::waitFor(KeyChain::generateKeyPairAsync());
        QCoro::waitFor(KeyChain::addKeyPairAsync(scratch, pair));
        const std::optional<SecureBytes> der = TestKeys::secretUnder(*KeyChain::keyStore(), scratch);
        KeyChain::keyStore()->remove(scratch, TestKeys::anyItem);
        [&] { QVERIFY(der); }();
        return {pair, der ? der->view().toByteArray() : QByteArray()};
    }
    static bool file(const QString& tag, const MadeKey& key) {
        return KeyChain::keyStore()->add(tag, SecureBytes(key.der)) == KeyStore::success;
    }
    static KeyStore::Match keyWithIdentityOf(const MadeKey& key) {
        return [der = key.der](const SecureBytes& secret) { return secret.view() == QByteArrayView(der); };
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        QUORVALE_SET_UP_ON_THE_KEYRING(m_dir);
        console::setSink([](const QString&) {});
        NetworkingLogger::setOutput([](const QString&) {});
        f = std::make_unique<FlowFixture>();
        f->reply(QStringLiteral("user/registration/validate"), validated);
        m_enrolled.push_back(enrol(QStringLiteral("alice") + m_run, QStringLiteral("135792")));
        m_enrolled.push_back(enrol(QStringLiteral("bob") + m_run, QStringLiteral("246801")));
        // Enough further users, each with an item under its tag, for their rows to fill several pages of
        // the store.
        for (int i = 0; i < 100; ++i) {
            AuthResponse user;
            user.zid = QStringLiteral("Z-%1").arg(i);
            user.suid = QStringLiteral("S-%1").arg(i);
            user.email = QStringLiteral("user%1@organisation.example.org").arg(i);
            user.orgCode = QStringLiteral("ORG1");
            user.primaryAttr = QStringLiteral("P%1-%2").arg(m_run).arg(i);
            user.pin = KeyChain::sha256Hex(QStringLiteral("%1").arg(100000 + i));
            CoreDataManager::shared().saveAuthResponse(user);
            const QString tag = *user.primaryAttr + QStringLiteral("||") + *user.pin;
            QCOMPARE(KeyChain::keyStore()->add(tag, SecureBytes(QByteArrayLiteral("a key of its own"))),
                     KeyStore::success);
            m_ownTags.append(tag);
        }
        QCOMPARE(ownKeysLeft(), m_ownTags.size());
    }

    void cleanupTestCase() {
        f.reset();
        for (const QString& tag : m_ownTags)
            KeyChain::keyStore()->remove(tag, TestKeys::anyItem);
        for (const AuthResponse& user :
             CoreDataManager::shared().readAuthResponses().value_or(std::vector<AuthResponse>{})) {
            if (const std::optional<KeyChain::KnownKey> key = KeyChain::namedKey(user))
                KeyChain::deleteKnownKey(*key);
        }
    }

    // A store that knows nothing of this profile's keys says nothing about them: another profile on the
    // same keyring, this profile's store emptied (SQLite opens a file of 0 bytes as an empty database), or
    // a copy of it with a damaged page, whose walk over the users stops before the user that owns a key
    // recorded there as an abandoned enrolment's: that start stops before it touches the keyring.
    void aStartOnAnotherStoreLeavesThisProfilesKeys_data() {
        QTest::addColumn<QString>("store");
        QTest::newRow("another data folder") << "another";
        QTest::newRow("an emptied store") << "emptied";
        QTest::newRow("a damaged page") << "damaged";
    }

    void aStartOnAnotherStoreLeavesThisProfilesKeys() {
        QFETCH(QString, store);
        const QString folder = freshFolder();
        const QString path = folder + QStringLiteral("/QVModel.sqlite");
        if (store == "emptied") {
            QFile empty(path);
            QVERIFY(empty.open(QIODevice::WriteOnly));
        } else if (store == "damaged") {
            // Copied by SQLite itself: a plain copy opens and closes the live file in this process, which
            // drops SQLite's locks on it, and the next client to close the store takes itself for its last
            // user and deletes the log that this process still writes to.
            QSqlQuery copying(CoreDataManager::shared().persistentContainer().database());
            QVERIFY2(copying.exec(QStringLiteral("VACUUM INTO '%1'").arg(path)),
                     qPrintable(copying.lastError().text()));
            {
                QSqlDatabase copy =
                    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("copy"));
                copy.setDatabaseName(path);
                QVERIFY(copy.open());
                recordAbandonedAttempt(m_ownTags.last(), QString(64, u'F'), QString(), copy);
                copy.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("copy"));
            QVERIFY(damageMiddlePageOf(path, QStringLiteral("QVUserEntity")));
        }
        if (store == "damaged") {
            const QByteArray said = runClient(folder);
            QVERIFY2(said == "store refused\nexit 66\n", said.constData());
        } else {
            startClientOn(folder);
        }
        QCOMPARE(ownKeysLeft(), m_ownTags.size());
        everyEnrolledUserUnlocksAndApproves();
    }

    // The case the sweep is for: the run ends (killed) while an enrolment's registration is out. The next
    // start of the profile deletes that enrolment's key, and only that one.
    void aKilledEnrolmentsKeyGoesAtTheNextStart() {
        // The registration stays unanswered; everything else the service checks as before.
        f->service.setHandler([this](const ReceivedRequest& request) -> std::optional<ScriptedReply> {
            if (request.path.endsWith(QLatin1String("desktop/user/register")))
                return ScriptedReply::silence();
            return f->checks.handle(request);
        });
        const auto answerAgain = qScopeGuard([this] {
            f->service.setHandler(
                [this](const ReceivedRequest& request) { return f->checks.handle(request); });
        });
        f->service.clearReceived();
        QProcess client;
        client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        client.start(QStringLiteral(QUORVALE_KEYSWEEP_CHILD),
                     {QStringLiteral("--data"), profile(), QStringLiteral("--api"), f->service.baseURL(),
                      QStringLiteral("enrol"), QStringLiteral("carol%1@example.com").arg(m_run),
                      QStringLiteral("ACT-carol"), QStringLiteral("975310")});
        QVERIFY(client.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(!f->bodies(QStringLiteral("desktop/user/register")).isEmpty(), 60000);
        client.kill();
        QVERIFY(client.waitForFinished(10000));
        QCOMPARE(attemptRecords(), 1);
        const QString tag = attemptTags().front();
        QVERIFY(inKeyring(tag));

        startClientOn(profile());
        QVERIFY(!inKeyring(tag));
        QCOMPARE(attemptRecords(), 0);
        QCOMPARE(ownKeysLeft(), m_ownTags.size());
        everyEnrolledUserUnlocksAndApproves();
    }

    // The window closes while an enrolment makes its key: the key that the run would still file as it
    // ends, with nothing left to record it, is never filed, and the next start leaves neither key nor
    // record behind.
    void quittingWhileTheKeyIsMadeLeavesNoKeyAfterTheNextStart() {
        // The coroutine the quit leaves waiting is the quit's own doing, not a leak of the client's.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        const QByteArray said =
            runClient(profile(),
                      {QStringLiteral("enrol"), QStringLiteral("dave%1@example.com").arg(m_run),
                       QStringLiteral("ACT-dave"), QStringLiteral("864209"), QStringLiteral("quit")},
                      environment);
        QVERIFY2(said.contains("quitting\n"), said.constData());
        QCOMPARE(attemptRecords(), 1);
        const QString tag = attemptTags().front();
        startClientOn(profile());
        QVERIFY(!inKeyring(tag));
        QCOMPARE(attemptRecords(), 0);
        QCOMPARE(ownKeysLeft(), m_ownTags.size());
    }

    // The record of an ended run names the key its enrolment made; the tag it was filed under holds
    // another key now (the same e-mail and PIN in another profile on the keyring, whose user signs with
    // it). That key stays, and the record goes.
    void aRecordWhoseTagNowNamesAnotherKeyDeletesNothing() {
        const QString tag =
            QStringLiteral("erin%1@example.com||").arg(m_run) + KeyChain::sha256Hex(QStringLiteral("753197"));
        const MadeKey others = makeKey();
        QVERIFY(file(tag, others));
        const auto removeKey = qScopeGuard([&tag] { KeyChain::keyStore()->remove(tag, TestKeys::anyItem); });
        recordAbandonedAttempt(tag, makeKey().under(tag).identity);

        startClientOn(profile());
        QVERIFY(holds(others.under(tag)));
        QCOMPARE(attemptRecords(), 0);
        QCOMPARE(ownKeysLeft(), m_ownTags.size());
    }

    // Users stored by an earlier version, whose records name no key, keep signing with the key the service
    // has for them: where an ended enrolment's record names it (the key named in the user's record as it
    // lies, nothing moved), and where that version's enrolment left it under the e-mail and PIN (found there
    // by the first signature, with or without a start before it). Once the key is known to be the user's, its
    // record names it.
    void anEarlierVersionsUserSignsWithItsOwnKey_data() {
        QTest::addColumn<QString>("left");
        QTest::addColumn<bool>("start");
        QTest::newRow("stranded under its e-mail and PIN, a start") << "e-mail" << true;
        QTest::newRow("stranded under its e-mail and PIN, no start") << "e-mail" << false;
        QTest::newRow("named by its enrolment's record, under the attempt's tag") << "attempt" << true;
        QTest::newRow("named by its enrolment's record, moved to its signing tag") << "moved" << true;
        QTest::newRow("signing under its e-mail, which an ended attempt names") << "signing" << true;
    }

    void anEarlierVersionsUserSignsWithItsOwnKey() {
        QFETCH(QString, left);
        QFETCH(bool, start);
        const QString name =
            QStringLiteral("judy-%1%2").arg(QTest::currentDataTag()[0] == 's' ? 1 : 2).arg(m_run) +
            QString::number(++m_codes);
        const QString email = name + QStringLiteral("@example.com");
        const QString pin = QStringLiteral("975318");
        const QString pinHash = KeyChain::sha256Hex(pin);
        const QString primaryAttr = left == "signing" ? email : QStringLiteral("P-") + name;
        Enrolled judy;
        const MadeKey key = storeEarlierUser(name, pin, primaryAttr, judy);
        const QString signingTag = primaryAttr + QStringLiteral("||") + pinHash;
        const QString attemptTag = KeyChain::attemptTag(email, pinHash);
        const QString where = left == "e-mail"    ? email + QStringLiteral("||") + pinHash
                              : left == "attempt" ? attemptTag
                                                  : signingTag;
        QVERIFY(file(where, key));
        if (left != "e-mail")
            recordAbandonedAttempt(left == "signing" ? signingTag : attemptTag, key.under(where).identity,
                                   left == "signing" ? QString() : judy.zid);
        if (start) {
            startClientOn(profile());
            QCOMPARE(attemptRecords(), 0);
        }
        const QString lies = where;
        QVERIFY(holds(key.under(lies)));
        approves(judy);
        QCOMPARE(keyOf(judy), std::optional(key.under(lies)));
        m_enrolled.push_back(judy);
        everyEnrolledUserUnlocksAndApproves();
    }

    // A store each earlier version made with its own schema scripts, its user's key where that version left
    // it: under `primaryAttr` and PIN; still under the e-mail and PIN, its move never made; there, named by
    // the record of an enrolment cut short (which had no zid yet); and under that enrolment's own tag, the
    // record naming the user. A client starts on it, through the check the start makes before writing, and
    // the user unlocks and approves with the key the service registered, which its record then names.
    void aStoreOfEachEarlierVersionOpensAndItsUserSigns_data() {
        QTest::addColumn<int>("version");
        QTest::newRow("schema version 1") << 1;
        QTest::newRow("schema version 2") << 2;
        QTest::newRow("schema version 3") << 3;
        QTest::newRow("schema version 4") << 4;
    }

    void aStoreOfEachEarlierVersionOpensAndItsUserSigns() {
        QFETCH(int, version);
        const QString folder = freshFolder();
        const QString name = QStringLiteral("vera%1-%2").arg(m_run).arg(++m_codes);
        const QString pin = QStringLiteral("642197");
        const QString pinHash = KeyChain::sha256Hex(pin);
        const QString email = name + QStringLiteral("@example.com");
        const EarlierUser user{QStringLiteral("Z-") + name,
                               QStringLiteral("S-") + name,
                               email,
                               email,
                               QStringLiteral("ORG1"),
                               pinHash,
                               QStringLiteral("P-") + name,
                               0};
        QString error;
        QVERIFY2(buildEarlierStore(folder + QStringLiteral("/QVModel.sqlite"), version, {user}, error),
                 qPrintable(error));
        const MadeKey key = makeKey();
        const QString tag = version == 1   ? user.primaryAttr + QStringLiteral("||") + pinHash
                            : version == 4 ? KeyChain::attemptTag(email, pinHash)
                                           : email + QStringLiteral("||") + pinHash;
        QVERIFY(file(tag, key));
        const auto removeKey = qScopeGuard([&] { KeyChain::keyStore()->remove(tag, TestKeys::anyItem); });
        if (version >= 3) {
            const QString connection = QStringLiteral("earlier-") + folder;
            {
                QSqlDatabase store = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
                store.setDatabaseName(folder + QStringLiteral("/QVModel.sqlite"));
                QVERIFY(store.open());
                recordAbandonedAttempt(tag, key.under(tag).identity, version == 4 ? user.zid : QString(),
                                       store);
                store.close();
            }
            QSqlDatabase::removeDatabase(connection);
        }
        f->checks.registerKey(user.zid, *KeyChain::publicKeyString(key.pair.publicKey));
        f->reply(QStringLiteral("verify/did"), approved);

        const qsizetype checks = f->checks.checks().size();
        const QByteArray said = runClient(folder, {QStringLiteral("approve"), pin});
        QVERIFY2(said.contains("swept\n") && said.endsWith("exit 0\n"), said.constData());
        QCOMPARE(f->checks.checks().size(), checks + 1);
        QVERIFY2(f->checks.checks().last().verified, said.constData());
        QCOMPARE(valueIn(folder, QStringLiteral("PRAGMA user_version")).toInt(), 5);
        QCOMPARE(valueIn(folder, QStringLiteral("SELECT keyTag || ' ' || keyIdentity FROM QVUserEntity")),
                 QVariant(tag + u' ' + key.under(tag).identity));
        QCOMPARE(valueIn(folder, QStringLiteral("SELECT COUNT(*) FROM QVKeyAttempt")).toInt(), 0);
    }

    // Two users stored by an earlier version: one person in two organisations that give the same
    // `primaryAttr`, with one PIN, so that they share that attribute's tag; with one e-mail they share its
    // tag too. Under the shared tag lies the first one's key, or the key of a third user whom no record here
    // names (the service forgot it and the start rightly left its key, or another data folder's); each one's
    // own key lies under its e-mail's tag otherwise. Only the service can tell which key is whose: an action
    // whose signature it refuses signs again with the next key and sends afresh, at most once a key, and the
    // key it takes is named in the record, so that the user's next action signs at the first try. A key
    // another record names is never tried, and a refusal for another reason is no reason to try another key.
    void earlierUsersSharingATagEachSignWithTheirOwnKey_data() {
        QTest::addColumn<bool>("oneEmail");
        QTest::addColumn<bool>("thirdUsersKeyShared");
        QTest::addColumn<bool>("secondFirst");
        QTest::addColumn<int>("otherRefusal");
        // Refused signatures of the first action, of the second, and of the removal that follows.
        QTest::addColumn<QList<int>>("refused");
        QTest::newRow("one e-mail, the shared tag's key the first's, the first approving first")
            << true << false << false << 0 << QList<int>{0, 0, 0};
        QTest::newRow("one e-mail, the shared tag's key the first's, the second approving first")
            << true << false << true << 0 << QList<int>{1, 0, 0};
        QTest::newRow("the shared tag's key a third user's")
            << false << true << false << 0 << QList<int>{1, 1, 0};
        QTest::newRow("the shared tag's key the first's, a third user's under the first's e-mail")
            << false << false << true << 0 << QList<int>{1, 0, 0};
        QTest::newRow("the shared tag's key a third user's, the service refusing for another reason first")
            << false << true << false << int(ResultCode::failed) << QList<int>{1, 1, 0};
    }

    void earlierUsersSharingATagEachSignWithTheirOwnKey() {
        QFETCH(bool, oneEmail);
        QFETCH(bool, thirdUsersKeyShared);
        QFETCH(bool, secondFirst);
        QFETCH(int, otherRefusal);
        QFETCH(QList<int>, refused);
        const QString name = QStringLiteral("kate%1-%2").arg(m_run).arg(++m_codes);
        const QString pin = QStringLiteral("864213");
        const QString pinHash = KeyChain::sha256Hex(pin);
        const QString primaryAttr = QStringLiteral("P-") + name;
        const QString sharedTag = primaryAttr + QStringLiteral("||") + pinHash;
        const auto emailTag = [&](const QString& who) {
            return who + QStringLiteral("@example.com||") + pinHash;
        };
        const QString firstName = oneEmail ? name : name + QStringLiteral("-1");
        const QString secondName = oneEmail ? name : name + QStringLiteral("-2");
        Enrolled first;
        Enrolled second;
        const MadeKey firstKey = storeEarlierUser(firstName, pin, primaryAttr, first);
        const MadeKey secondKey =
            storeEarlierUser(secondName, pin, primaryAttr, second, QStringLiteral("ORG2"));
        const MadeKey thirdKey = makeKey();
        f->checks.registerKey(QStringLiteral("Z-3-") + name,
                              *KeyChain::publicKeyString(thirdKey.pair.publicKey));
        // One key a tag: the keyring's order of the items under one tag is its own.
        const QString firstKeyTag = thirdUsersKeyShared ? emailTag(firstName) : sharedTag;
        QVERIFY(file(firstKeyTag, firstKey));
        QVERIFY(file(emailTag(secondName), secondKey));
        QString thirdKeyTag;
        if (thirdUsersKeyShared)
            thirdKeyTag = sharedTag;
        else if (!oneEmail)
            thirdKeyTag = emailTag(firstName);
        if (!thirdKeyTag.isEmpty())
            QVERIFY(file(thirdKeyTag, thirdKey));
        const auto removeThirdKey = qScopeGuard([&] {
            if (!thirdKeyTag.isEmpty())
                KeyChain::keyStore()->remove(thirdKeyTag, keyWithIdentityOf(thirdKey));
        });

        // The service's refusals for another reason come first, once, whatever the signature.
        bool refusedOnce = otherRefusal == 0;
        f->service.setHandler([&](const ReceivedRequest& request) -> std::optional<ScriptedReply> {
            std::optional<ScriptedReply> reply = f->checks.handle(request);
            if (refusedOnce || !request.path.endsWith(QLatin1String("verify/did")))
                return reply;
            refusedOnce = true;
            const QJsonObject refusal{{"errorCode", 1}, {"resultCode", otherRefusal}};
            return ScriptedReply::json(200, QJsonDocument(refusal).toJson(QJsonDocument::Compact));
        });
        const auto answerAgain = qScopeGuard([this] {
            f->service.setHandler(
                [this](const ReceivedRequest& request) { return f->checks.handle(request); });
        });
        const auto refusedTries = [this](qsizetype from) {
            return int(
                std::count_if(f->checks.checks().begin() + from, f->checks.checks().end(),
                              [](const SignatureCheckingService::Check& check) { return !check.verified; }));
        };

        if (otherRefusal != 0) {
            const qsizetype before = f->checks.checks().size();
            QCOMPARE(approval(first), std::pair(true, false));
            QCOMPARE(f->checks.checks().size(), before + 1);
            QCOMPARE(keyOf(first), std::nullopt);
        }
        const Enrolled& earlier = secondFirst ? second : first;
        const Enrolled& later = secondFirst ? first : second;
        qsizetype before = f->checks.checks().size();
        approves(earlier);
        QCOMPARE(refusedTries(before), refused[0]);
        before = f->checks.checks().size();
        approves(later);
        QCOMPARE(refusedTries(before), refused[1]);
        QCOMPARE(keyOf(first), std::optional(firstKey.under(firstKeyTag)));
        QCOMPARE(keyOf(second), std::optional(secondKey.under(emailTag(secondName))));
        m_enrolled.push_back(first);
        m_enrolled.push_back(second);
        before = f->checks.checks().size();
        removeThroughTheFlow(earlier);
        QCOMPARE(refusedTries(before), refused[2]);
        QTRY_VERIFY(
            !holds(secondFirst ? secondKey.under(emailTag(secondName)) : firstKey.under(firstKeyTag)));
        if (!thirdKeyTag.isEmpty())
            QVERIFY(holds(thirdKey.under(thirdKeyTag)));
        everyEnrolledUserUnlocksAndApproves();
    }

    // A key under an earlier version's user's tag may be another data folder's user's, named there (the same
    // `primaryAttr` and PIN): no removal of the earlier user here, whether the service no longer knows it or
    // the last version recorded it by its tag alone, deletes that key.
    void aKeyNoRecordHereNamesIsDeletedByNoTag_data() {
        QTest::addColumn<bool>("recorded");
        QTest::newRow("a user the service no longer knows") << false;
        QTest::newRow("a removal the last version recorded by its tag") << true;
    }

    void aKeyNoRecordHereNamesIsDeletedByNoTag() {
        QFETCH(bool, recorded);
        const QString name = QStringLiteral("rosa%1-%2").arg(m_run).arg(++m_codes);
        const QString pin = QStringLiteral("428617");
        const QString tag = QStringLiteral("P-") + name + QStringLiteral("||") + KeyChain::sha256Hex(pin);
        Enrolled there;
        const MadeKey key = storeEarlierUser(name, pin, QStringLiteral("P-") + name, there);
        QVERIFY(file(tag, key));
        approves(there);
        QCOMPARE(keyOf(there), std::optional(key.under(tag)));
        m_enrolled.push_back(there);

        {
            CoreDataManager folder(
                PersistentContainer::Options{freshFolder() + QStringLiteral("/QVModel.sqlite")});
            QSqlQuery query(folder.persistentContainer().database());
            if (recorded) {
                // What the last version left once it had removed such a user.
                QVERIFY(query.exec(QStringLiteral("INSERT INTO QVKeyDeletion (tag) VALUES ('%1')").arg(tag)));
                const QFuture<void> settled = folder.settleDeviceKeys();
                QTRY_VERIFY(settled.isFinished());
                QVERIFY(query.exec(QStringLiteral("SELECT COUNT(*) FROM QVKeyDeletion")) && query.next());
                QCOMPARE(query.value(0).toInt(), 0);
            } else {
                AuthResponse here;
                here.zid = QStringLiteral("Z-here-") + name;
                here.suid = QStringLiteral("S-here-") + name;
                here.email = name + QStringLiteral("@example.org");
                here.orgCode = QStringLiteral("ORG2");
                here.primaryAttr = QStringLiteral("P-") + name;
                here.pin = KeyChain::sha256Hex(pin);
                folder.saveAuthResponse(here);
                QVERIFY(folder.deleteAuthResponse(*here.zid));
            }
            query.finish();
        }
        QVERIFY(holds(key.under(tag)));
        everyEnrolledUserUnlocksAndApproves();
    }

    // A user's key in a second keyring that stays locked (the unlock dismissed, or nothing to ask with) is
    // still the user's: the approval makes no key over it, sends nothing and says why. Once the keyring is
    // unlocked the user signs with the key the service knows.
    void aKeyringThatStaysLockedGetsNoNewKeyAndSaysSo_data() {
        QTest::addColumn<bool>("named");
        QTest::newRow("the key its record names") << true;
        QTest::newRow("an earlier version's key under its e-mail and PIN") << false;
    }

    void aKeyringThatStaysLockedGetsNoNewKeyAndSaysSo() {
        QFETCH(bool, named);
        Enrolled user = m_enrolled.front();
        std::optional<KeyChain::KnownKey> key = keyOf(user);
        std::optional<MadeKey> earlier;
        QString signingTag;
        if (!named) {
            const QString name = QStringLiteral("liam%1-%2").arg(m_run).arg(++m_codes);
            earlier = storeEarlierUser(name, QStringLiteral("531864"), QStringLiteral("P-") + name, user);
            signingTag = QStringLiteral("P-") + name + QStringLiteral("||") +
                         KeyChain::sha256Hex(QStringLiteral("531864"));
            key = earlier->under(name + QStringLiteral("@example.com||") +
                                 KeyChain::sha256Hex(QStringLiteral("531864")));
        }
        QVERIFY(key);
        QByteArray der = earlier ? earlier->der : QByteArray();
        if (named) {
            const std::optional<SecureBytes> secret = TestKeys::secretUnder(*KeyChain::keyStore(), key->tag);
            QVERIFY(secret);
            der = secret->view().toByteArray();
            QCOMPARE(KeyChain::keyStore()->remove(key->tag, TestKeys::anyItem), KeyStore::success);
        }
        LockedCollection collection;
        QVERIFY2(collection.error().isEmpty(), qPrintable(collection.error()));
        const auto restore = qScopeGuard([&] {
            collection.unlock();
            KeyChain::keyStore()->remove(key->tag, TestKeys::anyItem);
            KeyChain::keyStore()->add(key->tag, SecureBytes(der));
        });
        QVERIFY2(collection.file(key->tag, der), qPrintable(collection.error()));
        QVERIFY2(collection.lock(), qPrintable(collection.error()));

        f->reply(QStringLiteral("verify/did"), approved);
        HomeViewModel model(f->repository.get(), *f->app, f->clock);
        bool sent = true;
        unlockAndApprove(user, model, sent);
        QVERIFY(!sent);
        QCOMPARE(model.errorMessage.get(), flows::keyringUnansweredMessage);
        QVERIFY(!f->app->isLoading.get());
        if (!named)
            QVERIFY(!inKeyring(signingTag));
        logOut();

        QVERIFY2(collection.unlock(), qPrintable(collection.error()));
        QVERIFY(holds(*key));
        approves(user);
        if (!named)
            m_enrolled.push_back(user);
    }

    // The record of an ended run names a key that lies in a keyring that stays locked: the start cannot
    // tell whether it is there, so the record stays with the key. A later start with the keyring unlocked
    // deletes that key when the run stored nobody with it, and names it in the record of the earlier
    // version's user that run stored.
    void aRecordWhoseKeyIsLockedAwayStaysWithItsKey_data() {
        QTest::addColumn<bool>("userStored");
        QTest::newRow("an enrolment that stored nobody") << false;
        QTest::newRow("an enrolment that stored an earlier version's user") << true;
    }

    void aRecordWhoseKeyIsLockedAwayStaysWithItsKey() {
        QFETCH(bool, userStored);
        const QString name = QStringLiteral("ivan%1-%2").arg(m_run).arg(++m_codes);
        const QString pin = QStringLiteral("112358");
        const QString tag =
            KeyChain::attemptTag(name + QStringLiteral("@example.com"), KeyChain::sha256Hex(pin));
        Enrolled ivan;
        const MadeKey made =
            userStored ? storeEarlierUser(name, pin, QStringLiteral("P-") + name, ivan) : makeKey();
        LockedCollection collection;
        QVERIFY2(collection.error().isEmpty(), qPrintable(collection.error()));
        QVERIFY2(collection.file(tag, made.der), qPrintable(collection.error()));
        QVERIFY2(collection.lock(), qPrintable(collection.error()));
        recordAbandonedAttempt(tag, made.under(tag).identity, ivan.zid);

        startClientOn(profile());
        QCOMPARE(attemptRecords(), 1);
        QVERIFY2(collection.unlock(), qPrintable(collection.error()));
        QVERIFY(inKeyring(tag));

        startClientOn(profile());
        QCOMPARE(attemptRecords(), 0);
        QCOMPARE(inKeyring(tag), userStored);
        QCOMPARE(ownKeysLeft(), m_ownTags.size());
        if (userStored) {
            QCOMPARE(keyOf(ivan), std::optional(made.under(tag)));
            approves(ivan);
        }
    }

    // Users whose tags an earlier version would have shared: the same `primaryAttr` and PIN in two
    // organisations, or one organisation's `primaryAttr` being the e-mail that the other's user enrols with
    // as well. Each signs with its own key, through the removal of either and a new enrolment.
    void usersSharingTagsEachSignWithTheirOwnKey_data() {
        QTest::addColumn<bool>("sameAttribute");
        QTest::addColumn<bool>("firstRemoved");
        QTest::newRow("one primaryAttr, the first removed") << true << true;
        QTest::newRow("one primaryAttr, the second removed") << true << false;
        QTest::newRow("the e-mail as primaryAttr, removed and enrolled again") << false << true;
    }

    void usersSharingTagsEachSignWithTheirOwnKey() {
        QFETCH(bool, sameAttribute);
        QFETCH(bool, firstRemoved);
        const QString name = QStringLiteral("mona%1-%2").arg(m_run).arg(++m_codes);
        const QString pin = QStringLiteral("192837");
        const QString email = name + QStringLiteral("@example.com");
        const QString shared = sameAttribute ? QStringLiteral("P-") + name : email;
        const Enrolled first = enrol(name, pin, QStringLiteral("ORG1"), shared);
        const Enrolled second =
            enrol(name, pin, QStringLiteral("ORG2"), sameAttribute ? shared : QStringLiteral("Q-") + name);
        const KeyChain::KnownKey firstKey = *keyOf(first);
        const KeyChain::KnownKey secondKey = *keyOf(second);
        QVERIFY(firstKey.tag != secondKey.tag && firstKey.identity != secondKey.identity);
        m_enrolled.push_back(first);
        m_enrolled.push_back(second);
        everyEnrolledUserUnlocksAndApproves();

        removeThroughTheFlow(firstRemoved ? first : second);
        QTRY_VERIFY(!holds(firstRemoved ? firstKey : secondKey));
        QVERIFY(holds(firstRemoved ? secondKey : firstKey));
        m_enrolled.push_back(
            enrol(name, pin, firstRemoved ? QStringLiteral("ORG1") : QStringLiteral("ORG3"), shared));
        everyEnrolledUserUnlocksAndApproves();
    }

    // The keyring locks as the removal deletes the key (its unlock dismissed): the user is gone from here and
    // from the service, and the key is deleted at the next start, while a new enrolment with the same
    // `primaryAttr` and PIN approves meanwhile.
    void aKeyTheKeyringDidNotDeleteGoesAtTheNextStart() {
        const QString name = QStringLiteral("nina%1-%2").arg(m_run).arg(++m_codes);
        const QString pin = QStringLiteral("314271");
        const Enrolled nina = enrol(name, pin);
        const KeyChain::KnownKey key = *keyOf(nina);
        // The session keeps the key it signed with, so the removal signs while the keyring is locked.
        approves(nina);
        f->reply(QStringLiteral("verify/did"), approved);
        HomeViewModel home(f->repository.get(), *f->app, f->clock);
        bool sent = false;
        unlockAndApprove(nina, home, sent);
        QVERIFY(sent && f->checks.checks().last().verified);
        const std::optional<SecureBytes> secret = TestKeys::secretUnder(*KeyChain::keyStore(), key.tag);
        QVERIFY(secret);
        const QByteArray der = secret->view().toByteArray();
        QCOMPARE(KeyChain::keyStore()->remove(key.tag, TestKeys::anyItem), KeyStore::success);
        LockedCollection collection;
        QVERIFY2(collection.error().isEmpty(), qPrintable(collection.error()));
        QVERIFY2(collection.file(key.tag, der), qPrintable(collection.error()));
        QVERIFY2(collection.lock(), qPrintable(collection.error()));

        f->reply(QStringLiteral("device/manage"), approved);
        QFile log(m_dir.filePath(QStringLiteral("deletion.log")));
        QVERIFY(log.open(QIODevice::WriteOnly));
        log.close();
        AppLogger::shared().setLogFilePath(log.fileName());
        RemoveUserViewModel removal(*f->app, f->repository.get());
        removal.removeUser();
        QTRY_VERIFY(!f->app->isSignedIn());
        QVERIFY(f->checks.checks().last().verified);
        QVERIFY(!stored(nina.zid));
        const auto refused = [&] {
            QFile read(log.fileName());
            return read.open(QIODevice::ReadOnly) &&
                   read.readAll().contains("could not be deleted from the keyring yet");
        };
        QTRY_VERIFY_WITH_TIMEOUT(refused(), 60000);
        AppLogger::shared().setLogFilePath(std::nullopt);
        QCOMPARE(rows(QStringLiteral("QVKeyDeletion")), 1);

        m_enrolled.push_back(enrol(name, pin));
        everyEnrolledUserUnlocksAndApproves();

        QVERIFY2(collection.unlock(), qPrintable(collection.error()));
        QVERIFY(holds(key));
        startClientOn(profile());
        QVERIFY(!holds(key));
        QCOMPARE(rows(QStringLiteral("QVKeyDeletion")), 0);
        everyEnrolledUserUnlocksAndApproves();
    }

    // Another data folder on the same keyring enrols the same e-mail and PIN in an organisation whose
    // `primaryAttr` is the e-mail, and then registers anew there: this folder's user signs on.
    void anotherDataFolderRegisteringAnewLeavesThisFoldersKey() {
        const QString name = QStringLiteral("omar%1-%2").arg(m_run).arg(++m_codes);
        const QString email = name + QStringLiteral("@example.com");
        const QString pin = QStringLiteral("246813");
        const Enrolled here = enrol(name, pin, QStringLiteral("ORG1"), email);
        const KeyChain::KnownKey key = *keyOf(here);
        m_enrolled.push_back(here);
        const QString folder = freshFolder();
        for (int round = 0; round < 2; ++round) {
            f->reply(QStringLiteral("user/registration/validate"), validated);
            f->checks.enrolAs(QStringLiteral("S-2-") + name, email, QStringLiteral("ORG1"));
            const QByteArray said = runClient(folder, {QStringLiteral("enrol"), email,
                                                       QStringLiteral("ACT-%1-%2").arg(name).arg(++m_codes),
                                                       pin, QStringLiteral("end")});
            QVERIFY2(said.contains("\nregistered\n") && said.endsWith("exit 0\n"), said.constData());
        }
        QVERIFY(holds(key));
        everyEnrolledUserUnlocksAndApproves();
    }

    // Under the tag of a user's key lie other items as well, in another collection: one that is no key, and
    // for a named key another key. The user signs with its own key all the same.
    void aTagHoldingForeignItemsStillFindsTheKey_data() {
        QTest::addColumn<bool>("named");
        QTest::newRow("the key its record names") << true;
        QTest::newRow("an earlier version's key") << false;
    }

    void aTagHoldingForeignItemsStillFindsTheKey() {
        QFETCH(bool, named);
        Enrolled user = m_enrolled.back();
        QString tag;
        if (named) {
            tag = keyOf(user)->tag;
        } else {
            const QString name = QStringLiteral("pia%1-%2").arg(m_run).arg(++m_codes);
            const MadeKey key =
                storeEarlierUser(name, QStringLiteral("753186"), QStringLiteral("P-") + name, user);
            tag = QStringLiteral("P-") + name + QStringLiteral("||") +
                  KeyChain::sha256Hex(QStringLiteral("753186"));
            QVERIFY(file(tag, key));
            m_enrolled.push_back(user);
        }
        LockedCollection collection;
        QVERIFY2(collection.error().isEmpty(), qPrintable(collection.error()));
        QVERIFY2(collection.file(tag, QByteArrayLiteral("no key at all")), qPrintable(collection.error()));
        if (named)
            QVERIFY2(collection.file(tag, makeKey().der), qPrintable(collection.error()));
        everyEnrolledUserUnlocksAndApproves();
    }

    // A keyring that stays locked is asked, never read as missing: gnome-keyring that ended and started
    // again with its login collection locked, whose locked items show only a generic schema, and a keyring
    // that lists nothing while locked and brings up a dialog of its own on a search of every collection. Its
    // dialog is refused, left open, or never says how it ended, even once dismissed. A new session's approval
    // then sends nothing and says that the keyring is locked; a removal that the service takes, signed with
    // the key the session loaded before, keeps its deletion record, and the key goes at the next start once
    // the keyring is open. An enrolment in that state sends nothing. Each action shows one dialog and ends
    // within the unlock time limit and the dismissal's grace; an earlier version's user, whose key may lie
    // under either of two tags, is asked once too, and not behind a dialog of the start's. A key that lies
    // open is used without asking about another program's locked collection. The window closed while a
    // dialog is open ends the program at once.
    void aLockedKeyringIsAskedNeverReadAsMissing_data() {
        QTest::addColumn<PrivateKeyring::Kind>("kind");
        QTest::addColumn<PrivateKeyring::Dialogs>("dialogs");
        QTest::addColumn<bool>("earlier");
        using Kind = PrivateKeyring::Kind;
        using Dialogs = PrivateKeyring::Dialogs;
        QTest::newRow("gnome-keyring restarted, its login collection locked")
            << Kind::gnomeKeyring << Dialogs::refused << false;
        QTest::newRow("gnome-keyring restarted, an earlier version's user")
            << Kind::gnomeKeyring << Dialogs::refused << true;
        QTest::newRow("a keyring that lists nothing while locked, its dialogs refused")
            << Kind::listsNothingWhileLocked << Dialogs::refused << false;
        QTest::newRow("a keyring that lists nothing while locked, its dialogs left open")
            << Kind::listsNothingWhileLocked << Dialogs::leftOpen << false;
        QTest::newRow("a keyring that lists nothing while locked, its dialogs never ending")
            << Kind::listsNothingWhileLocked << Dialogs::neverEnd << false;
        QTest::newRow(
            "a keyring that lists nothing while locked, its dialogs left open, an earlier version's user")
            << Kind::listsNothingWhileLocked << Dialogs::leftOpen << true;
    }

    void aLockedKeyringIsAskedNeverReadAsMissing() {
        QFETCH(PrivateKeyring::Kind, kind);
        QFETCH(PrivateKeyring::Dialogs, dialogs);
        QFETCH(bool, earlier);
        // Short, so that no action waits long; the dismissal's grace is the store's own.
        constexpr qint64 limit = 1500;
        constexpr qint64 grace = 2000;
        // A client's start and end around its action, on a busy machine.
        constexpr qint64 slack = 10000;
        const QStringList limited{QStringLiteral("--unlock-limit"), QString::number(limit)};
        PrivateKeyring keyring(kind);
        QVERIFY2(keyring.error().isEmpty(), qPrintable(keyring.error()));
        const QProcessEnvironment environment = keyring.environment();
        const QString folder = freshFolder();
        const QString name = QStringLiteral("uma%1-%2").arg(m_run).arg(++m_codes);
        const QString pin = QStringLiteral("357159");
        f->reply(QStringLiteral("user/registration/validate"), validated);
        f->checks.enrolAs(QStringLiteral("S-") + name, QStringLiteral("P-") + name, QStringLiteral("ORG1"));
        QByteArray said = runClient(folder,
                                    {QStringLiteral("enrol"), name + QStringLiteral("@example.com"),
                                     QStringLiteral("ACT-") + name, pin, QStringLiteral("end")},
                                    environment);
        QVERIFY2(said.contains("\nregistered\n") && said.endsWith("exit 0\n"), said.constData());
        const QString tag = valueIn(folder, QStringLiteral("SELECT keyTag FROM QVUserEntity")).toString();
        const QString identity =
            valueIn(folder, QStringLiteral("SELECT keyIdentity FROM QVUserEntity")).toString();
        QVERIFY(!tag.isEmpty());
        const auto deletionRecords = [&] {
            return valueIn(folder, QStringLiteral("SELECT COUNT(*) FROM QVKeyDeletion")).toInt();
        };
        std::optional<LockedCollection> foreign;
        if (kind == PrivateKeyring::Kind::gnomeKeyring) {
            foreign.emplace(environment.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")));
            QVERIFY2(foreign->error().isEmpty(), qPrintable(foreign->error()));
            QVERIFY2(foreign->file(tag, QByteArrayLiteral("another program's item")),
                     qPrintable(foreign->error()));
            QVERIFY2(foreign->lock(), qPrintable(foreign->error()));
        }
        QVERIFY2(keyring.setDialogs(dialogs), qPrintable(keyring.error()));
        const auto endsInTime = [&](const Ending& ending) {
            return ending.ran >= 0 && ending.ran < limit + grace + slack;
        };

        // A session that loads the key while the keyring is open.
        f->reply(QStringLiteral("verify/did"), approved);
        f->reply(QStringLiteral("device/manage"), approved);
        QProcess session;
        session.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        session.setProcessEnvironment(environment);
        session.start(QStringLiteral(QUORVALE_KEYSWEEP_CHILD),
                      QStringList{QStringLiteral("--data"), folder, QStringLiteral("--api"),
                                  f->service.baseURL(), QStringLiteral("approve"), pin,
                                  QStringLiteral("wait"), QStringLiteral("remove")} +
                          limited);
        QVERIFY(session.waitForStarted());
        QByteArray sessionSaid;
        connect(&session, &QProcess::readyReadStandardOutput, this,
                [&] { sessionSaid += session.readAllStandardOutput(); });
        QTRY_VERIFY_WITH_TIMEOUT(sessionSaid.contains("waiting\n"), 60000);
        QVERIFY2(f->checks.checks().last().verified, sessionSaid.constData());
        QCOMPARE(keyring.unlockRequests(), 0);

        QVERIFY2(keyring.lock(), qPrintable(keyring.error()));
        // The user as an earlier version stored it, and a removed user's key for the start to delete.
        if (earlier)
            QVERIFY(
                changeIn(folder, {QStringLiteral("UPDATE QVUserEntity SET keyTag = NULL, keyIdentity = NULL"),
                                  QStringLiteral("INSERT INTO QVKeyDeletion (tag, keyIdentity) VALUES "
                                                 "('%1-left', '%2')")
                                      .arg(tag, QString(64, u'F'))}));
        const qsizetype checks = f->checks.checks().size();
        Ending ending;
        said = runClient(folder, QStringList{QStringLiteral("approve"), pin} + limited, environment, &ending);
        QVERIFY2(said.contains("approve: " + flows::keyringUnansweredMessage.toUtf8() + '\n'),
                 said.constData());
        QVERIFY2(endsInTime(ending), qPrintable(QString::number(ending.ran)));
        QCOMPARE(f->checks.checks().size(), checks);
        int asked = 1;
        QCOMPARE(keyring.unlockRequests(), asked);
        if (earlier)
            QVERIFY(
                changeIn(folder, {QStringLiteral("UPDATE QVUserEntity SET keyTag = '%1', keyIdentity = '%2'")
                                      .arg(tag, identity),
                                  QStringLiteral("DELETE FROM QVKeyDeletion")}));

        if (dialogs != PrivateKeyring::Dialogs::refused) {
            // The window closes while the approval's dialog is open, and the limit is the program's own.
            said = runClient(folder, {QStringLiteral("--quit-on-input"), QStringLiteral("approve"), pin},
                             environment, &ending, [&] { return keyring.unlockRequests() > asked; });
            QVERIFY2(said.contains("quitting\n") && !said.contains("approve: "), said.constData());
            QVERIFY2(ending.afterQuitting >= 0 && ending.afterQuitting < 2000,
                     qPrintable(QString::number(ending.afterQuitting)));
            QCOMPARE(keyring.unlockRequests(), ++asked);
        }

        const qsizetype registrations = f->bodies(QStringLiteral("desktop/user/register")).size();
        said = runClient(freshFolder(),
                         QStringList{QStringLiteral("enrol"), name + QStringLiteral("@example.org"),
                                     QStringLiteral("ACT-2-") + name, pin, QStringLiteral("end")} +
                             limited,
                         environment, &ending);
        QVERIFY2(said.contains("enrolment: " + flows::keyringUnansweredMessage.toUtf8() + '\n'),
                 said.constData());
        QVERIFY2(endsInTime(ending), qPrintable(QString::number(ending.ran)));
        QCOMPARE(f->bodies(QStringLiteral("desktop/user/register")).size(), registrations);
        QCOMPARE(keyring.unlockRequests(), ++asked);

        session.write("go\n");
        QTRY_VERIFY_WITH_TIMEOUT(session.state() == QProcess::NotRunning, 60000);
        QVERIFY2(sessionSaid.contains("remove: removed\n"), sessionSaid.constData());
        QVERIFY(f->checks.checks().last().path.endsWith(QLatin1String("device/manage")) &&
                f->checks.checks().last().verified);
        QCOMPARE(keyring.unlockRequests(), ++asked);
        QCOMPARE(deletionRecords(), 1);

        QVERIFY2(keyring.unlock(), qPrintable(keyring.error()));
        said = runClient(folder, {}, environment);
        QVERIFY2(said.contains("swept\n") && said.endsWith("exit 0\n"), said.constData());
        QCOMPARE(deletionRecords(), 0);
        QCOMPARE(keyring.unlockRequests(), asked);
    }
};

QTEST_MAIN(TestKeySweep)
#include "tst_keysweep.moc"
