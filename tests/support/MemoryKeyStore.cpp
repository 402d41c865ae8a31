/*
 * Holds key items in a vector behind one mutex, so tests may call it from several threads at once.
 * While setAvailable(false) holds, find, add and remove answer notAvailable and lastError gives a
 * message. The counting helpers and clear work either way. The Unlocking argument is ignored,
 * since nothing here is ever locked.
 */
#include "MemoryKeyStore.h"

#include <QMutexLocker>

#include <algorithm>

// The lookup is counted before the availability check, so refused lookups count too. It answers
// success at the first item whose tag matches and whose secret passes `which`, and hands no secret
// back.
KeyStore::Status MemoryKeyStore::find(const QString& tag, const Match& which, Unlocking) {
    QMutexLocker lock(&m_mutex);
    ++m_lookups;
    if (!m_available)
        return notAvailable;
    for (const Item& item : m_items) {
        if (item.tag == tag && which(item.secret))
            return success;
    }
    return itemNotFound;
}

// It always appends, even when the tag is already filed, so one tag can hold several items; count
// reports how many.
KeyStore::Status MemoryKeyStore::add(const QString& tag, const SecureBytes& privateKeyDer) {
    QMutexLocker lock(&m_mutex);
    if (!m_available)
        return notAvailable;
    m_items.push_back({tag, SecureBytes(privateKeyDer.view())});
    return success;
}

// Every matching item goes, not just the first; itemNotFound only when none matched.
KeyStore::Status MemoryKeyStore::remove(const QString& tag, const Match& which, Unlocking) {
    QMutexLocker lock(&m_mutex);
    if (!m_available)
        return notAvailable;
    const auto removed =
        std::erase_if(m_items, [&](const Item& item) { return item.tag == tag && which(item.secret); });
    return removed > 0 ? success : itemNotFound;
}

void MemoryKeyStore::clear() {
    QMutexLocker lock(&m_mutex);
    m_items.clear();
}

QString MemoryKeyStore::lastError() const {
    QMutexLocker lock(&m_mutex);
    // Only unavailability is ever reported, so the error is empty whenever the store is reachable.
    return m_available ? QString() : QStringLiteral("The key store is not available.");
}

int MemoryKeyStore::count(const QString& tag) const {
    QMutexLocker lock(&m_mutex);
    return int(
        std::count_if(m_items.begin(), m_items.end(), [&](const Item& item) { return item.tag == tag; }));
}

int MemoryKeyStore::size() const {
    QMutexLocker lock(&m_mutex);
    return int(m_items.size());
}

int MemoryKeyStore::lookups() const {
    QMutexLocker lock(&m_mutex);
    return m_lookups;
}

void MemoryKeyStore::setAvailable(bool available) {
    QMutexLocker lock(&m_mutex);
    m_available = available;
}
