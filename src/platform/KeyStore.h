#pragma once

#include "SecureBytes.h"

#include <QString>

#include <functional>

// Where the device's private keys live: one item per key, filed under a tag. The item's secret is the
// private key as PKCS#8 DER. A tag may hold more than one item (another program's, or one that is no key at
// all), so every operation that takes or deletes an item is told which one by its secret.
// Implementations are safe to call from several threads.
class KeyStore {
public:
    // Status codes of the key operations, 0 for success. The values follow the keychain's own codes so
    // that a status printed by the program means the same thing whichever store is behind it.
    enum Status : qint32 {
        success = 0,
        param = -50,
        notAvailable = -25291,
        itemNotFound = -25300,
        failure = -25293,
    };

    // Picks, by its secret, the item an operation is for.
    using Match = std::function<bool(const SecureBytes& secret)>;

    // Whether a look that finds nothing open may ask the keyring to unlock what is locked (the desktop may
    // show a dialog). An action that was refused an unlock once does not ask again.
    enum class Unlocking { ask, dontAsk };

    virtual ~KeyStore();

    // Looks for an item under `tag` that `which` picks; the first it picks ends the look, so `which` keeps
    // what it wants of it. itemNotFound only when the store surely holds no such item; notAvailable when it
    // could not be asked, or when something that may hold the item stayed locked: whatever decides to make,
    // drop or delete something on the answer that an item is not there must not take that for "not there".
    // An item that lies open is picked without asking to unlock anything.
    virtual Status find(const QString& tag, const Match& which, Unlocking unlocking = Unlocking::ask) = 0;
    // Files a new item under `tag`, beside whatever lies there; nothing is replaced. notAvailable when the
    // store could not be asked or stayed locked, and then nothing was filed; after any other failure the
    // item may have been filed all the same.
    virtual Status add(const QString& tag, const SecureBytes& privateKeyDer) = 0;
    // Deletes the items under `tag` that `which` picks; every other item stays. success once the picked item
    // is gone, itemNotFound when the store surely holds none, and otherwise (locked, no answer) the item may
    // still be there.
    virtual Status remove(const QString& tag, const Match& which, Unlocking unlocking = Unlocking::ask) = 0;
    // A short description of the last failure, for the program's trace lines (never secret material).
    virtual QString lastError() const = 0;
};
