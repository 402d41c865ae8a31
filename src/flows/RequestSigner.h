#pragma once

#include "FlowSupport.h"

#include "api/AuthResponse.h"
#include "api/ResultCode.h"
#include "app/AppViewModel.h"
#include "storage/KeyChain.h"

#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>

// What a signed request adds to its body.
struct RequestSignature {
    // Base64 of the RSA PKCS#1 v1.5 SHA-256 signature; absent when the key cannot sign, and the request
    // still goes out so that the server decides.
    std::optional<QString> signature;
    // Whole milliseconds since 1970.
    qint64 timestamp = 0;

    bool operator==(const RequestSignature&) const = default;
};

// What signing gave: the signature, or the finding that the request is not to be sent.
struct SigningOutcome {
    std::optional<RequestSignature> signature;
    // Why there is none: the keyring could not be asked (locked, the unlock refused or dismissed), which the
    // flow tells the user, since nothing else shows why the request went nowhere.
    bool keyringUnanswered = false;
    // Or the keyring answered that it holds no key the user may sign with.
    bool keyMissing = false;
    // Or the store could not say where the key of a user stored by an earlier version may lie.
    bool storeUnread = false;
    // For a user whose record names no key yet: the key that signed, which the record names once the
    // service has accepted the signature.
    std::optional<KeyChain::KnownKey> unnamedKey;
    // Some look of this signing could not ask the keyring, signature or not: the rest of the action asks to
    // unlock nothing more.
    bool unlockUnanswered = false;
};

// The keys one action has had refused for a user whose record names none, and whether it may still ask the
// keyring to unlock: each signature of the action goes on from there.
struct SigningAttempts {
    QSet<QString> refused;
    KeyStore::Unlocking unlocking = KeyStore::Unlocking::ask;
};

// What a signed request came to: not sent, with the status line's text where there is one, or sent, with
// the service's last reply or what the last call threw.
template <typename Response> struct SignedReply {
    bool sent = false;
    std::optional<QString> notSentMessage;
    Response response{};
    std::exception_ptr error;
};

// The one place where requests made for the signed-in user are signed with the device key.
class RequestSigner {
public:
    // The messages of the four signed requests, fields joined by "||".
    static QString verifyDidMessage(const QString& suid, const QString& zid, const QString& uniqueId,
                                    const QString& org);
    static QString confirmQidMessage(const QString& suid, const QString& zid, const QString& verificationCode,
                                     const QString& orgCode);
    static QString verifyValidationCodeMessage(const QString& suid, const QString& zid,
                                               const QString& verificationCode, const QString& code,
                                               const QString& orgCode);
    static QString manageDeviceMessage(const QString& suid, const QString& zid);

    // The current time in whole milliseconds since 1970.
    static qint64 timestamp();

    // Signs `message` with the device key of `user`. No signature means the request is not to be sent: the
    // record names no key and lacks a tag to look under, or the key store yields no key. The key the record
    // names is taken by its identity; the signed-in user's, once loaded, signs at once, otherwise it is
    // looked up and used on a worker thread. A user stored by an earlier version signs with a key under its
    // `primaryAttr` or e-mail tag that no other record names, and never with a fresh one; only this case
    // reads the store. `trace` prints the message for diagnosis, with the approval code masked.
    // `tried` carries what earlier signatures of the same action had refused.
    static QCoro::Task<SigningOutcome> sign(AuthResponse user, QString message, bool trace = false,
                                            SigningAttempts tried = {});

    // Signs `message` for `user` and hands the signature to `post`, which sends the request. A user stored
    // by an earlier version may have several keys under its tags, and only the service can tell which is its
    // own: when the service refuses the signature of one, the request is signed again with the next and sent
    // afresh, in the same action, until the service takes one or none is left; a refusal for any other
    // reason, and a user whose record names its key, are never tried again. The key the service took is
    // named in the record of the signed-in user, so that the rest of the action, and every later one, signs
    // with it. Nothing more is signed or sent once `flow` is gone.
    template <typename Response>
    static QCoro::Task<SignedReply<Response>>
    send(QObject* flow, AppViewModel& appViewModel, AuthResponse user, QString message,
         std::function<QCoro::Task<Response>(RequestSignature)> post, bool trace = false);

    // The status line of a request that was not sent for want of a signature; absent when the record
    // names no key and has no tag to look under either.
    static std::optional<QString> failureMessage(const SigningOutcome& outcome);
    // The service accepted a request `signer` signed, which proves the key to be that user's: the record of a
    // user that names no key names the key that signed, when `signer` is still the signed-in user.
    static void nameAcceptedKey(AppViewModel& appViewModel, const AuthResponse& signer,
                                const SigningOutcome& outcome);
};

template <typename Response>
QCoro::Task<SignedReply<Response>>
RequestSigner::send(QObject* flow, AppViewModel& appViewModel, AuthResponse user, QString message,
                    std::function<QCoro::Task<Response>(RequestSignature)> post, bool trace) {
    const QPointer<QObject> sender(flow);
    const QPointer<AppViewModel> app(&appViewModel);
    SignedReply<Response> reply;
    SigningAttempts tried;
    for (;;) {
        QCoro::Task<SigningOutcome> signing = sign(user, message, trace, tried);
        const SigningOutcome outcome = co_await signing;
        if (!sender)
            co_return reply;
        if (!outcome.signature) {
            // After a refusal the service's answer stands: nothing more was sent.
            if (!reply.sent)
                reply.notSentMessage = failureMessage(outcome);
            co_return reply;
        }
        auto [response, error] = co_await flows::attempt(post(*outcome.signature));
        reply.sent = true;
        reply.response = std::move(response);
        reply.error = error;
        if (error)
            co_return reply;
        if (flows::isSuccess(reply.response.errorCode, reply.response.resultCode)) {
            if (app)
                nameAcceptedKey(*app, user, outcome);
            co_return reply;
        }
        if (!outcome.unnamedKey || reply.response.resultCode != ResultCode::signatureNotMatching || !sender)
            co_return reply;
        tried.refused.insert(outcome.unnamedKey->identity);
        if (outcome.unlockUnanswered)
            tried.unlocking = KeyStore::Unlocking::dontAsk;
    }
}
