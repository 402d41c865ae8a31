#pragma once

#include "KeyStore.h"

#include <QMutex>

#include <chrono>

// The device keys in the desktop keyring, through the Secret Service. Each key is one item, filed in the
// default collection and found in any, by an attribute that holds its tag; the item's secret is the private
// key. A call asks the keyring to unlock something once at most (the desktop shows a dialog): the default
// collection when it is locked, before anything is searched, or else a locked collection that lists an item
// under the tag when none lies open. While anything stays locked, "nothing found" is no answer. Every call
// ends within the unlock time limit, whatever the keyring does. A keyring daemon that ended or was restarted
// is connected to afresh by the next call.
class SecretServiceKeyStore final : public KeyStore {
public:
    Status find(const QString& tag, const Match& which, Unlocking unlocking = Unlocking::ask) override;
    Status add(const QString& tag, const SecureBytes& privateKeyDer) override;
    Status remove(const QString& tag, const Match& which, Unlocking unlocking = Unlocking::ask) override;
    QString lastError() const override;

    enum class Reachability { reachable, noService, locked };
    // Whether keys can be kept: a service answers and its default collection is unlocked, or unlocks when
    // asked (the desktop may prompt for the keyring password; this call waits for that answer, within the
    // unlock time limit). Blocks.
    static Reachability reachability();

    // How long one call may wait for the keyring, a dialog included: two minutes unless set shorter (tests
    // do). A dialog still open at the limit is dismissed, and the call answers that the keyring stayed
    // locked a short grace later, whether or not the keyring confirmed the dismissal.
    static void setUnlockTimeLimit(std::chrono::milliseconds limit);
    // For the end of the program: every call waiting on the keyring gives up at once, answering as after
    // the limit, and later calls do not wait at all.
    static void stopWaiting();

private:
    // What the keyring said; a call it could not answer leaves its reason for lastError().
    Status answer(Status status, const QString& error);
    void setLastError(const QString& error);

    mutable QMutex m_mutex;
    QString m_lastError;
};
