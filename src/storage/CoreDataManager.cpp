/*
 * Keeps the enrolled users, the last login date and the bookkeeping for device keys in one SQLite
 * store reached through a PersistentContainer, behind a single shared instance whose options
 * configure() can set only before shared() is first called. Every change runs inside the
 * container's write(), so a failing statement leaves none of its siblings applied. Removing users
 * records their named keys in QVKeyDeletion within the same write; after it commits, the
 * write-ahead log is checkpointed so the removed rows do not linger there, and the keys are then
 * deleted from the keyring on a background job whose result, delivered through whenDone, clears
 * those records. Enrolments log their key in QVKeyAttempt, and settleDeviceKeys adopts, keeps or
 * deletes the keys of attempts whose process has ended.
 */
#include "CoreDataManager.h"

#include "AppLogger.h"
#include "Console.h"
#include "KeyChain.h"
#include "ProcessIdentity.h"

#include <QFutureWatcher>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QPromise>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>
#include <QVariant>

#include <limits>

namespace {

// Guards pendingOptions between configure() and the one time shared() builds the instance; a
// function-local static, so it exists before either is first called.
QMutex& optionsMutex() {
    static QMutex mutex;
    return mutex;
}

// The options configure() left, plus whether shared() has already taken them: once used is true,
// configure() refuses every later call.
struct PendingOptions {
    PersistentContainer::Options options;
    bool used = false;
};

PendingOptions& pendingOptions() {
    static PendingOptions pending;
    return pending;
}

// One QVUserEntity row as read: pk is its Z_PK, and each optional is empty where the column holds
// SQL NULL.
struct UserRow {
    qint64 pk = 0;
    std::optional<QString> zid, suid, email, displayEmail, orgCode, pin, primaryAttr;
    qint64 invalidAttemptCount = 0;
    std::optional<QDateTime> lockedTimeStamp;
    std::optional<QString> keyTag, keyIdentity;
};

// The order here fixes the indices readRow reads, 0 for Z_PK through 11 for keyIdentity; adding or
// moving a column means changing both.
const QString userColumns =
    QStringLiteral("Z_PK, zid, suid, email, displayEmail, orgCode, pin, primaryAttr, invalidAttemptCount, "
                   "lockedTimeStamp, keyTag, keyIdentity");

// SQL NULL becomes nullopt, so a column that was never set stays distinct from one holding an
// empty string.
std::optional<QString> text(const QVariant& value) {
    if (value.isNull())
        return std::nullopt;
    return value.toString();
}

// nullopt binds a null QVariant typed as QString, so the column is written as NULL rather than as
// an empty string.
QVariant textValue(const std::optional<QString>& value) {
    return value ? QVariant(*value) : QVariant(QMetaType::fromType<QString>());
}

// Dates are stored as milliseconds since the epoch; a missing or invalid date binds a typed null
// instead of a number.
QVariant dateValue(const std::optional<QDateTime>& value) {
    if (!value || !value->isValid())
        return QVariant(QMetaType::fromType<qint64>());
    return QVariant(value->toMSecsSinceEpoch());
}

// Reverses dateValue: NULL gives nullopt, any other value is read as milliseconds since the epoch.
std::optional<QDateTime> date(const QVariant& value) {
    if (value.isNull())
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(value.toLongLong());
}

// The store's column is 32 bits wide; a larger count still means "too many attempts".
qint64 clampedCount(qint64 count) {
    // For example 5000000000 is stored as 2147483647, and anything below the 32-bit minimum as
    // that minimum.
    return std::clamp<qint64>(count, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max());
}

// Column indices follow userColumns; readRow assumes the query selected exactly those columns in
// that order.
UserRow readRow(const QSqlQuery& query) {
    UserRow row;
    row.pk = query.value(0).toLongLong();
    row.zid = text(query.value(1));
    row.suid = text(query.value(2));
    row.email = text(query.value(3));
    row.displayEmail = text(query.value(4));
    row.orgCode = text(query.value(5));
    row.pin = text(query.value(6));
    row.primaryAttr = text(query.value(7));
    row.invalidAttemptCount = query.value(8).toLongLong();
    row.lockedTimeStamp = date(query.value(9));
    row.keyTag = text(query.value(10));
    row.keyIdentity = text(query.value(11));
    return row;
}

// Takes the row by value so its strings can be moved out; the row's pk is not carried into the
// record.
AuthResponse recordOf(UserRow row) {
    AuthResponse record;
    record.zid = std::move(row.zid);
    record.suid = std::move(row.suid);
    record.orgCode = std::move(row.orgCode);
    record.email = std::move(row.email);
    record.pin = std::move(row.pin);
    record.primaryAttr = std::move(row.primaryAttr);
    record.displayEmail = std::move(row.displayEmail);
    record.invalidAttemptCount = row.invalidAttemptCount;
    record.lockedTimeStamp = std::move(row.lockedTimeStamp);
    record.keyTag = std::move(row.keyTag);
    record.keyIdentity = std::move(row.keyIdentity);
    return record;
}

// Runs a SELECT over QVUserEntity; rows in store order.
bool selectUsers(const PersistentContainer& store, const QString& where, const QVariantList& values,
                 std::vector<UserRow>& rows, QString& error) {
    // The where fragment is appended verbatim and values bind to its placeholders; an empty
    // fragment selects every user.
    QString sql = QStringLiteral("SELECT ") + userColumns + QStringLiteral(" FROM QVUserEntity");
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where;
    sql += QStringLiteral(" ORDER BY Z_PK");
    // The callback runs once per result row, so rows arrives in Z_PK order, and it only lists rows
    // if execute succeeded.
    return store.execute(sql, values, error, [&rows](const QSqlQuery& row) { rows.push_back(readRow(row)); });
}

// displayEmail starts as the plain email, bound a second time; a record without an invalid attempt
// count is stored with 0.
bool insertUser(const PersistentContainer& store, const AuthResponse& record, QString& error) {
    return store.execute(
        QStringLiteral(
            "INSERT INTO QVUserEntity (zid, suid, email, pin, primaryAttr, orgCode, lockedTimeStamp, "
            "invalidAttemptCount, displayEmail, keyTag, keyIdentity) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
            "?)"),
        {textValue(record.zid), textValue(record.suid), textValue(record.email), textValue(record.pin),
         textValue(record.primaryAttr), textValue(record.orgCode), dateValue(record.lockedTimeStamp),
         QVariant(clampedCount(record.invalidAttemptCount.value_or(0))), textValue(record.email),
         textValue(record.keyTag), textValue(record.keyIdentity)},
        error);
}

// Records the keys that deleted rows named, in the transaction that deletes them: a deletion the keyring
// refuses is then tried again at the next start rather than forgotten. A row that names no key (an earlier
// version's user) leaves its key where it lies: nothing tells it from another user's or another data
// folder's key under the same tag.
bool recordDeletions(const PersistentContainer& store, const std::vector<UserRow>& deleted,
                     QList<KeyChain::KnownKey>& deletions, QString& error) {
    // Runs after the rows are already deleted in the current write, so the lookup below sees only
    // the rows that stay.
    for (const UserRow& row : deleted) {
        const std::optional<KeyChain::KnownKey> named = KeyChain::namedKey(recordOf(row));
        // Skips rows whose record names no key, and a key already recorded earlier in this same
        // batch, so no key is queued twice.
        if (!named || deletions.contains(*named))
            continue;
        // A row of the same zid that stays may name the very key.
        bool stillNamed = false;
        // Any stored row whose keyIdentity equals this one keeps the key in use, so it is neither
        // recorded nor deleted.
        if (!store.execute(QStringLiteral("SELECT 1 FROM QVUserEntity WHERE keyIdentity = ? LIMIT 1"),
                           {named->identity}, error, [&stillNamed](const QSqlQuery&) { stillNamed = true; }))
            return false;
        if (stillNamed)
            continue;
        // A failing insert makes the whole write fail, undoing the row deletions too, so no user
        // goes without its key being recorded.
        if (!store.execute(QStringLiteral("INSERT INTO QVKeyDeletion (tag, keyIdentity) VALUES (?, ?)"),
                           {named->tag, named->identity}, error))
            return false;
        // Tells the caller which keys to delete from the keyring once the write has committed.
        deletions.append(*named);
    }
    return true;
}

// One QVKeyAttempt row; null columns read as empty strings, which settleDeviceKeys treats as not
// set.
struct AttemptRecord {
    qint64 pk = 0;
    QString tag;
    QString owner;
    QString keyIdentity;
    QString zid;
};

// How often the timer in forgetDeletedRows tries the checkpoint again after a failure.
constexpr auto checkpointRetryInterval = std::chrono::seconds(2);

// Each key becomes its own one-value bind list, so removeRecords runs its statement once per key.
QList<QVariantList> rowsOf(const QList<qint64>& keys) {
    QList<QVariantList> rows;
    for (const qint64 key : keys)
        rows.append(QVariantList{key});
    return rows;
}

} // namespace

