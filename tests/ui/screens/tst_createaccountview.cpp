/*
 * Drives the account-creation screen the way a person would, by focusing fields, typing key by
 * key, pressing Return and clicking, on top of FlowFixture's scripted service replies, in-memory
 * key store and manual clock. Each test slot gets a fresh fixture and window from init and has
 * both torn down in cleanup, while the store and key setup happen once in initTestCase. A test
 * scripts the validation or registration reply, fills the first stage, and then follows the screen
 * from enrolment to either the PIN stage or the register-anew question. It checks the result
 * through the view model's properties, the screen's widgets and the number of request bodies the
 * fixture recorded for each endpoint.
 */
#include "flows/FlowFixture.h"

#include "flows/CreateAccountViewModel.h"
#include "storage/AppLogger.h"
#include "support/ConsoleCapture.h"
#include "support/TestKeys.h"
#include "support/WidgetTestSupport.h"
#include "ui/controls/ConfirmationDialogView.h"
#include "ui/controls/ErrorMessageView.h"
#include "ui/screens/ConfirmUserOverrideView.h"
#include "ui/screens/CreateAccountView.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTranslator>
#include <QVBoxLayout>

// These declarations let the data tables below carry stages, fields and optional fields through
// addColumn and QFETCH.
Q_DECLARE_METATYPE(CreateAccountView::Stage)
Q_DECLARE_METATYPE(Field)
Q_DECLARE_METATYPE(std::optional<Field>)

using namespace std::chrono_literals;

namespace {

const QString email = QStringLiteral("Alice@Example.com");
// Six characters, the only length the first stage accepts; typing the sixth one submits on its
// own.
const QString code = QStringLiteral("482913");
// Six digits, all different, with no run of three ascending digits, so it passes every PIN rule
// the messages name.
const QString goodPin = QStringLiteral("135792");
// Expected once the digits typed so far break a rule, e.g. after "123" or "777", but not after
// "13" or "775".
const QString ruleMessage = QStringLiteral(
    "MUST have at least 3 unique numbers. Should NOT have 3 or more sequential numbers or consecutive "
    "identical numbers");
// Shown only when the sixth confirmation digit is typed and the two PINs differ.
const QString mismatchMessage = QStringLiteral("PIN confirmation does not match");
// A successful validation reply naming organisation ORG1, the same organisation storeAlice gives
// the enrolled user.
const QJsonObject validated{{"errorCode", 0}, {"resultCode", 0}, {"orgCode", "ORG1"}};

} // namespace

// Each slot runs between init and cleanup, which rebuild the fixture, window and screen, so no
// stage or typed value carries over from one test to the next.
class TestCreateAccountView : public QObject {
    Q_OBJECT

private:
    // Holds the store and the log for the whole program, so it must outlive every test.
    QTemporaryDir m_dir;
    // The fixture keeps this store, and registerAnewQuestion counts the keys left in it.
    std::shared_ptr<MemoryKeyStore> m_keys = std::make_shared<MemoryKeyStore>();
    std::unique_ptr<FlowFixture> f;
    // Owns the screen through its layout, so resetting it deletes the view and its view model.
    std::unique_ptr<QWidget> m_window;
    CreateAccountView* m_view = nullptr;

    // The view owns the model, so this is valid only while m_view is alive.
    CreateAccountViewModel& flow() { return m_view->viewModel(); }

