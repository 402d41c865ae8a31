#pragma once

#include "KeyChain.h"
#include "PersistentContainer.h"
#include "api/AuthResponse.h"

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

#include <memory>
#include <optional>
#include <vector>

class QTimer;

// The local store of the users enrolled on this device and of the last unlock time. Every write is saved
// at once, in one transaction; every operation prints one line about its outcome and never throws.
// Used from the main thread only.
class CoreDataManager {
public:
    // Where `shared()` keeps its store; takes effect only before the first use of `shared()`.
    static bool configure(PersistentContainer::Options options);
    // The first call opens the store for the run. A store whose users cannot be read is refused like one
    // that cannot be loaded: a run on it would take it for a store without users. When that throws, there is
    // no shared instance yet and the next call tries again.
    static CoreDataManager& shared();

    // Opens (and creates or migrates) the store; throws PersistentStoreError when the store cannot be
    // loaded (the one failure that throws).
    explicit CoreDataManager(PersistentContainer::Options options = {});
    ~CoreDataManager();

    void deleteAllUsers();
    void saveLastLoginDate(const QDateTime& date);
    std::optional<QDateTime> fetchLastLoginDate();
    void saveAuthResponse(const AuthResponse& authResponse);
    // The stored users in store order; absent (after a printed line) when the store could not be read: an
    // empty list then does not mean that nobody is enrolled.
    std::optional<std::vector<AuthResponse>> readAuthResponses();
    // True when the record is in the store now.
    bool updateAuthResponse(const AuthResponse& authResponse);
    // True when no row of that zid is left (none was there, or it is deleted now). The key its record names
    // goes with it: the store records it with the deletion, and a deletion the keyring refuses is tried
    // again at the next start. A record that names no key leaves its key where it lies.
    bool deleteAuthResponse(const QString& zid);
    // Deletes the matching users and their keys, as deleteAuthResponse does.
    void deleteUsers(const QString& email, const QString& orgCode);
    void refreshDisplayEmails(const QString& email);

    // An enrolment records the key it makes (see KeyAttempt), so that a later start can tell the key of an
    // attempt that never ended from every other key in the keyring, which it must leave alone.
    // Records an attempt of this process under `tag`; absent when the store did not take the record.
    std::optional<qint64> beginKeyAttempt(const QString& tag);
    // Names the key the attempt is about to file, by its identity; false when the store did not take it,
    // and then the key must not be filed.
    bool nameAttemptKey(qint64 attempt, const QString& keyIdentity);
    // Names the user, by zid, whom the attempt's key is registered for, before that user is stored; false
    // when the store did not take it, and then the user must not be stored.
    bool nameAttemptUser(qint64 attempt, const QString& zid);
    // The attempt is over and its key settled: named by the stored user's record, deleted, or never made.
    void endKeyAttempt(qint64 attempt);
    // The start's work on the device keys, on a worker thread. A user stored by an earlier version whose
    // enrolment's record (of a run that ended) names its key gets that key named in its record, wherever it
    // lies. The key every other attempt of an ended run named is deleted, unless an earlier version's user
    // may sign with a key under its tag, and so is every key a removal left to delete. A key that differs
    // from the named one stays, and so does every key nobody named. A record goes once its key is named,
    // deleted or surely not there. Keys of running attempts are never touched, and nothing is deleted when
    // the users cannot be read.
    QFuture<void> settleDeviceKeys();
    // Finished once the work above is (at once when none runs): a signature for a user that names no key
    // waits for it, since that work may name its key.
    QFuture<void> deviceKeysSettled() const { return m_deviceKeysSettled; }

    // Waits for the jobs on the keyring that report back here and records what they found: for the end of a
    // run, once they have been told to stop waiting, while the run still holds the store.
    void finishKeyJobs();

    const PersistentContainer& persistentContainer() const { return m_persistentContainer; }

private:
    void removeKeyAttempts(const QList<qint64>& attempts);
    // Deletes the keys that removed users left, off this thread, and their records once they are gone.
    void deleteLeftKeys(const QList<KeyChain::KnownKey>& deletions);
    void removeDeletionRecords(const QList<KeyChain::KnownKey>& deletions);
    // Names the key of the user with that zid, when its record names none yet; true when the record took it.
    bool nameUserKey(const QString& zid, const KeyChain::KnownKey& key);
    template <typename Result>
    QFuture<void> whenDone(QFuture<Result> job, std::function<void(const Result&)> handle);
    // Empties the write-ahead log, which still holds the earlier versions of deleted rows, PIN digests and
    // all. It never waits for another connection's readers: while one holds the log, it says so in the
    // log and tries again every few seconds, and in any case when the store opens and when it closes.
    void forgetDeletedRows();
    // Deletes the rows `statement` picks with each of `rows`, in one transaction.
    void removeRecords(const QString& statement, const QList<QVariantList>& rows, QStringView failureLine);
    void retryForgettingDeletedRows();

    const PersistentContainer m_persistentContainer;
    std::unique_ptr<QTimer> m_checkpointRetry;
    // Where the start's last step on the keys runs: on this thread, and not at all once the store is gone.
    std::unique_ptr<QObject> m_sweepContext;
    QFuture<void> m_deviceKeysSettled = QtFuture::makeReadyFuture();
    // The jobs on the keyring that report back here, so that none outlives the store.
    struct KeyJob {
        QFuture<void> job;
        QFuture<void> handled;
        std::shared_ptr<std::function<void()>> finish;
    };
    std::vector<KeyJob> m_keyJobs;
};