// Options stored before the first shared() call shape the store; repeated calls before then
// overwrite one another, and every call afterwards returns false and changes nothing.
bool CoreDataManager::configure(PersistentContainer::Options options) {
    QMutexLocker lock(&optionsMutex());
    if (pendingOptions().used)
        return false;
    pendingOptions().options = std::move(options);
    return true;
}

CoreDataManager& CoreDataManager::shared() {
    // A function-local static, so the lambda runs once, on the first call, and marks the pending
    // options as used under the mutex.
    static CoreDataManager instance([] {
        QMutexLocker lock(&optionsMutex());
        pendingOptions().used = true;
        PersistentContainer::Options options = pendingOptions().options;
        // The container is given a check that reads every user row; it returns nullopt when all
        // rows read, and a reason when the query fails or a row cannot be read.
        options.refuseBeforeWriting = [](const QSqlDatabase& db) -> std::optional<QString> {
            QSqlQuery walk(db);
            walk.setForwardOnly(true);
            // The store may be an earlier version's, without the columns that its migration adds only after
            // this check: its rows are read as they are.
            if (walk.exec(QStringLiteral("SELECT * FROM QVUserEntity"))) {
                // Steps through every row without using it, so damage anywhere in the table
                // surfaces as the query's last error.
                while (walk.next()) {
                }
            }
            // An invalid QSqlError means every row was read without trouble.
            const QSqlError error = walk.lastError();
            if (!error.isValid())
                return std::nullopt;
            // SQLite's own words name the damage; the driver's addition only says that a row was not read.
            return QStringLiteral("the enrolled users cannot be read: ") +
                   (error.databaseText().isEmpty() ? error.text() : error.databaseText());
        };
        return options;
    }());
    return instance;
}