    // Matches the shell's content size of 800 by 400; the view model works on the fixture's
    // repository, app state and manual clock.
    void showScreen() {
        m_window = std::make_unique<QWidget>();
        widgettest::useWindowLook(*m_window);
        m_window->resize(800, 400);
        auto* layout = new QVBoxLayout(m_window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        m_view = new CreateAccountView(
            *f->app, std::make_unique<CreateAccountViewModel>(f->repository.get(), *f->app, f->clock));
        layout->addWidget(m_view);
        QVERIFY(widgettest::showActive(*m_window));
    }

    // Publishes the field on the app state; the screen moves the keyboard in answer to what is
    // published.
    void focus(std::optional<Field> field) { widgettest::publishFocus(*f->app, field); }

    // Types `text` key by key into whatever holds the keyboard, as a person would after focusing `field`.
    void typeInto(Field field, const QString& text) {
        // A click would put the keyboard back into a field that lost it while still the focused field.
        QWidget* control = m_view->findChild<QWidget*>(fieldName(field));
        QWidget* keyboard = QApplication::focusWidget();
        // The keyboard counts as being in the field when it sits in the control itself or in a
        // child of it, such as one box of a multi-box field.
        const bool typingThere =
            control && keyboard && (keyboard == control || control->isAncestorOf(keyboard));
        // Publishing nothing and then the field makes the publisher carry a change, even when the
        // field is already the one published.
        if (f->app->focusedFieldPublisher.get() != field || !typingThere) {
            focus(std::nullopt);
            focus(field);
        }
        // Each character goes to whatever holds the keyboard at that moment, and the queued events
        // are run after each one, because the screen may move the keyboard on to the next box in
        // between.
        for (const QChar character : text) {
            QWidget* target = QApplication::focusWidget();
            QVERIFY2(target, "nothing holds the keyboard");
            QTest::keyClick(target, character.toLatin1());
            widgettest::settle();
        }
    }

    void pressKey(Qt::Key key) {
        // Falls back to the window when nothing holds the keyboard; queued work is not run here.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : m_window.get();
        QTest::keyClick(target, key);
    }

    // Null during the register-anew question, when the screen shows no Submit button.
    QPushButton* submitButton() { return m_view->findChild<QPushButton*>(QStringLiteral("regSubmitButton")); }

    ErrorMessageView* statusLine() {
        return m_view->findChild<ErrorMessageView*>(QStringLiteral("statusLine"));
    }

    // Counts the requests the fixture recorded for each endpoint; the tests compare these counts
    // to show how many submissions went out.
    int validations() const { return f->bodies("user/registration/validate").size(); }
    int registrations() const { return f->bodies("desktop/user/register").size(); }

    // The first stage filled in by hand; the consent as given.
    void fillFirstStage(const QString& address, const QString& activation, bool consent) {
        // Consent is set on the model between the two fields, so the sixth typed code character,
        // which submits, already sees the consent as given.
        typeInto(Field::regOrgEmail, address);
        flow().isChecked = consent;
        typeInto(Field::regActivationCode, activation);
    }

    // The sixth code character triggers the validation; the helper then waits for the PIN stage
    // and for the focus to land on the new-PIN field.
    void reachPinStage() {
        f->reply("user/registration/validate", validated);
        fillFirstStage(email, code, true);
        QTRY_COMPARE(m_view->stage(), CreateAccountView::Stage::pin);
        QTRY_COMPARE(f->app->focusedFieldPublisher.get(), std::optional(Field::createPin));
    }

    // Alice is enrolled here already with the organisation the service names.
    void storeAlice() {
        // Stored with a lower-case e-mail equal to the one validation sends, which is what makes
        // the screen ask whether to register anew.
        AuthResponse user;
        user.suid = "S-0";
        user.zid = "Z-0";
        user.email = "alice@example.com";
        user.displayEmail = "alice@example.com";
        user.orgCode = "ORG1";
        user.primaryAttr = "P-0";
        user.pin = KeyChain::sha256Hex("975310");
        // A key is made under the user's tag and its identity is stored, so the Yes answer has a
        // real key to remove, as counted in registerAnewQuestion.
        const std::optional<KeyChain::KeyPair> pair = TestKeys::getOrCreateKeyPair("P-0||" + *user.pin);
        QVERIFY(pair);
        user.keyTag = "P-0||" + *user.pin;
        user.keyIdentity = KeyChain::keyIdentity(pair->publicKey);
        CoreDataManager::shared().saveAuthResponse(user);
        // Reloads the stored users into the app state, as happens at start-up.
        f->app->userDetailsList =
            CoreDataManager::shared().readAuthResponses().value_or(std::vector<AuthResponse>{});
    }

    // Returns an empty path when saving fails, which is what the tests check for.
    QString screenshot(const QString& name) { return widgettest::saveScreenshot(*m_window, name); }

private slots:
    // Must run before the first store or key operation; the log goes into the temporary directory
    // as well.
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        FlowFixture::setUpProcess(m_dir, m_keys);
        AppLogger::shared().setLogFilePath(m_dir.filePath("quorvaleapp.log"));
    }

    void init() {
        f = std::make_unique<FlowFixture>();
        // The tab is chosen before the screen is built, so the screen opens on the registration
        // tab.
        f->app->currentTab = TabType::newRegisteration;
        showScreen();
    }

