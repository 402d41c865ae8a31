/*
 * Builds the "||"-joined messages that the device key signs for each kind of request, and signs
 * them. sign() finds the user's key; if that key isn't named yet, it waits for the device keys to
 * settle and reads the stored records. It then asks the key chain to sign, excluding keys that
 * belong to other stored users. failureMessage() turns a failed outcome into the status line, and
 * nameAcceptedKey() writes an unnamed key that signed back into the current user's record.
 */
#include "RequestSigner.h"

#include "Console.h"
#include "FlowSupport.h"
#include "app/AppViewModel.h"
#include "storage/CoreDataManager.h"
#include "storage/KeyChain.h"

#include <QCoroFuture>
#include <QDateTime>

namespace {
const QString separator = QStringLiteral("||");

// Standard output of a desktop session ends up in the journal, so the trace keeps the identifiers but not
// the code that approves a sign-in.
QString maskedCode(const QString& message) {
    // Example: "s||z||123456||org" prints as "s||z||******||org"; a message of two parts or fewer,
    // such as a manage-device message, prints unchanged.
    QStringList parts = message.split(separator);
    if (parts.size() > 2)
        parts[2] = QString(parts[2].size(), QLatin1Char('*'));
    return parts.join(separator);
}
} // namespace

QString RequestSigner::verifyDidMessage(const QString& suid, const QString& zid, const QString& uniqueId,
                                        const QString& org) {
    QStringList parts{suid, zid, uniqueId};
    // An empty organisation is left out entirely, so "s", "z", "u" and "" give "s||z||u" with no
    // trailing separator.
    if (!org.isEmpty())
        parts.append(org);
    return parts.join(separator);
}

QString RequestSigner::confirmQidMessage(const QString& suid, const QString& zid,
                                         const QString& verificationCode, const QString& orgCode) {
    QStringList parts{suid, zid, verificationCode};
    if (!orgCode.isEmpty())
        parts.append(orgCode);
    return parts.join(separator);
}

QString RequestSigner::verifyValidationCodeMessage(const QString& suid, const QString& zid,
                                                   const QString& verificationCode, const QString& code,
                                                   const QString& orgCode) {
    // Always five parts: an empty organisation leaves the message ending in the separator.
    return QStringList{suid, zid, verificationCode.toUpper(), code, orgCode}.join(separator);
}

QString RequestSigner::manageDeviceMessage(const QString& suid, const QString& zid) {
    return QStringList{suid, zid}.join(separator);
}

// Milliseconds since the epoch; sign() takes it only after the key chain has signed.
qint64 RequestSigner::timestamp() {
    return QDateTime::currentMSecsSinceEpoch();
}

QCoro::Task<SigningOutcome> RequestSigner::sign(AuthResponse user, QString message, bool trace,
                                                SigningAttempts tried) {
    // Starts from the keys refused in earlier attempts; the loop below adds the keys of other
    // stored users.
    QSet<QString> excluded = tried.refused;
    if (!KeyChain::namedKey(user)) {
        CoreDataManager& store = CoreDataManager::shared();
        // The start's work on the keys may be naming this very user's key.
        const QFuture<void> settling = store.deviceKeysSettled();
        co_await settling;
        const std::optional<std::vector<AuthResponse>> stored = store.readAuthResponses();
        if (!stored) {
            SigningOutcome unread;
            unread.storeUnread = true;
            co_return unread;
        }
        // Each stored record with a named key either lends its tag and identity to this user, when
        // the zid matches, or has its key excluded, so another user's key is never picked.
        for (const AuthResponse& record : *stored) {
            if (!KeyChain::namedKey(record))
                continue;
            if (user.zid && record.zid == user.zid) {
                user.keyTag = record.keyTag;
                user.keyIdentity = record.keyIdentity;
            } else {
                excluded.insert(*record.keyIdentity);
            }
        }
        // With neither a named key nor any unnamed candidate, a default outcome without a
        // signature comes back.
        if (!KeyChain::namedKey(user) && KeyChain::unnamedKeyTags(user).isEmpty())
            co_return SigningOutcome{};
    }
    QCoro::Task<KeyChain::Signing> signing = KeyChain::signAsync(user, message, excluded, tried.unlocking);
    KeyChain::Signing signature = co_await signing;
    // A refusal counts as a missing key only when the keyring answered; an unanswered keyring sets
    // both keyringUnanswered and unlockUnanswered instead.
    if (!signature.signature) {
        SigningOutcome refused;
        refused.keyringUnanswered = signature.keyringUnanswered;
        refused.keyMissing = !signature.keyringUnanswered;
        refused.unlockUnanswered = signature.keyringUnanswered;
        co_return refused;
    }
    if (trace)
        console::print(QStringLiteral("Signature: ") + maskedCode(message));
    RequestSignature result;
    result.signature = std::move(*signature.signature);
    result.timestamp = timestamp();
    SigningOutcome outcome;
    outcome.signature = result;
    outcome.unnamedKey = signature.unnamedKey;
    outcome.unlockUnanswered = signature.keyringUnanswered;
    co_return outcome;
}

std::optional<QString> RequestSigner::failureMessage(const SigningOutcome& outcome) {
    // The checks go in order: an unanswered keyring wins over an unread store, which wins over a
    // missing key, and anything else gives no message.
    if (outcome.keyringUnanswered)
        return flows::keyringUnansweredMessage;
    if (outcome.storeUnread)
        return flows::unknownErrorMessage;
    if (outcome.keyMissing)
        return flows::keyMissingMessage;
    return std::nullopt;
}

void RequestSigner::nameAcceptedKey(AppViewModel& appViewModel, const AuthResponse& signer,
                                    const SigningOutcome& outcome) {
    std::optional<AuthResponse> current = appViewModel.authDetails.get();
    // The record is written only when an unnamed key signed, the current user still has the
    // signer's zid and still lacks a named key; a user changed during signing is left untouched.
    if (!outcome.unnamedKey || !signer.zid || !current || current->zid != signer.zid ||
        KeyChain::namedKey(*current))
        return;
    current->keyTag = outcome.unnamedKey->tag;
    current->keyIdentity = outcome.unnamedKey->identity;
    // The app state stores the record as it changes.
    appViewModel.authDetails = std::move(current);
}