CoreDataManager::CoreDataManager(PersistentContainer::Options options)
    : m_persistentContainer(std::move(options))
    , m_sweepContext(std::make_unique<QObject>()) {
    // A run that ended while a reader held the log left the digests of the users it removed in it.
    forgetDeletedRows();
}

// The shared store closes as the process ends, when the log may be gone already: this last try is silent.
CoreDataManager::~CoreDataManager() {
    // Order matters: pending key jobs are waited for and handled first, because their handlers
    // write to the store; then the watchers and the retry timer go, so neither fires during the
    // final checkpoint.
    finishKeyJobs();
    m_sweepContext.reset();
    m_checkpointRetry.reset();
    QString ignored;
    m_persistentContainer.checkpoint(ignored);
}

// Checkpoints the write-ahead log so removed rows leave it. Success stops any retry; on failure,
// while a retry timer is already running it returns without logging again, otherwise it logs once
// and starts the timer.
void CoreDataManager::forgetDeletedRows() {
    QString error;
    if (m_persistentContainer.checkpoint(error)) {
        if (m_checkpointRetry)
            m_checkpointRetry->stop();
        return;
    }
    if (m_checkpointRetry && m_checkpointRetry->isActive())
        return;
    AppLogger::shared().log(QStringLiteral("The store's write-ahead log could not be emptied: ") + error +
                                QStringLiteral("; trying again later"),
                            AppLogger::LogType::error);
    if (!m_checkpointRetry) {
        // Created on the first failure only; the timer is its own connection context, so the
        // connection ends with it.
        m_checkpointRetry = std::make_unique<QTimer>();
        m_checkpointRetry->setInterval(checkpointRetryInterval);
        QObject::connect(m_checkpointRetry.get(), &QTimer::timeout, m_checkpointRetry.get(),
                         [this] { retryForgettingDeletedRows(); });
    }
    m_checkpointRetry->start();
}

void CoreDataManager::retryForgettingDeletedRows() {
    // Silent, unlike the first try; the timer keeps firing every two seconds until a checkpoint
    // succeeds.
    QString ignored;
    if (m_persistentContainer.checkpoint(ignored))
        m_checkpointRetry->stop();
}

void CoreDataManager::deleteAllUsers() {
    QString error;
    // Deletes every user row in one write; the log is checkpointed only when that write succeeded.
    const bool ok = m_persistentContainer.write(
        [this](QString& failure) {
            return m_persistentContainer.execute(QStringLiteral("DELETE FROM QVUserEntity"), {}, failure);
        },
        error);
    if (!ok) {
        console::print(QStringLiteral("Error deleting data: ") + error);
        return;
    }
    forgetDeletedRows();
}

void CoreDataManager::saveLastLoginDate(const QDateTime& date) {
    QString error;
    const bool ok = m_persistentContainer.write(
        [&](QString& failure) {
            // QVGeneral is used as a single row: the one with the lowest Z_PK is updated, and a
            // row is inserted only when the table is empty.
            std::optional<qint64> pk;
            if (!m_persistentContainer.execute(
                    QStringLiteral("SELECT Z_PK FROM QVGeneral ORDER BY Z_PK LIMIT 1"), {}, failure,
                    [&pk](const QSqlQuery& row) { pk = row.value(0).toLongLong(); }))
                return false;
            if (pk)
                return m_persistentContainer.execute(
                    QStringLiteral("UPDATE QVGeneral SET lastLoginTimeStamp = ? WHERE Z_PK = ?"),
                    {dateValue(date), *pk}, failure);
            return m_persistentContainer.execute(
                QStringLiteral("INSERT INTO QVGeneral (lastLoginTimeStamp) VALUES (?)"), {dateValue(date)},
                failure);
        },
        error);
    console::print(ok ? QStringLiteral("LastLogin saved successfully")
                      : QStringLiteral("Error saving auth response: ") + error);
}