    void cleanup() {
        // Let a registration still out finish against this fixture.
        QTRY_VERIFY(!f->app->isLoading.get());
        // The window, and with it the view and its model, goes before the fixture whose
        // repository, app state and clock the model uses.
        m_window.reset();
        m_view = nullptr;
        f.reset();
    }

    // Without consent, neither a click nor Return on the button sends a request; the arrow cursor
    // marks the button as inert.
    void consentOffKeepsNextInert() {
        f->reply("user/registration/validate", validated);
        fillFirstStage(email, code, false);
        QVERIFY(!m_view->validate());
        QCOMPARE(submitButton()->cursor().shape(), Qt::ArrowCursor);
        QTest::mouseClick(submitButton(), Qt::LeftButton);
        focus(Field::regSubmitButton);
        pressKey(Qt::Key_Return);
        // The short wait gives any queued submission time to go out before the requests are
        // counted.
        QTest::qWait(50);
        QCOMPARE(validations(), 0);
        QVERIFY(!f->app->isLoading.get());
        QCOMPARE(statusLine()->errorMessage(), QString());
        QCOMPARE(m_view->stage(), CreateAccountView::Stage::enrolment);

        // Ticking the box is all that was missing.
        flow().isChecked = true;
        QVERIFY(m_view->validate());
        QCOMPARE(submitButton()->cursor().shape(), Qt::PointingHandCursor);
    }

    // Top-level domains of 2 to 64 letters pass, and 1 or 65 fail; a space, a second @ or an empty
    // local part also refuses the address.
    void emailIsCheckedAsAWhole_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("accepted");

