#include "RemoveUserViewModel.h"

#include "FlowSupport.h"
#include "RequestSigner.h"

#include "api/JsonString.h"
#include "api/Repository.h"
#include "api/ResultCode.h"
#include "app/AppViewModel.h"

#include <QPointer>

RemoveUserViewModel::RemoveUserViewModel(AppViewModel& appViewModel, UserAccountAPIRepository* repository,
                                         QObject* parent)
    : QObject(parent)
    , appViewModel(appViewModel)
    , repository(repository)
    , m_storeReadFailures(flows::showStoreReadFailures(appViewModel, errorMessage)) {}

QString RemoveUserViewModel::currentUserEmail() const {
    const auto& user = appViewModel.authDetails.get();
    return user && user->email ? *user->email : QString();
}

void RemoveUserViewModel::removeUser() {
    const std::optional<AuthResponse> user = appViewModel.authDetails.get();
    appViewModel.isLoading = true;
    if (!user || !user->suid || !user->zid) {
        appViewModel.isLoading = false;
        return;
    }
    // The request works on its own copy: later changes of the current user don't change what is sent.
    sendRemoval(*user);
}

QCoro::Task<> RemoveUserViewModel::sendRemoval(AuthResponse user) {
    if (!repository) {
        appViewModel.isLoading = false;
        co_return;
    }
    const flows::FlowGuard guard(this, appViewModel);
    const QPointer<AppViewModel> app(&appViewModel);
    QCoro::Task<SignedReply<CommonResponse>> sending = RequestSigner::send<CommonResponse>(
        this, appViewModel, user, RequestSigner::manageDeviceMessage(*user.suid, *user.zid),
        [this, user](RequestSignature signature) {
            RemoveDeviceRequest request;
            request.suid = user.suid;
            request.zid = user.zid;
            request.signature = signature.signature;
            request.action = QStringLiteral("remove");
            request.requestZid = user.zid;
            request.timestamp = signature.timestamp;
            return repository->manageDevice(std::move(request));
        });
    const SignedReply<CommonResponse> reply = co_await sending;
    if (guard.flowGone()) {
        // The service has let the device go by now; the user must not stay enrolled here with the dialog
        // gone. The key that signed is named by then, and goes with the user.
        const bool gone = reply.sent && !reply.error &&
                          (flows::isSuccess(reply.response.errorCode, reply.response.resultCode) ||
                           reply.response.resultCode == ResultCode::reqZidDoesNotExist);
        if (gone && app)
            app->removeCurrentUser();
        co_return;
    }
    if (!reply.sent) {
        // Nothing goes out; the overlay must not stay up over a dialog that waits for nothing.
        appViewModel.isLoading = false;
        if (reply.notSentMessage)
            errorMessage = *reply.notSentMessage;
        co_return;
    }
    if (reply.error)
        handleError(reply.error);
    else
        handleRemoveResponse(reply.response);
}

void RemoveUserViewModel::handleRemoveResponse(const CommonResponse& response) {
    appViewModel.isLoading = false;
    if (response.alert && response.alert->message)
        errorMessage = *response.alert->message;
    if (flows::isSuccess(response.errorCode, response.resultCode)) {
        appViewModel.removeCurrentUser();
        return;
    }
    flows::logError(flows::responseLogLine(jsonString(response)), currentUserEmail());
    if (!response.resultCode) {
        errorMessage = flows::unknownErrorMessage;
        return;
    }
    // The service no longer knows this device for the user: it goes from here as well.
    if (*response.resultCode == ResultCode::reqZidDoesNotExist)
        appViewModel.removeCurrentUser();
    errorMessage =
        response.errorMessage ? *response.errorMessage : flows::resultCodeMessage(*response.resultCode);
}

void RemoveUserViewModel::handleError(std::exception_ptr error) {
    flows::logError(localizedDescription(error), currentUserEmail());
    appViewModel.isLoading = false;
    if (const auto message = flows::messageForError(error))
        errorMessage = *message;
}