std::optional<QDateTime> CoreDataManager::fetchLastLoginDate() {
    // Stays nullopt for an empty table or a stored NULL, and the method also returns nullopt on a
    // failed query, which only the console line tells apart.
    std::optional<QDateTime> lastLogin;
    QString error;
    if (!m_persistentContainer.execute(
            QStringLiteral("SELECT lastLoginTimeStamp FROM QVGeneral ORDER BY Z_PK LIMIT 1"), {}, error,
            [&lastLogin](const QSqlQuery& row) { lastLogin = date(row.value(0)); })) {
        console::print(QStringLiteral("Error fetching last login date responses: ") + error);
        return std::nullopt;
    }
    return lastLogin;
}

void CoreDataManager::saveAuthResponse(const AuthResponse& authResponse) {
    QString error;
    // Always inserts a new row, even when a user with the same zid is already stored;
    // updateAuthResponse is the call that matches by zid.
    const bool ok = m_persistentContainer.write(
        [&](QString& failure) { return insertUser(m_persistentContainer, authResponse, failure); }, error);
    console::print(ok ? QStringLiteral("Auth response saved successfully")
                      : QStringLiteral("Error saving auth response: ") + error);
}

std::optional<std::vector<AuthResponse>> CoreDataManager::readAuthResponses() {
    std::vector<UserRow> rows;
    QString error;
    // nullopt means the query failed; an empty store gives an empty vector.
    if (!selectUsers(m_persistentContainer, {}, {}, rows, error)) {
        console::print(QStringLiteral("Error fetching auth responses: ") + error);
        return std::nullopt;
    }
    std::vector<AuthResponse> records;
    records.reserve(rows.size());
    for (UserRow& row : rows)
        records.push_back(recordOf(std::move(row)));
    return records;
}

bool CoreDataManager::updateAuthResponse(const AuthResponse& authResponse) {
    // Without a zid there is no row to match, and inserting would leave a user nobody can address.
    if (!authResponse.zid) {
        console::print(QStringLiteral("Error updating auth response: the record has no zid"));
        return false;
    }
    bool inserted = false;
    QString error;
    // Updates the first row of the record's zid, by Z_PK order, or inserts the record when no row
    // has that zid, all within one write.
    const bool ok = m_persistentContainer.write(
        [&](QString& failure) {
            // Only the row's key: on each run the driver describes every column a statement returns.
            std::optional<qint64> match;
            if (!m_persistentContainer.execute(
                    QStringLiteral("SELECT Z_PK FROM QVUserEntity WHERE zid = ? ORDER BY Z_PK"),
                    {*authResponse.zid}, failure, [&match](const QSqlQuery& row) {
                        // With duplicate zids only the lowest Z_PK is kept, so exactly one row is
                        // updated.
                        if (!match)
                            match = row.value(0).toLongLong();
                    }))
                return false;
            if (!match) {
                // Set before the insert runs, so a failing insert is still reported as a failed
                // save rather than a failed update.
                inserted = true;
                return insertUser(m_persistentContainer, authResponse, failure);
            }
            // In an UPDATE every SET expression sees the row's old values, so both CASEs test the
            // stored keyTag: a row naming key A keeps tag and identity, and a row with NULL takes
            // the record's pair. displayEmail is left as stored.
            QString sql =
                QStringLiteral("UPDATE QVUserEntity SET zid = ?, suid = ?, email = ?, pin = ?, "
                               "orgCode = ?, primaryAttr = ?, lockedTimeStamp = ?, "
                               // A record names its key once, and that name never changes.
                               "keyTag = CASE WHEN keyTag IS NULL THEN ? ELSE keyTag END, "
                               "keyIdentity = CASE WHEN keyTag IS NULL THEN ? ELSE keyIdentity END");
            QVariantList values{textValue(authResponse.zid),
                                textValue(authResponse.suid),
                                textValue(authResponse.email),
                                textValue(authResponse.pin),
                                textValue(authResponse.orgCode),
                                textValue(authResponse.primaryAttr),
                                dateValue(authResponse.lockedTimeStamp),
                                textValue(authResponse.keyTag),
                                textValue(authResponse.keyIdentity)};
            // A record without a count leaves the stored count alone, unlike insertUser, which
            // writes 0.
            if (authResponse.invalidAttemptCount) {
                sql += QStringLiteral(", invalidAttemptCount = ?");
                values << QVariant(clampedCount(*authResponse.invalidAttemptCount));
            }
            sql += QStringLiteral(" WHERE Z_PK = ?");
            values << *match;
            return m_persistentContainer.execute(sql, values, failure);
        },
        error);
    // The flag picks which console line is printed; both paths return whether the write committed.
    if (inserted) {
        console::print(ok ? QStringLiteral("Auth response saved successfully")
                          : QStringLiteral("Error saving auth response: ") + error);
        return ok;
    }
    console::print(ok ? QStringLiteral("Auth response updated successfully")
                      : QStringLiteral("Error updating auth response: ") + error);
    return ok;
}