        QTest::newRow("upper case") << "ALICE.B@EXAMPLE.COM" << true;
        QTest::newRow("a dot before the @") << "alice.b@example.com" << true;
        QTest::newRow("two-letter top-level domain") << "alice@example.io" << true;
        QTest::newRow("64-letter top-level domain") << "alice@example." + QString(64, 'a') << true;
        QTest::newRow("65-letter top-level domain") << "alice@example." + QString(65, 'a') << false;
        QTest::newRow("one-letter top-level domain") << "alice@example.c" << false;
        QTest::newRow("a space") << "alice b@example.com" << false;
        QTest::newRow("a second @") << "alice@b@example.com" << false;
        QTest::newRow("no top-level domain") << "alice@example" << false;
        QTest::newRow("nothing before the @") << "@example.com" << false;
    }

    void emailIsCheckedAsAWhole() {
        QFETCH(QString, address);
        QFETCH(bool, accepted);
        flow().isChecked = true;
        flow().activationCode = code;
        typeInto(Field::regOrgEmail, address);
        // The model keeps the address exactly as typed, upper case included.
        QCOMPARE(flow().email.get(), address);
        QCOMPARE(m_view->validate(), accepted);
        // The button's cursor follows the result of validate.
        QCOMPARE(submitButton()->cursor().shape(), accepted ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }

    void activationCodeNeedsSixCharacters_data() {
        QTest::addColumn<QString>("activation");
        QTest::addColumn<bool>("accepted");

        QTest::newRow("five") << "48291" << false;
        QTest::newRow("six") << "482913" << true;
        QTest::newRow("seven") << "4829135" << false;
    }

    void activationCodeNeedsSixCharacters() {
        QFETCH(QString, activation);
        QFETCH(bool, accepted);
        flow().isChecked = true;
        typeInto(Field::regOrgEmail, email);
        // The code is set on the model rather than typed, so no automatic submission happens and
        // only validate is judged.
        flow().activationCode = activation;
        QCOMPARE(m_view->validate(), accepted);
        // Only a typed sixth character submits.
        QTest::qWait(20);
        QCOMPARE(validations(), 0);
    }

    void sixthCharacterSubmitsOnce_data() {
        QTest::addColumn<bool>("pasted");
        QTest::newRow("typed") << false;
        QTest::newRow("pasted into the first box") << true;
    }

    // Whether the six characters are typed or pasted into the first box, exactly one validation
    // goes out, carrying the code and the lower-cased address.
    void sixthCharacterSubmitsOnce() {
        QFETCH(bool, pasted);
        f->reply("user/registration/validate", validated);
        typeInto(Field::regOrgEmail, email);
        flow().isChecked = true;
        if (pasted) {
            focus(Field::regActivationCode);
            QApplication::clipboard()->setText(code);
            // Ctrl+V goes to the box the keyboard moved to after the focus was published.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_V, Qt::ControlModifier);
        } else {
            typeInto(Field::regActivationCode, code.left(5));
            // After five characters, nothing has started loading yet.
            QTest::qWait(20);
            QVERIFY(!f->app->isLoading.get());
            typeInto(Field::regActivationCode, code.right(1));
        }
        QTRY_COMPARE(m_view->stage(), CreateAccountView::Stage::pin);
        // Waiting after the stage change gives a second submission time to arrive before the
        // requests are counted.
        QTest::qWait(50);
        QCOMPARE(validations(), 1);
        const QJsonObject body = f->bodies("user/registration/validate").first();
        QCOMPARE(body.value("activationCode").toString(), code);
        QCOMPARE(body.value("orgEmail").toString(), email.toLower());
    }

    // Return submits only while the Submit button is focused; every other focus, and no focus at
    // all, sends nothing.
    void returnActsOnlyOnTheButton_data() {
        QTest::addColumn<std::optional<Field>>("focused");
        QTest::addColumn<int>("sent");

        QTest::newRow("button") << std::optional(Field::regSubmitButton) << 1;
        QTest::newRow("e-mail field") << std::optional(Field::regOrgEmail) << 0;
        QTest::newRow("consent") << std::optional(Field::agreeTerms) << 0;
        QTest::newRow("tab bar") << std::optional(Field::regTab) << 0;
        QTest::newRow("nothing") << std::optional<Field>() << 0;
    }

    void returnActsOnlyOnTheButton() {
        QFETCH(std::optional<Field>, focused);
        QFETCH(int, sent);
        f->reply("user/registration/validate", validated);
        // Consent stays off while the code is typed, so the sixth character cannot submit; it is
        // turned on afterwards, leaving Return as the only trigger.
        fillFirstStage(email, code, false);
        flow().isChecked = true;
        focus(focused);
        pressKey(Qt::Key_Return);
        if (sent)
            QTRY_COMPARE(m_view->stage(), CreateAccountView::Stage::pin);
        QTest::qWait(20);
        QCOMPARE(validations(), sent);
        // The consent row acts on its own Return; the screen does not submit for it.
        if (focused == Field::agreeTerms)
            QVERIFY(!flow().isChecked.get());
    }

    // A second Return while the first request is out would enrol twice.
    void busyWindowIgnoresReturnClicksAndTheSixthCharacter_data() {
        QTest::addColumn<QString>("action");
        QTest::newRow("Return on the button") << "return";
        QTest::newRow("click on the button") << "click";
        QTest::newRow("sixth character") << "sixth";
    }

    // While the window is busy, each of the three actions sends nothing; once it is free, the same
    // action sends exactly one validation.
    void busyWindowIgnoresReturnClicksAndTheSixthCharacter() {
        QFETCH(QString, action);
        f->reply("user/registration/validate", validated);
        typeInto(Field::regOrgEmail, email);
        // For the "sixth" row, only five characters are typed here, keeping the sixth for the
        // action.
        typeInto(Field::regActivationCode, action == "sixth" ? code.left(5) : code);
        flow().isChecked = true;
        const auto act = [&] {
            if (action == "return") {
                focus(Field::regSubmitButton);
                pressKey(Qt::Key_Return);
            } else if (action == "click") {
                QTest::mouseClick(submitButton(), Qt::LeftButton);
            } else {
                typeInto(Field::regActivationCode, code.right(1));
            }
        };
        // Setting isLoading directly stands for a request already out.
        f->app->isLoading = true;
        act();
        QTest::qWait(50);
        QCOMPARE(validations(), 0);

        // The same action once the window is free again goes through.
        f->app->isLoading = false;
        if (action == "sixth") {
            // The code is cleared so that the typing ends on a sixth character again.
            flow().activationCode = QString();
            typeInto(Field::regActivationCode, code);
        } else {
            act();
        }
        QTRY_COMPARE(m_view->stage(), CreateAccountView::Stage::pin);
        QCOMPARE(validations(), 1);
    }

    // Two Returns with no event processing between them, then a third after queued work has run:
    // one validation still goes out.
    void twoQuickReturnsSendOneValidation() {
        f->reply("user/registration/validate", validated);
        fillFirstStage(email, code, false);
        flow().isChecked = true;
        focus(Field::regSubmitButton);
        pressKey(Qt::Key_Return);
        pressKey(Qt::Key_Return);
        widgettest::settle();
        pressKey(Qt::Key_Return);
        QTRY_COMPARE(m_view->stage(), CreateAccountView::Stage::pin);
        QTest::qWait(50);
        QCOMPARE(validations(), 1);
    }

    // The rule message appears only once the digits typed so far break a rule, so "775" and short
    // PINs show nothing; the mismatch message needs all six confirmation digits.
    void pinStageMessages_data() {
        QTest::addColumn<QString>("newPin");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("valid");

        QTest::newRow("one digit clears") << "1"
                                          << ""
                                          << "" << false;
        QTest::newRow("two digits clear") << "13"
                                          << ""
                                          << "" << false;
        QTest::newRow("third digit in a run") << "123"
                                              << "" << ruleMessage << false;
        QTest::newRow("third identical digit") << "775"
                                               << ""
                                               << "" << false;
        QTest::newRow("three identical digits") << "777"
                                                << "" << ruleMessage << false;
        QTest::newRow("two values only") << "131313"
                                         << "" << ruleMessage << false;
        QTest::newRow("valid PIN, no confirmation") << goodPin << ""
                                                    << "" << false;
        QTest::newRow("confirmation of five") << goodPin << "13579"
                                              << "" << false;
        QTest::newRow("sixth confirmation digit differs") << goodPin << "135790" << mismatchMessage << false;
    }

    void pinStageMessages() {
        QFETCH(QString, newPin);
        QFETCH(QString, confirmation);
        QFETCH(QString, message);
        QFETCH(bool, valid);
        reachPinStage();
        // A stale message is set before typing; the rows that expect an empty message show that
        // each edit rewrites it.
        flow().errorMessage = QStringLiteral("left over");
        typeInto(Field::createPin, newPin);
        if (!confirmation.isEmpty())
            typeInto(Field::confirmPin, confirmation);
        QCOMPARE(m_view->newPin(), newPin);
        QCOMPARE(m_view->confirmPin(), confirmation);
        QCOMPARE(flow().errorMessage.get(), message);
        QCOMPARE(statusLine()->errorMessage(), message);
        QCOMPARE(m_view->validate(), valid);
        // Only one row saves a screenshot, showing the refused PIN.
        if (QTest::currentDataTag() == QByteArrayLiteral("third digit in a run"))
            QVERIFY(!screenshot("registration-pin-refused").isEmpty());
        QCOMPARE(registrations(), 0);
    }

    void equalPinsSubmitOnceAndLeaveTheMessage() {
        // Scripts the registration result, so the matching confirmation can enrol.
        f->checks.enrolAs("S-7", "P-7", "ORG1");
        reachPinStage();
        typeInto(Field::createPin, goodPin);
        typeInto(Field::confirmPin, goodPin.left(5));
        // A message set before the final digit stays as it is when the two PINs match, because a
        // match writes no new message.
        flow().errorMessage = QStringLiteral("kept");
        typeInto(Field::confirmPin, goodPin.right(1));
        QCOMPARE(flow().errorMessage.get(), QStringLiteral("kept"));
        // Submit pressed as well, twice, around the automatic submission: still one registration.
        focus(Field::regSubmitButton);
        pressKey(Qt::Key_Return);
        pressKey(Qt::Key_Return);
        QTRY_VERIFY(flow().showSucces.get());
        QTRY_VERIFY(!f->app->isLoading.get());
        // Waiting after loading has ended lets any extra registration arrive before the count.
        QTest::qWait(300);
        QCOMPARE(registrations(), 1);
        QVERIFY(flow().showSucces.get());
        QCOMPARE(statusLine()->errorMessage(),
                 "Registration complete. You can login by selecting alice@example.com from the login tab.");
        QCOMPARE(statusLine()->isSuccess(), std::optional(true));
        QVERIFY(!screenshot("registration-complete").isEmpty());
        // The switch to the login tab runs on the fixture's manual clock, so advancing it by two
        // seconds is enough.
        f->clock.advance(2s);
        QCOMPARE(f->app->currentTab.get(), TabType::login);
        // Exactly one user is stored after the registration.
        QCOMPARE(CoreDataManager::shared().readAuthResponses().value_or(std::vector<AuthResponse>{}).size(),
                 size_t(1));
    }

    // One activation makes one user: while the completion message shows, Submit sends nothing more however
    // often it is pressed, and its label no longer reads as ready.
    void afterTheCompletionSubmitSendsNothing_data() {
        QTest::addColumn<bool>("byReturn");
        QTest::newRow("Return on Submit") << true;
        QTest::newRow("clicks on Submit") << false;
    }
    void afterTheCompletionSubmitSendsNothing() {
        QFETCH(bool, byReturn);
        f->checks.enrolAs("S-7", "P-7", "ORG1");
        reachPinStage();
        typeInto(Field::createPin, goodPin);
        typeInto(Field::confirmPin, goodPin);
        QTRY_VERIFY(flow().showSucces.get());
        QTRY_VERIFY(!f->app->isLoading.get());
        QCOMPARE(registrations(), 1);

        focus(Field::regSubmitButton);
        // Three presses, each given time for a registration to start and finish, before the count
        // is taken.
        for (int press = 0; press < 3; ++press) {
            if (byReturn)
                pressKey(Qt::Key_Return);
            else
                QTest::mouseClick(submitButton(), Qt::LeftButton);
            widgettest::settle();
            // Each press gets the time a registration takes.
            QTRY_VERIFY(!f->app->isLoading.get());
        }
        QTest::qWait(100);
        QCOMPARE(registrations(), 1);
        QCOMPARE(CoreDataManager::shared().readAuthResponses().value_or(std::vector<AuthResponse>{}).size(),
                 size_t(1));
        // After completion, validate refuses, which is why the button no longer looks ready.
        QVERIFY(!m_view->validate());
        QVERIFY(flow().showSucces.get());
        QVERIFY(!screenshot("registration-complete-submit-resting").isEmpty());
        f->clock.advance(2s);
        QCOMPARE(f->app->currentTab.get(), TabType::login);
    }

    // Each edit is checked once, and the message is written only when the check wants another one: typing
    // a good PIN writes nothing, the mismatch writes once.
    void messageIsWrittenOnlyWhenItChanges() {
        reachPinStage();
        QStringList writes;
        // Held until the test ends, so the sink keeps receiving each write.
        const rx::AnyCancellable watch =
            flow().errorMessage.publisher().sink([&](const QString& message) { writes.append(message); });
        // Drops anything written while subscribing, so only the writes caused by the typing below
        // are counted.
        writes.clear();
        typeInto(Field::createPin, goodPin);
        typeInto(Field::confirmPin, QStringLiteral("13579"));
        QCOMPARE(writes, QStringList{});
        // Makes the confirmation "135790", six digits that differ from the PIN, so the mismatch is
        // written exactly once.
        typeInto(Field::confirmPin, QStringLiteral("0"));
        QCOMPARE(writes, QStringList{mismatchMessage});
        QTest::qWait(50);
        QCOMPARE(writes, QStringList{mismatchMessage});
    }

    // With "ab" typed, Backspace both clears the message and leaves "a".
    void deleteClearsTheMessageAndStillDeletes() {
        typeInto(Field::regOrgEmail, QStringLiteral("ab"));
        flow().errorMessage = QStringLiteral("Invalid activation code");
        pressKey(Qt::Key_Backspace);
        QCOMPARE(flow().errorMessage.get(), QString());
        QCOMPARE(flow().email.get(), QStringLiteral("a"));
    }

    // Backspace first leaves the empty box the keyboard moved on to, then empties the boxes before it; the
    // message follows the PIN that is left.
    void deleteKeepsTheRuleMessageOfARefusedPin() {
        // "1114" breaks the rule because of the three identical digits; the first Backspace only
        // leaves the empty fifth box, the next one leaves "111", still refused, and the third
        // leaves "11", which clears the message.
        reachPinStage();
        typeInto(Field::createPin, QStringLiteral("1114"));
        QCOMPARE(flow().errorMessage.get(), ruleMessage);
        const QList<QPair<QString, QString>> steps{
            {"1114", ruleMessage}, {"111", ruleMessage}, {"11", QString()}};
        for (const auto& [left, message] : steps) {
            pressKey(Qt::Key_Backspace);
            widgettest::settle();
            QCOMPARE(m_view->newPin(), left);
            QCOMPARE(flow().errorMessage.get(), message);
        }
    }

    // Changing the code to a non-empty value clears the message; emptying it leaves "Invalid
    // activation code" in place.
    void activationCodeChangeClearsAMessage_data() {
        QTest::addColumn<QString>("activation");
        QTest::addColumn<QString>("message");
        QTest::newRow("non-empty code") << "4"
                                        << "";
        QTest::newRow("empty code") << ""
                                    << "Invalid activation code";
    }

    void activationCodeChangeClearsAMessage() {
        QFETCH(QString, activation);
        QFETCH(QString, message);
        // Starting from "9" makes the next assignment a real change, even when it is empty.
        flow().activationCode = QStringLiteral("9");
        flow().errorMessage = QStringLiteral("Invalid activation code");
        flow().activationCode = activation;
        widgettest::settle();
        QCOMPARE(flow().errorMessage.get(), message);
    }

    // The code is a secret: the trace of the typing never shows it.
    void activationCodeTraceIsMasked() {
        // Collects the console lines printed while it is alive.
        ConsoleCapture console;
        typeInto(Field::regActivationCode, code);
        const QStringList lines = console.lines().filter("activationCode");
        QVERIFY(lines.contains(QStringLiteral("activationCode: ******")));
        // No line may contain any prefix of the code of two characters or more, which also covers
        // partial traces printed during the typing.
        for (const QString& line : console.lines())
            for (qsizetype length = 2; length <= code.size(); ++length)
                QVERIFY2(!line.contains(code.left(length)), qPrintable(line));
    }

    void emailRequestIsRedirected_data() {
        QTest::addColumn<bool>("enrolled");
        QTest::addColumn<Field>("expected");
        QTest::newRow("choosing the PIN") << false << Field::createPin;
        QTest::newRow("register-anew question") << true << Field::userDeletetionYes;
    }

    // Once the screen has moved on, publishing the e-mail field is sent to that stage's own field
    // instead.
    void emailRequestIsRedirected() {
        QFETCH(bool, enrolled);
        QFETCH(Field, expected);
        if (enrolled)
            storeAlice();
        f->reply("user/registration/validate", validated);
        fillFirstStage(email, code, true);
        QTRY_COMPARE(m_view->stage(),
                     enrolled ? CreateAccountView::Stage::registerAnew : CreateAccountView::Stage::pin);
        QTRY_COMPARE(f->app->focusedFieldPublisher.get(), std::optional(expected));
        // Unfocusing first makes the e-mail request a change the screen sees.
        focus(Field::unfocus);
        focus(Field::regOrgEmail);
        QCOMPARE(f->app->focusedFieldPublisher.get(), std::optional(expected));
    }

    // Yes goes to the PIN stage and removes Alice's stored user and key; No returns to a cleared
    // first stage and keeps both.
    void registerAnewQuestion_data() {
        QTest::addColumn<bool>("yes");
        QTest::addColumn<bool>("byKeyboard");
        QTest::addColumn<CreateAccountView::Stage>("stage");
        QTest::addColumn<std::optional<Field>>("focusAfter");

        QTest::newRow("Return on Yes")
            << true << true << CreateAccountView::Stage::pin << std::optional(Field::createPin);
        QTest::newRow("click on Yes")
            << true << false << CreateAccountView::Stage::pin << std::optional(Field::createPin);
        QTest::newRow("Return on No")
            << false << true << CreateAccountView::Stage::enrolment << std::optional(Field::regOrgEmail);
        QTest::newRow("click on No") << false << false << CreateAccountView::Stage::enrolment
                                     << std::optional(Field::userDeletetionYes);
    }

    void registerAnewQuestion() {
        QFETCH(bool, yes);
        QFETCH(bool, byKeyboard);
        QFETCH(CreateAccountView::Stage, stage);
        QFETCH(std::optional<Field>, focusAfter);
        storeAlice();
        f->reply("user/registration/validate", validated);
        fillFirstStage(email, code, true);
        QTRY_COMPARE(m_view->stage(), CreateAccountView::Stage::registerAnew);
        QTRY_COMPARE(f->app->focusedFieldPublisher.get(), std::optional(Field::userDeletetionYes));
        auto* dialog = m_view->findChild<ConfirmUserOverrideView*>();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        // The Submit button is gone while the question shows.
        QVERIFY(!m_view->findChild<QPushButton*>(QStringLiteral("regSubmitButton")));
        if (yes && byKeyboard)
            QVERIFY(!screenshot("registration-register-anew").isEmpty());

        if (byKeyboard) {
            // The keyboard starts on Yes, so No needs focusing before Return.
            if (!yes)
                focus(Field::userDeletionNo);
            pressKey(Qt::Key_Return);
        } else {
            QTest::mouseClick(yes ? dialog->firstButton() : dialog->secondButton(), Qt::LeftButton);
        }
        QTRY_COMPARE(m_view->stage(), stage);
        widgettest::settle();
        QCOMPARE(f->app->focusedFieldPublisher.get(), focusAfter);
        QCOMPARE(CoreDataManager::shared().readAuthResponses().value_or(std::vector<AuthResponse>{}).size(),
                 size_t(yes ? 0 : 1));
        // Polled because the key may be removed after the stage has already changed.
        QTRY_COMPARE(m_keys->count("P-0||" + KeyChain::sha256Hex("975310")), yes ? 0 : 1);
        QTRY_VERIFY(FlowFixture::removedKeysDeleted());
        if (!yes) {
            // No empties the first stage, consent included, so nothing can be submitted until it
            // is filled in again.
            QCOMPARE(flow().email.get(), QString());
            QCOMPARE(flow().activationCode.get(), QString());
            QVERIFY(!flow().isChecked.get());
            QVERIFY(!m_view->validate());
        }
    }

    void screenshotsOfTheStages() {
        // Consent is set only after the code is typed, so the sixth character does not submit
        // before the first screenshot.
        typeInto(Field::regOrgEmail, email);
        typeInto(Field::regActivationCode, code);
        flow().isChecked = true;
        focus(Field::regSubmitButton);
        QVERIFY(!screenshot("registration-stage-1").isEmpty());
        f->reply("user/registration/validate", validated);
        pressKey(Qt::Key_Return);
        QTRY_COMPARE(m_view->stage(), CreateAccountView::Stage::pin);
        typeInto(Field::createPin, goodPin);
        // Four confirmation digits keep the registration from submitting while the second
        // screenshot is taken.
        typeInto(Field::confirmPin, goodPin.left(4));
        QVERIFY(!screenshot("registration-stage-2").isEmpty());
    }

    // The screen's fixed texts are looked up as localisable literals, like the rest of the window's.
    void fixedTextsAreLocalisable_data() {
        QTest::addColumn<CreateAccountView::Stage>("stage");
        QTest::addColumn<QString>("text");
        using Stage = CreateAccountView::Stage;
        for (const char* text : {"New Registration", "Organization Email Address", "Next", "I agree to the",
                                 " Terms of Service ", "and the", " Privacy Policy "})
            QTest::addRow("first stage: %s", text) << Stage::enrolment << QString::fromLatin1(text);
        QTest::newRow("PIN stage: Submit") << Stage::pin << QStringLiteral("Submit");
        for (const char* text :
             {"This email ID is already registered.", "Would you like to register as a new user",
              "and erase all existing user data?", "Yes", "No"})
            QTest::addRow("register anew: %s", text) << Stage::registerAnew << QString::fromLatin1(text);
    }
    void fixedTextsAreLocalisable() {
        QFETCH(CreateAccountView::Stage, stage);
        QFETCH(QString, text);
        // Marks every text it is asked for, as a translation would replace it.
        class MarkingTranslator : public QTranslator {
        public:
            bool isEmpty() const override { return false; }
            QString translate(const char*, const char* source, const char*, int) const override {
                return QStringLiteral("<%1>").arg(QString::fromUtf8(source));
            }
        } translator;
        // Installed only while the view is built, so a text shows the brackets only when it was
        // looked up through translation during construction.
        QVERIFY(QCoreApplication::installTranslator(&translator));
        auto model = std::make_unique<CreateAccountViewModel>(f->repository.get(), *f->app, f->clock);
        // The model's flags decide the stage: isUserValidated gives the PIN stage and
        // showUserExistWarning the register-anew question.
        model->isUserValidated = stage == CreateAccountView::Stage::pin;
        model->showUserExistWarning = stage == CreateAccountView::Stage::registerAnew;
        // A separate view on the stack, independent of m_view, built under the translator.
        CreateAccountView view(*f->app, std::move(model));
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(view.stage(), stage);
        QStringList shown;
        for (const QLabel* label : view.findChildren<QLabel*>())
            shown << label->text();
        for (const QAbstractButton* button : view.findChildren<QAbstractButton*>())
            shown << button->text();
        // On failure, the message lists every shown text, separated by "|".
        QVERIFY2(shown.contains(QStringLiteral("<%1>").arg(text)), qPrintable(shown.join(QLatin1Char('|'))));
    }
};

// Creates the application object and runs the slots; the moc include is needed because the
// Q_OBJECT class is defined in this file.
QTEST_MAIN(TestCreateAccountView)
#include "tst_createaccountview.moc"
