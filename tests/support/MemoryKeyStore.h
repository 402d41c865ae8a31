#pragma once

#include "platform/KeyStore.h"

#include <QMutex>

#include <vector>

// A key store that lives in memory only, for tests. It can pretend to be unreachable.
class MemoryKeyStore final : public KeyStore {
public:
    Status find(const QString& tag, const Match& which, Unlocking unlocking = Unlocking::ask) override;
    Status add(const QString& tag, const SecureBytes& privateKeyDer) override;
    Status remove(const QString& tag, const Match& which, Unlocking unlocking = Unlocking::ask) override;
    QString lastError() const override;

    int count(const QString& tag) const;
    void clear();
    int size() const;
    // How often find() was asked, whatever it found.
    int lookups() const;
    void setAvailable(bool available);

private:
    struct Item {
        QString tag;
        SecureBytes secret;
    };
    mutable QMutex m_mutex;
    std::vector<Item> m_items;
    bool m_available = true;
    int m_lookups = 0;
};