bool CoreDataManager::deleteAuthResponse(const QString& zid) {
    std::optional<UserRow> deleted;
    QList<KeyChain::KnownKey> deletions;
    QString error;
    // Removes only the first row of that zid, by Z_PK, and queues its named key within the same
    // write.
    const bool ok = m_persistentContainer.write(
        [&](QString& failure) {
            std::vector<UserRow> matches;
            if (!selectUsers(m_persistentContainer, QStringLiteral("zid = ?"), {zid}, matches, failure))
                return false;
            if (matches.empty())
                return true;
            deleted = matches.front();
            return m_persistentContainer.execute(QStringLiteral("DELETE FROM QVUserEntity WHERE Z_PK = ?"),
                                                 {deleted->pk}, failure) &&
                   recordDeletions(m_persistentContainer, {*deleted}, deletions, failure);
        },
        error);
    // No matching row counts as success; nothing is written and no checkpoint runs.
    if (ok && !deleted) {
        console::print(u"Auth response to update not found");
        return true;
    }
    if (!ok) {
        console::print(QStringLiteral("Error deleting auth response: ") + error);
        return false;
    }
    // The checkpoint comes before the keyring deletion, so the removed row leaves the log even if
    // deleting the key fails.
    forgetDeletedRows();
    // The key goes only once the row is gone for good: a failed save must not leave a user without a key.
    deleteLeftKeys(deletions);
    console::print(u"Auth response deleted successfully");
    return true;
}

void CoreDataManager::deleteUsers(const QString& email, const QString& orgCode) {
    std::vector<UserRow> matches;
    QList<KeyChain::KnownKey> deletions;
    QString error;
    // Removes every row with both that email and that orgCode, then queues their keys, all within
    // one write; a failure leaves every row in place.
    const bool ok = m_persistentContainer.write(
        [&](QString& failure) {
            if (!selectUsers(m_persistentContainer, QStringLiteral("email = ? AND orgCode = ?"),
                             {email, orgCode}, matches, failure))
                return false;
            for (const UserRow& row : matches) {
                if (!m_persistentContainer.execute(QStringLiteral("DELETE FROM QVUserEntity WHERE Z_PK = ?"),
                                                   {row.pk}, failure))
                    return false;
            }
            return recordDeletions(m_persistentContainer, matches, deletions, failure);
        },
        error);
    if (!ok) {
        console::print(QStringLiteral("Failed to delete users with email: ") + email +
                       QStringLiteral(" and orgCode: ") + orgCode + QStringLiteral(", error: ") + error);
        return;
    }
    // The checkpoint runs only when rows were removed; deleteLeftKeys itself returns at once for
    // an empty list.
    if (!matches.empty())
        forgetDeletedRows();
    deleteLeftKeys(deletions);
    console::print(QStringLiteral("Successfully deleted users with email: ") + email +
                   QStringLiteral(" and orgCode: ") + orgCode);
}

// Starts the keyring deletion and returns without waiting; deletions is captured by value because
// the caller's list is gone by the time the job ends.
void CoreDataManager::deleteLeftKeys(const QList<KeyChain::KnownKey>& deletions) {
    if (deletions.isEmpty())
        return;
    whenDone<QList<bool>>(KeyChain::deleteKeysAsync(deletions), [this, deletions](const QList<bool>& gone) {
        QList<KeyChain::KnownKey> done;
        // gone[i] answers for deletions[i]; the bound on both sizes keeps a shorter answer from
        // reading past its end, and unanswered keys count as not deleted.
        for (qsizetype i = 0; i < deletions.size() && i < gone.size(); ++i) {
            if (gone[i])
                done.append(deletions[i]);
            else
                AppLogger::shared().log(
                    QStringLiteral("A removed user's device key could not be deleted from the keyring yet; "
                                   "the next start deletes it"),
                    AppLogger::LogType::error);
        }
        // Only keys confirmed gone lose their QVKeyDeletion record; the rest stay for
        // settleDeviceKeys at the next start.
        removeDeletionRecords(done);
    });
}

// The result goes to `handle` through a watcher rather than a continuation: a continuation asserts when its
// context goes the moment the job ends. What the watcher has not delivered when the store closes, the
// store's destructor hands over itself.
template <typename Result>
QFuture<void> CoreDataManager::whenDone(QFuture<Result> job, std::function<void(const Result&)> handle) {
    // The returned future finishes only after handle has run. finish is shared by the watcher's
    // slot and m_keyJobs, so whichever reaches it first calls handle, and the isFinished check
    // turns the second call into a no-op.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> done = promise->future();
    auto finish = std::make_shared<std::function<void()>>([job, handle, promise]() mutable {
        if (promise->future().isFinished())
            return;
        handle(job.result());
        promise->finish();
    });
    // Parented to m_sweepContext so that resetting it deletes a watcher still waiting; each
    // watcher deletes itself once it has delivered.
    auto* watcher = new QFutureWatcher<Result>(m_sweepContext.get());
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, finish] {
        (*finish)();
        watcher->deleteLater();
    });
    watcher->setFuture(job);
    // Drops jobs already handled before adding this one, so m_keyJobs holds only jobs still
    // pending plus the new one.
    std::erase_if(m_keyJobs, [](const KeyJob& kept) { return kept.handled.isFinished(); });
    m_keyJobs.push_back({QFuture<void>(job), done, finish});
    return done;
}

// Matches on both tag and identity, so another user's record under the same tag stays.
void CoreDataManager::removeDeletionRecords(const QList<KeyChain::KnownKey>& deletions) {
    QList<QVariantList> rows;
    for (const KeyChain::KnownKey& deletion : deletions)
        rows.append(QVariantList{deletion.tag, deletion.identity});
    removeRecords(QStringLiteral("DELETE FROM QVKeyDeletion WHERE tag = ? AND keyIdentity = ?"), rows,
                  u"Error removing the removed users' key records: ");
}

void CoreDataManager::removeRecords(const QString& statement, const QList<QVariantList>& rows,
                                    QStringView failureLine) {
    // An empty list writes nothing and skips the checkpoint.
    if (rows.isEmpty())
        return;
    QString error;
    const bool ok = m_persistentContainer.write(
        [&](QString& failure) {
            // One statement per bind list within a single write: if any fails, none of the rows
            // are removed.
            for (const QVariantList& row : rows) {
                if (!m_persistentContainer.execute(statement, row, failure))
                    return false;
            }
            return true;
        },
        error);
    if (!ok) {
        console::print(failureLine.toString() + error);
        return;
    }
    // The record's tag holds the PIN's digest.
    forgetDeletedRows();
}

// Logs the enrolment before its key exists, with the current process as owner, so settleDeviceKeys
// leaves the attempt alone while that process still runs.
std::optional<qint64> CoreDataManager::beginKeyAttempt(const QString& tag) {
    std::optional<qint64> attempt;
    QString error;
    const bool ok = m_persistentContainer.write(
        [&](QString& failure) {
            if (!m_persistentContainer.execute(
                    QStringLiteral("INSERT INTO QVKeyAttempt (tag, owner) VALUES (?, ?)"),
                    {tag, processidentity::current()}, failure))
                return false;
            // Runs within the same write, right after the insert, so last_insert_rowid() gives
            // this attempt's Z_PK.
            return m_persistentContainer.execute(
                QStringLiteral("SELECT last_insert_rowid()"), {}, failure,
                [&attempt](const QSqlQuery& row) { attempt = row.value(0).toLongLong(); });
        },
        error);
    if (!ok || !attempt) {
        console::print(QStringLiteral("Error recording the enrolment's key: ") + error);
        return std::nullopt;
    }
    return attempt;
}

// Records the identity of the key the attempt made; an attempt left without one is only dropped by
// settleDeviceKeys, never acted on in the keyring.
bool CoreDataManager::nameAttemptKey(qint64 attempt, const QString& keyIdentity) {
    QString error;
    const bool ok = m_persistentContainer.write(
        [&](QString& failure) {
            return m_persistentContainer.execute(
                QStringLiteral("UPDATE QVKeyAttempt SET keyIdentity = ? WHERE Z_PK = ?"),
                {keyIdentity, attempt}, failure);
        },
        error);
    if (!ok)
        console::print(QStringLiteral("Error recording the enrolment's key: ") + error);
    return ok;
}

// Records which user the attempt stored, which lets settleDeviceKeys hand the key to that user if
// the user's record names none.
bool CoreDataManager::nameAttemptUser(qint64 attempt, const QString& zid) {
    QString error;
    const bool ok = m_persistentContainer.write(
        [&](QString& failure) {
            return m_persistentContainer.execute(
                QStringLiteral("UPDATE QVKeyAttempt SET zid = ? WHERE Z_PK = ?"), {zid, attempt}, failure);
        },
        error);
    if (!ok)
        console::print(QStringLiteral("Error recording the enrolment's key: ") + error);
    return ok;
}

// Names the key only on rows of that zid whose keyTag is still NULL, so a name once set never
// changes.
bool CoreDataManager::nameUserKey(const QString& zid, const KeyChain::KnownKey& key) {
    bool named = false;
    QString error;
    const bool ok = m_persistentContainer.write(
        [&](QString& failure) {
            return m_persistentContainer.execute(
                       QStringLiteral("UPDATE QVUserEntity SET keyTag = ?, keyIdentity = ? WHERE zid = ? AND "
                                      "keyTag IS NULL"),
                       {key.tag, key.identity, zid}, failure) &&
                   m_persistentContainer.execute(
                       QStringLiteral("SELECT changes()"), {}, failure,
                       [&named](const QSqlQuery& row) { named = row.value(0).toInt() > 0; });
        },
        error);
    if (!ok)
        console::print(QStringLiteral("Error updating auth response: ") + error);
    return ok && named;
}

void CoreDataManager::endKeyAttempt(qint64 attempt) {
    // Removes the attempt's record through removeRecords, which also checkpoints the log.
    removeKeyAttempts({attempt});
}

void CoreDataManager::removeKeyAttempts(const QList<qint64>& attempts) {
    removeRecords(QStringLiteral("DELETE FROM QVKeyAttempt WHERE Z_PK = ?"), rowsOf(attempts),
                  u"Error removing the enrolment's key record: ");
}

void CoreDataManager::finishKeyJobs() {
    // Blocks until each pending job ends, then calls its finish on this thread; for jobs already
    // handled, finish does nothing.
    for (KeyJob& job : m_keyJobs) {
        job.job.waitForFinished();
        (*job.finish)();
    }
    m_keyJobs.clear();
}

// Reconciles the keyring with the store: reads users and key records, removes records that need no
// keyring work at once, and sends adoptions and deletions to one background job. It returns that
// job's future, or the previous one when nothing needs the keyring or the users cannot be read.
QFuture<void> CoreDataManager::settleDeviceKeys() {
    std::vector<UserRow> users;
    QString error;
    if (!selectUsers(m_persistentContainer, {}, {}, users, error)) {
        console::print(QStringLiteral("Error fetching auth responses: ") + error);
        return m_deviceKeysSettled;
    }
    QHash<QString, AuthResponse> unnamedOfZid;
    QSet<QString> named;
    QSet<QString> unnamedTags;
    // Collects the identities named by stored users, the first unnamed user of each zid, and every
    // tag an unnamed user's key may lie under.
    for (const UserRow& row : users) {
        const AuthResponse record = recordOf(row);
        if (const std::optional<KeyChain::KnownKey> key = KeyChain::namedKey(record)) {
            named.insert(key->identity);
            continue;
        }
        if (row.zid && !unnamedOfZid.contains(*row.zid))
            unnamedOfZid.insert(*row.zid, record);
        for (const QString& tag : KeyChain::unnamedKeyTags(record))
            unnamedTags.insert(tag);
    }

    std::vector<AttemptRecord> attempts;
    if (!m_persistentContainer.execute(
            QStringLiteral("SELECT Z_PK, tag, owner, keyIdentity, zid FROM QVKeyAttempt ORDER BY Z_PK"), {},
            error, [&attempts](const QSqlQuery& row) {
                attempts.push_back({row.value(0).toLongLong(), row.value(1).toString(),
                                    row.value(2).toString(), row.value(3).toString(),
                                    row.value(4).toString()});
            })) {
        console::print(QStringLiteral("Error reading the enrolments' key records: ") + error);
        // A failed read is treated as no attempts, so nothing is adopted or deleted on its
        // account.
        attempts.clear();
    }
    // An attempt whose owner process still runs may still be enrolling, so its key is left
    // untouched.
    std::erase_if(attempts,
                  [](const AttemptRecord& attempt) { return processidentity::isRunning(attempt.owner); });

    // A record goes only once its key is settled: one the keyring could not be asked about stays for the
    // next start.
    QList<qint64> settled;
    QList<KeyChain::Adoption> adoptions;
    QList<std::pair<qint64, QString>> recordOfAdoption;
    QList<KeyChain::KnownKey> deletions;
    // Parallel to deletions: the attempt a deletion comes from, or nullopt for a QVKeyDeletion
    // record, which decides what the handler removes once the key is gone.
    QList<std::optional<qint64>> attemptOfDeletion;
    for (const AttemptRecord& attempt : attempts) {
        const KeyChain::KnownKey made{attempt.tag, attempt.keyIdentity};
        // Looked up for every attempt but used only in the adoption branch; an attempt with an
        // empty zid falls through to the later branches.
        const auto user = unnamedOfZid.constFind(attempt.zid);
        if (attempt.keyIdentity.isEmpty() || named.contains(attempt.keyIdentity)) {
            // It made no key it could tell from another, or a stored user's record names its key.
            settled.append(attempt.pk);
        } else if (!attempt.zid.isEmpty() && user != unnamedOfZid.constEnd()) {
            // Stored by an earlier version, which moved the key to the user's `primaryAttr` tag after storing
            // the user: the record gets the key wherever it lies now.
            const QStringList tags = KeyChain::unnamedKeyTags(*user);
            // The adopted key goes to the unnamed user's first tag, or nullopt when that user has
            // none.
            adoptions.append({made, tags.isEmpty() ? std::nullopt : std::optional(tags.front())});
            recordOfAdoption.append({attempt.pk, attempt.zid});
        } else if (unnamedTags.contains(attempt.tag)) {
            // An earlier version's enrolment that stored its user before its record ended made the key that
            // user signs with under this very tag.
            settled.append(attempt.pk);
        } else {
            // An ended attempt with a key that no stored user can own: the key is deleted, and
            // only then is the attempt's record removed.
            deletions.append(made);
            attemptOfDeletion.append(attempt.pk);
        }
    }
    // Keys of removed users whose deletion is still to be done. The last version recorded a removed earlier
    // version's user by its tag alone, which cannot tell its key from anyone else's: those records go, and
    // so does one whose key a stored user's record names.
    QList<qint64> dropped;
    if (!m_persistentContainer.execute(
            QStringLiteral("SELECT Z_PK, tag, keyIdentity FROM QVKeyDeletion ORDER BY Z_PK"), {}, error,
            [&](const QSqlQuery& row) {
                // Records without an identity, or naming a key a stored user still holds, are
                // dropped; a key already queued from an attempt is not queued again.
                const KeyChain::KnownKey left{row.value(1).toString(), row.value(2).toString()};
                if (left.identity.isEmpty() || named.contains(left.identity))
                    dropped.append(row.value(0).toLongLong());
                else if (!deletions.contains(left)) {
                    deletions.append(left);
                    attemptOfDeletion.append(std::nullopt);
                }
            })) {
        console::print(QStringLiteral("Error reading the removed users' key records: ") + error);
    }
    // Settled attempts and dropped deletion records go now, before the keyring answers, since
    // neither needs it.
    removeKeyAttempts(settled);
    removeRecords(QStringLiteral("DELETE FROM QVKeyDeletion WHERE Z_PK = ?"), rowsOf(dropped),
                  u"Error removing the removed users' key records: ");
    if (adoptions.isEmpty() && deletions.isEmpty())
        return m_deviceKeysSettled;
    m_deviceKeysSettled = whenDone<KeyChain::Settlement>(
        KeyChain::settleKeysAsync(adoptions, deletions),
        [this, recordOfAdoption, deletions, attemptOfDeletion](const KeyChain::Settlement& done) {
            QList<qint64> ended;
            for (qsizetype i = 0; i < recordOfAdoption.size() && i < done.adopted.size(); ++i) {
                const auto& [record, zid] = recordOfAdoption[i];
                // A user removed meanwhile leaves the key to the next start, which deletes it as it deletes
                // any key an ended enrolment stored nobody with.
                if (done.adopted[i] ? nameUserKey(zid, *done.adopted[i]) : done.answered[i])
                    ended.append(record);
            }
            QList<KeyChain::KnownKey> deleted;
            for (qsizetype i = 0; i < deletions.size() && i < done.gone.size(); ++i) {
                // Only confirmed deletions end anything: an attempt's record when the key came
                // from an attempt, or else the QVKeyDeletion record.
                if (!done.gone[i])
                    continue;
                if (attemptOfDeletion[i])
                    ended.append(*attemptOfDeletion[i]);
                else
                    deleted.append(deletions[i]);
            }
            removeKeyAttempts(ended);
            removeDeletionRecords(deleted);
        });
    return m_deviceKeysSettled;
}

void CoreDataManager::refreshDisplayEmails(const QString& email) {
    bool changed = false;
    QString error;
    // Recomputes displayEmail for every user sharing this email, within one write, and rewrites
    // only the rows whose value changes.
    const bool ok = m_persistentContainer.write(
        [&](QString& failure) {
            std::vector<UserRow> rows;
            if (!selectUsers(m_persistentContainer, QStringLiteral("email = ?"), {email}, rows, failure))
                return false;
            std::vector<std::optional<QString>> wanted;
            for (const UserRow& row : rows)
                wanted.push_back(row.displayEmail);
            const auto qualified = [](const UserRow& row) -> std::optional<QString> {
                if (!row.email || !row.orgCode)
                    return std::nullopt;
                return *row.email + QStringLiteral(" (") + *row.orgCode + u')';
            };
            // A lone user shows the plain email. With several, each row that has both email and
            // orgCode shows them qualified, e.g. a@x with orgCodes A and B give "a@x (A)" and "a@x
            // (B)"; a row lacking orgCode keeps its stored value.
            if (rows.size() == 1) {
                wanted[0] = rows[0].email;
            } else {
                for (size_t i = 1; i < rows.size(); ++i) {
                    if (const auto display = qualified(rows[i]))
                        wanted[i] = display;
                    // Sets the first row inside the loop, so it is qualified only when at least
                    // two rows share the email.
                    if (const auto first = qualified(rows[0]))
                        wanted[0] = first;
                }
            }
            for (size_t i = 0; i < rows.size(); ++i) {
                if (wanted[i] == rows[i].displayEmail)
                    continue;
                // Set before the update runs; if that update fails the write is undone and only
                // the error line is printed.
                changed = true;
                if (!m_persistentContainer.execute(
                        QStringLiteral("UPDATE QVUserEntity SET displayEmail = ? WHERE Z_PK = ?"),
                        {textValue(wanted[i]), rows[i].pk}, failure))
                    return false;
            }
            return true;
        },
        error);
    if (!ok)
        console::print(QStringLiteral("Error fetching auth responses: ") + error);
    else if (!changed)
        console::print(u"No changes to save.");
    else
        console::print(u"Context saved successfully!");
}
