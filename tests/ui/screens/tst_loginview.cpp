/*
 * Widget tests of the PIN unlock screen, each run through a fresh ScreenFixture. A test stores
 * users in the shared store, shows a LoginViewView over a new HomeViewModel, and then types,
 * pastes or presses keys. It then checks the chosen user, the status line, the PIN boxes, the
 * stored records and keys, and whether the app moved to the home tab. initTestCase prepares the
 * process once with a temporary folder and an in-memory key store. init and cleanup build and drop
 * the fixture around every test, so the screen pointer is only good between showScreen and
 * cleanup. Data-driven tests name their user set by a string that usersOf turns into records.
 */
#include "ScreenFixture.h"

#include "flows/HomeViewModel.h"
#include "ui/controls/CustomTextField.h"
#include "ui/controls/ErrorMessageView.h"
#include "ui/controls/OTPFieldView.h"
#include "ui/screens/DropDownButtonView.h"
#include "ui/screens/LoginViewView.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QPushButton>

using namespace std::chrono_literals;

namespace {

// Shown both by the view model's errorMessage and by the ErrorMessageView when a full PIN arrives
// with no user chosen.
const QString chooseUserMessage = QStringLiteral("Please choose a user and enter PIN");
// The status line expected once the lockout test's run of wrong PINs has gone past the temporary
// lock.
const QString permanentlyLocked =
    QStringLiteral("Your account is permanently locked. Please contact helpdesk");
// Wrong for every user below.
const QString wrongPin = QStringLiteral("864209");

// Builds a stored record whose other identifiers derive from the zid by prefix: "Z1" gives suid
// "S-Z1", orgCode "ORG-Z1" and primaryAttr "P-Z1". The PIN is kept only as its SHA-256 hex, so the
// screen has to hash what is typed to compare it.
AuthResponse user(const QString& zid, const QString& email, std::optional<QString> displayEmail,
                  const QString& pin) {
    AuthResponse record;
    record.suid = QStringLiteral("S-") + zid;
    record.zid = zid;
    record.email = email;
    record.displayEmail = std::move(displayEmail);
    // For "Z2" this yields "ORG-Z2", the same text oneAddressTwice appends to the second display
    // address.
    record.orgCode = QStringLiteral("ORG-") + zid;
    record.primaryAttr = QStringLiteral("P-") + zid;
    // keyTag joins this hash with primaryAttr, so the key tag changes whenever the PIN changes.
    record.pin = KeyChain::sha256Hex(pin);
    return record;
}

// Three users of three addresses.
std::vector<AuthResponse> threeUsers() {
    // Each user has a different PIN, and wrongPin matches none of them.
    return {user("Z1", "ann@example.com", "ann@example.com", "135792"),
            user("Z2", "bob@example.com", "bob@example.com", "246813"),
            user("Z3", "cat@example.com", "cat@example.com", "975310")};
}

// One address enrolled with two organisations, told apart on screen by the organisation.
std::vector<AuthResponse> oneAddressTwice() {
    // Same email and different zids and PINs; only the display text, and the place in the list,
    // tell them apart.
    return {user("Z1", "sam@example.com", "sam@example.com", "135792"),
            user("Z2", "sam@example.com", "sam@example.com (ORG-Z2)", "246813")};
}

// The same, shown alike: both are shown by the bare address, as the store first keeps them.
std::vector<AuthResponse> oneAddressTwiceShownAlike() {
    // With identical labels the chooser can only tell the two users apart by their index, which
    // the menu and arrow-key tests rely on.
    return {user("Z1", "sam@example.com", "sam@example.com", "135792"),
            user("Z2", "sam@example.com", "sam@example.com", "246813")};
}

// Every name other than "three" and "one address", including "shown alike", gives the set shown
// alike.
std::vector<AuthResponse> usersOf(const QString& set) {
    if (set == QStringLiteral("three"))
        return threeUsers();
    if (set == QStringLiteral("one address"))
        return oneAddressTwice();
    return oneAddressTwiceShownAlike();
}

} // namespace

class TestLoginView : public QObject {
    Q_OBJECT

private:
    // Lives for the whole test program and is handed to setUpProcess as the home of the store.
    QTemporaryDir m_dir;
    // Kept here as well as in the process setup so tests can count the keys stored under a tag.
    std::shared_ptr<MemoryKeyStore> m_keys = std::make_shared<MemoryKeyStore>();
    // Replaced in every init, so no state carries from one test into the next.
    std::unique_ptr<ScreenFixture> f;
    // Not owned; it is set by showScreen from what f->show returns and cleared in cleanup.
    LoginViewView* m_screen = nullptr;

    // Dereferences m_screen, so it may only be called after showScreen.
    LoginViewView& screen() { return *m_screen; }

    void showScreen() {
        // The HomeViewModel is given the fixture's own clock, so clock.advance in a test moves the
        // time that the lock logic reads.
        m_screen = f->show(new LoginViewView(
            *f->app, std::make_unique<HomeViewModel>(f->repository.get(), *f->app, f->clock)));
    }

    std::optional<QString> chosenZid() const {
        // Empty both when nothing is chosen and when the chosen option carries no zid.
        return m_screen->selectedOption() ? m_screen->selectedOption()->zid : std::nullopt;
    }

    // Focusing the PIN field first makes the typed digits go into the PIN boxes. settle lets any
    // queued unlock or reset run before the caller checks the result.
    void typePin(const QString& pin) {
        f->focus(Field::loginPassword);
        f->type(pin);
        f->settle();
    }

    // An unlock is judged only by the current tab having become the home screen.
    bool unlocked() const { return f->app->currentTab.get() == TabType::homeScreen; }

    // A store that returns no list counts as empty. A record without a zid adds an empty string,
    // so it still shows up in the count.
    static QStringList storedZids() {
        QStringList zids;
        for (const AuthResponse& stored :
             CoreDataManager::shared().readAuthResponses().value_or(std::vector<AuthResponse>{}))
            zids.append(stored.zid.value_or(QString()));
        return zids;
    }

    // Dereferences primaryAttr and pin without checking them; records from user() always have
    // both. For Z1 the tag is "P-Z1||" followed by the hash of "135792".
    static QString keyTag(const AuthResponse& record) { return *record.primaryAttr + "||" + *record.pin; }

    // Takes the first ErrorMessageView under the host; the screen is expected to hold exactly one.
    QString statusLine() const { return f->host.findChild<ErrorMessageView*>()->errorMessage(); }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        ScreenFixture::setUpProcess(m_dir, m_keys);
    }

    void init() { f = std::make_unique<ScreenFixture>(); }

    // The fixture owns the window the screen lives in, so the pointer is cleared along with it.
    void cleanup() {
        f.reset();
        m_screen = nullptr;
    }

    void aLoneUserIsChosenAndTheSixthDigitUnlocks_data() {
        QTest::addColumn<bool>("pasted");
        QTest::newRow("typed") << false;
        QTest::newRow("pasted") << true;
    }
    // A single stored user is chosen on show with no menu. Typed, five digits leave the app locked
    // and the sixth unlocks it; pasted, Ctrl+V with the six digits on the clipboard does the same
    // in one step.
    void aLoneUserIsChosenAndTheSixthDigitUnlocks() {
        QFETCH(bool, pasted);
        const AuthResponse only = user("Z1", "ann@example.com", "ann@example.com", "135792");
        f->storeUsers({only});
        showScreen();
        auto* chooser = f->host.findChild<DropDownButtonView*>();
        QCOMPARE(chosenZid(), only.zid);
        QVERIFY(!chooser->showsMenu());
        QCOMPARE(chooser->shownText(), QStringLiteral("ann@example.com"));

        if (pasted) {
            QGuiApplication::clipboard()->setText(QStringLiteral("135792"));
            f->focus(Field::loginPassword);
            QTest::keyClick(f->keyTarget(), Qt::Key_V, Qt::ControlModifier);
        } else {
            typePin(QStringLiteral("13579"));
            QVERIFY(!unlocked());
            f->type(QStringLiteral("2"));
        }
        f->settle();
        QVERIFY(unlocked());
        QCOMPARE(f->app->tabs.get(), loggedInTabs);
        QCOMPARE(f->app->authDetails.get()->zid, only.zid);
        QVERIFY(f->app->isSignedIn());
    }

    // Each row gives a user set, a key sequence and the expected index, where -1 means nothing
    // chosen. Tracing "three" with Down, Down, Down: the first Down picks index 0 and the next two
    // move to 1 and 2. A fourth Down stays at 2, and Up with nothing chosen leaves nothing chosen.
    void downAndUpMoveByPlaceInTheList_data() {
        QTest::addColumn<QString>("users");
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<int>("chosen");
        // The keys are held as ints in a QList so they fit a data column, and are cast back to
        // Qt::Key when pressed.
        const int down = Qt::Key_Down;
        const int up = Qt::Key_Up;
        QTest::newRow("Down with nothing chosen takes the first") << "three" << QList{down} << 0;
        QTest::newRow("Down twice more reaches the third") << "three" << QList{down, down, down} << 2;
        QTest::newRow("Down on the last keeps it") << "three" << QList{down, down, down, down} << 2;
        QTest::newRow("Up on the first keeps it") << "three" << QList{down, up} << 0;
        QTest::newRow("Up from the third") << "three" << QList{down, down, down, up} << 1;
        QTest::newRow("Up with nothing chosen changes nothing") << "three" << QList{up} << -1;
        QTest::newRow("one address: Down passes the first") << "one address" << QList{down, down} << 1;
        QTest::newRow("one address: Up comes back") << "one address" << QList{down, down, up} << 0;
        QTest::newRow("one address shown alike: Down passes the first") << "shown alike" << QList{down, down} << 1;
        QTest::newRow("one address shown alike: Down stops at the last")
            << "shown alike" << QList{down, down, down} << 1;
    }
    void downAndUpMoveByPlaceInTheList() {
        QFETCH(QString, users);
        QFETCH(QList<int>, keys);
        QFETCH(int, chosen);
        const std::vector<AuthResponse> list = usersOf(users);
        f->storeUsers(list);
        showScreen();
        f->focus(Field::loginUsers);
        for (int key : keys)
            f->press(Qt::Key(key));
        f->settle();
        // Maps -1 to no user, and any other index to the zid at that place in the stored order.
        QCOMPARE(chosenZid(), chosen < 0 ? std::nullopt : list[size_t(chosen)].zid);
        auto* chooser = f->host.findChild<DropDownButtonView*>();
        // The chooser's label must follow the selection, including the label for no selection.
        QCOMPARE(chooser->shownText(), DropDownButtonView::userKey(screen().selectedOption()));
    }

    // With two users the chooser shows a menu with one action per user. Triggering the second
    // action chooses list[1] even though both entries read the same.
    void theMenuChoosesByPlace() {
        const std::vector<AuthResponse> list = oneAddressTwiceShownAlike();
        f->storeUsers(list);
        showScreen();
        auto* chooser = f->host.findChild<DropDownButtonView*>();
        QVERIFY(chooser->showsMenu());
        QCOMPARE(chooser->menu()->actions().size(), 2);
        chooser->menu()->actions().at(1)->trigger();
        QCOMPARE(chosenZid(), list[1].zid);
    }

    // The entries are yellow capsules, a little see-through; only the one under a pressed button turns grey.
    void aMenuEntryTurnsGreyWhilePressed_data() {
        QTest::addColumn<bool>("pressed");
        QTest::addColumn<QColor>("expected");
        QColor seeThrough(Qt::yellow);
        seeThrough.setAlphaF(0.75);
        const QColor under = namedColor(QStringLiteral("mainBg"));
        // Blends one channel of yellow at alpha 0.75 over mainBg: round(top*0.75 + bottom*0.25).
        // For example, a mainBg red of 40 gives round(191.25 + 10) = 201. Yellow's blue is 0, so
        // that channel is a quarter of mainBg's blue.
        const auto over = [&](int top, int bottom) { return qRound(top * 0.75 + bottom * 0.25); };
        QTest::newRow("under the pointer")
            << false << QColor(over(255, under.red()), over(255, under.green()), over(0, under.blue()));
        QTest::newRow("pressed") << true << QColor(Qt::gray);
    }
    // Pops the menu up, hovers the second entry and, for the pressed row, holds the left button.
    // It grabs the menu and samples one pixel inside the capsule. The button is released before
    // the menu is hidden, so the press does not carry on past the test.
    void aMenuEntryTurnsGreyWhilePressed() {
        QFETCH(bool, pressed);
        QFETCH(QColor, expected);
        f->storeUsers(threeUsers());
        showScreen();
        QMenu* menu = f->host.findChild<DropDownButtonView*>()->menu();
        menu->popup(f->host.mapToGlobal(QPoint(40, 40)));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        const QRect entry = menu->actionGeometry(menu->actions().at(1));
        QTest::mouseMove(menu, entry.center());
        if (pressed)
            QTest::mousePress(menu, Qt::LeftButton, {}, entry.center());
        // Inside the capsule, before the text.
        const QImage shown = menu->grab().toImage();
        // The saved image is only for inspection; whether saving succeeds is not checked.
        shown.save(QCoreApplication::applicationDirPath() +
                   QStringLiteral("/screenshots/user-menu-%1.png").arg(pressed ? "pressed" : "hovered"));
        const QColor seen =
            shown.pixelColor((entry.topLeft() + QPoint(8, entry.height() / 2)) * shown.devicePixelRatio());
        if (pressed)
            QTest::mouseRelease(menu, Qt::LeftButton, {}, entry.center());
        menu->hide();
        // Each channel may differ by up to 2, which allows for rounding in the blend. A failure
        // prints the colour actually seen.
        QVERIFY2(qAbs(seen.red() - expected.red()) <= 2 && qAbs(seen.green() - expected.green()) <= 2 &&
                     qAbs(seen.blue() - expected.blue()) <= 2,
                 qPrintable(seen.name()));
    }

    void returnUnlocksOnlyFromTheUnlockButton_data() {
        QTest::addColumn<Field>("focus");
        QTest::addColumn<bool>("unlocks");
        QTest::newRow("PIN field") << Field::loginPassword << false;
        QTest::newRow("user chooser") << Field::loginUsers << false;
        QTest::newRow("Unlock App") << Field::unlockApp << true;
    }
    // The PIN is typed while isLoading is set, so the sixth digit cannot unlock on its own.
    // isUnlockReady then confirms that a user and a full PIN are in place, and Return is pressed
    // with each field focused in turn. Only the Unlock App button unlocks.
    void returnUnlocksOnlyFromTheUnlockButton() {
        QFETCH(Field, focus);
        QFETCH(bool, unlocks);
        f->storeUsers(threeUsers());
        showScreen();
        f->focus(Field::loginUsers);
        f->press(Qt::Key_Down);
        QCOMPARE(chosenZid(), QStringLiteral("Z1"));
        // Six digits typed under the busy overlay unlock nothing and stay.
        f->app->isLoading = true;
        typePin(QStringLiteral("135792"));
        f->app->isLoading = false;
        QVERIFY(!unlocked());
        QVERIFY(screen().isUnlockReady());

        f->focus(focus);
        f->press(Qt::Key_Return);
        f->settle();
        QCOMPARE(unlocked(), unlocks);
    }

    // With three users none is chosen on show, so a full PIN sets the message in both the view
    // model and the view, and leaves authDetails empty.
    void sixDigitsWithoutAUserAskForOne() {
        f->storeUsers(threeUsers());
        showScreen();
        typePin(QStringLiteral("135792"));
        QCOMPARE(screen().viewModel().errorMessage.get(), chooseUserMessage);
        QCOMPARE(f->host.findChild<ErrorMessageView*>()->errorMessage(), chooseUserMessage);
        QVERIFY(!f->app->authDetails.get());
        QVERIFY(!unlocked());
    }

    void theSecondOfOneAddressIsCheckedWithItsOwnPin_data() {
        QTest::addColumn<QString>("users");
        QTest::newRow("told apart on screen") << "one address";
        QTest::newRow("shown alike") << "shown alike";
    }
    // Two Downs reach the second user, and its own PIN 246813 must unlock that user even when the
    // first shares its address or label.
    void theSecondOfOneAddressIsCheckedWithItsOwnPin() {
        QFETCH(QString, users);
        const std::vector<AuthResponse> list = usersOf(users);
        f->storeUsers(list);
        // The first user was the current one before, as after a logout.
        f->app->authDetails = list[0];
        showScreen();
        f->focus(Field::loginUsers);
        f->press(Qt::Key_Down);
        f->press(Qt::Key_Down);
        typePin(QStringLiteral("246813"));
        // If the unlock fails, the view model's error text is printed as the failure message.
        QVERIFY2(unlocked(), qPrintable(screen().viewModel().errorMessage.get()));
        QCOMPARE(f->app->authDetails.get()->zid, list[1].zid);
    }

    void nothingUnlocksWhileBusy_data() {
        QTest::addColumn<bool>("byReturn");
        QTest::newRow("click") << false;
        QTest::newRow("Return on Unlock App") << true;
    }
    // A sixth digit under the busy overlay neither unlocks nor is dropped from the boxes. The same
    // action, a click or Return on Unlock App, is then refused while busy and succeeds once
    // isLoading is cleared.
    void nothingUnlocksWhileBusy() {
        QFETCH(bool, byReturn);
        f->storeUsers({user("Z1", "ann@example.com", "ann@example.com", "135792")});
        showScreen();
        typePin(QStringLiteral("13579"));
        f->app->isLoading = true;
        f->type(QStringLiteral("2"));
        f->settle();
        QVERIFY2(!unlocked(), "the sixth digit unlocked under the busy overlay");
        QCOMPARE(screen().pinValue(), QStringLiteral("135792"));

        auto* button = f->child<QPushButton>(Field::unlockApp);
        const auto act = [&] {
            if (byReturn) {
                f->focus(Field::unlockApp);
                f->press(Qt::Key_Return);
            } else {
                QTest::mouseClick(button, Qt::LeftButton);
            }
            f->settle();
        };
        act();
        QVERIFY(!unlocked());
        f->app->isLoading = false;
        act();
        QVERIFY(unlocked());
    }

    // The store is swapped for one user and isRemoveUser is raised, as a reload would. After
    // settle the partial PIN is gone, the lone user is chosen, and the screen has put the flag
    // back to false.
    void aReloadEmptiesThePinAndChoosesTheLoneUser() {
        const std::vector<AuthResponse> list = threeUsers();
        f->storeUsers({list[0], list[1]});
        showScreen();
        f->focus(Field::loginUsers);
        f->press(Qt::Key_Down);
        f->press(Qt::Key_Down);
        typePin(QStringLiteral("246"));
        QCOMPARE(screen().pinValue(), QStringLiteral("246"));

        CoreDataManager::shared().deleteAllUsers();
        f->storeUsers({list[0]});
        f->app->isRemoveUser = true;
        f->settle();
        QVERIFY(screen().pinValue().isEmpty());
        QCOMPARE(chosenZid(), list[0].zid);
        QVERIFY(!f->app->isRemoveUser.get());
    }

    // The choose-user message is raised first; the Backspaces then show that editing the PIN
    // clears it, and that only the second Backspace removes a digit.
    void deleteInThePinClearsTheStatusLine() {
        f->storeUsers(threeUsers());
        showScreen();
        typePin(QStringLiteral("135792"));
        QCOMPARE(screen().viewModel().errorMessage.get(), chooseUserMessage);
        f->type(QStringLiteral("13"));
        // The first Backspace steps back from the empty third box, the second empties the second.
        f->press(Qt::Key_Backspace);
        f->settle();
        QVERIFY(screen().viewModel().errorMessage->isEmpty());
        f->press(Qt::Key_Backspace);
        f->settle();
        QCOMPARE(screen().pinValue(), QStringLiteral("1"));
    }

    // The first user is locked out for good and removed. Nothing answers the users check here, as when the
    // device is offline, so only the removal itself can make the screen let go of that user: it chooses
    // again from the users left, and neither the old PIN nor another wrong one stores the record again.
    void aUserLockedOutForGoodStaysGone_data() {
        QTest::addColumn<bool>("another");
        QTest::addColumn<QString>("typedAfter");
        QTest::newRow("two users, its old PIN") << true << "135792";
        QTest::newRow("two users, a wrong PIN") << true << wrongPin;
        QTest::newRow("the only user, its old PIN") << false << "135792";
    }
    // Both users have a device key before the lockout. After it, the locked-out record is gone
    // from the store while its key stays. Later PINs neither bring the record back nor touch the
    // other user's key.
    void aUserLockedOutForGoodStaysGone() {
        QFETCH(bool, another);
        QFETCH(QString, typedAfter);
        const AuthResponse lockedOut = user("Z1", "ann@example.com", "ann@example.com", "135792");
        const AuthResponse other = user("Z2", "bob@example.com", "bob@example.com", "246813");
        f->storeUsers(another ? std::vector{lockedOut, other} : std::vector{lockedOut});
        QVERIFY(!ScreenFixture::deviceKeyPem(lockedOut).isEmpty());
        QVERIFY(!ScreenFixture::deviceKeyPem(other).isEmpty());
        showScreen();
        if (another) {
            f->focus(Field::loginUsers);
            f->press(Qt::Key_Down);
        }
        QCOMPARE(chosenZid(), lockedOut.zid);

        // Uncounted, three before the lock, the lock; then past it, five more and the last.
        for (int attempt = 0; attempt < 5; ++attempt)
            typePin(wrongPin);
        // Moves the fixture clock past the 30-minute wait named in the temporary-lock message, so
        // the next wrong PINs count again.
        f->clock.advance(31min);
        for (int attempt = 0; attempt < 6; ++attempt)
            typePin(wrongPin);
        QCOMPARE(statusLine(), permanentlyLocked);
        QVERIFY(!f->saveScreenshot(QStringLiteral("unlock-locked-out-for-good")).isEmpty());
        // Only Z2 stays stored when there were two users; none stays when the locked-out user was
        // alone.
        QCOMPARE(storedZids(), another ? QStringList{"Z2"} : QStringList{});
        // Its record names no key (an earlier version's user): the key under its tags is left where it lies.
        QCOMPARE(m_keys->count(keyTag(lockedOut)), 1);
        QVERIFY(!f->app->authDetails.get());
        // The screen moves the selection to the remaining user, or clears it when none is left.
        QCOMPARE(chosenZid(), another ? other.zid : std::nullopt);

        typePin(typedAfter);
        QVERIFY(!unlocked());
        QCOMPARE(storedZids(), another ? QStringList{"Z2"} : QStringList{});
        // A PIN typed after the lockout goes to the other user, if one is chosen; either way it
        // must not make the removed user current.
        QVERIFY(!f->app->authDetails.get() || f->app->authDetails.get()->zid == other.zid);
        QCOMPARE(m_keys->count(keyTag(lockedOut)), 1);
        QCOMPARE(m_keys->count(keyTag(other)), 1);
    }

    // The store can lose the chosen user before the screen hears of it (the users check deletes first and
    // reloads later); a PIN typed in between must not store that user again, right or wrong.
    void aUserDeletedMeanwhileIsNotStoredAgain_data() {
        QTest::addColumn<QString>("pin");
        QTest::newRow("its PIN") << "135792";
        QTest::newRow("a wrong PIN") << wrongPin;
    }
    // The chosen user is removed from the store while the screen still lists it. Either PIN must
    // then fail, leave only Z2 stored, and ask for a user.
    void aUserDeletedMeanwhileIsNotStoredAgain() {
        QFETCH(QString, pin);
        const std::vector<AuthResponse> list = threeUsers();
        f->storeUsers({list[0], list[1]});
        showScreen();
        f->focus(Field::loginUsers);
        f->press(Qt::Key_Down);
        QCOMPARE(chosenZid(), list[0].zid);
        CoreDataManager::shared().deleteAuthResponse(*list[0].zid);

        typePin(pin);
        QVERIFY(!unlocked());
        QCOMPARE(storedZids(), QStringList{"Z2"});
        QVERIFY(!f->app->authDetails.get());
        QCOMPARE(statusLine(), chooseUserMessage);
    }

    // The chosen user is deleted and the list reloaded to the one user left, but the screen's queued reset
    // has not run when the sixth digit comes: the PIN was typed for the deleted user, and counts for nobody.
    void aPinForAUserDeletedMeanwhileIsNotTriedOnAnother() {
        const std::vector<AuthResponse> list = threeUsers();
        AuthResponse bob = list[1];
        // bob starts with one invalid attempt, so an attempt wrongly counted against him would
        // show as 2.
        bob.invalidAttemptCount = 1;
        f->storeUsers({list[0], bob});
        showScreen();
        f->focus(Field::loginUsers);
        f->press(Qt::Key_Down);
        QCOMPARE(chosenZid(), list[0].zid);
        CoreDataManager::shared().deleteAuthResponse(*list[0].zid);
        // Reloads the app's list to bob alone without letting the screen's queued reset run, so
        // the screen still holds the deleted choice.
        f->app->userDetailsList =
            CoreDataManager::shared().readAuthResponses().value_or(std::vector<AuthResponse>{});

        typePin(wrongPin);
        QCOMPARE(statusLine(), chooseUserMessage);
        QVERIFY(!f->app->authDetails.get());
        const auto stored =
            CoreDataManager::shared().readAuthResponses().value_or(std::vector<AuthResponse>{});
        QCOMPARE(stored.size(), size_t(1));
        // bob's count stays at 1: the wrong PIN was not counted against him.
        QCOMPARE(stored[0].invalidAttemptCount, std::optional<qint64>(1));
    }

    // After an attempt that leaves the user on this screen the PIN starts over in its first box: however
    // the attempt was made, and also after the users check's reload has emptied the boxes once more.
    void theNextDigitStartsTheNextPin_data() {
        QTest::addColumn<QString>("attempt");
        QTest::addColumn<QString>("message");
        // The message after the first wrong PIN of a user with no earlier invalid attempts.
        const QString invalid = QStringLiteral(
            "Invalid PIN. 3 attempts remaining before you are forced to wait 30 minutes to retry");
        QTest::newRow("wrong PIN typed") << "typed" << invalid;
        QTest::newRow("wrong PIN pasted") << "pasted" << invalid;
        QTest::newRow("wrong PIN by Return on Unlock App") << "return" << invalid;
        QTest::newRow("wrong PIN, then the users check's reload") << "reload" << invalid;
        QTest::newRow("temporary lock") << "locked"
                                        << "Your account is temporarily locked. Please retry in 30 minutes";
        QTest::newRow("no user chosen") << "nobody" << chooseUserMessage;
    }
    void theNextDigitStartsTheNextPin() {
        QFETCH(QString, attempt);
        QFETCH(QString, message);
        AuthResponse only = user("Z1", "ann@example.com", "ann@example.com", "135792");
        // Three earlier invalid attempts make the next wrong PIN trigger the temporary lock
        // instead of the invalid-PIN message.
        if (attempt == "locked")
            only.invalidAttemptCount = 3;
        f->storeUsers(attempt == "nobody" ? threeUsers() : std::vector{only});
        showScreen();

        if (attempt == "pasted") {
            QGuiApplication::clipboard()->setText(wrongPin);
            f->focus(Field::loginPassword);
            QTest::keyClick(f->keyTarget(), Qt::Key_V, Qt::ControlModifier);
        } else if (attempt == "return") {
            // Busy while typing, so the sixth digit alone does not try the PIN; the Return on
            // Unlock App makes the attempt.
            f->app->isLoading = true;
            typePin(wrongPin);
            f->app->isLoading = false;
            f->focus(Field::unlockApp);
            f->press(Qt::Key_Return);
        } else {
            typePin(wrongPin);
        }
        f->settle();
        if (attempt == "reload") {
            // A users-not-exist reply that names nobody still reloads the users.
            f->app->removeStoredUsers({});
            f->settle();
        }
        QVERIFY(!unlocked());
        QCOMPARE(statusLine(), message);
        // Whatever the attempt, the boxes are empty before the next digit.
        QVERIFY(screen().pinValue().isEmpty());

        // The next digit lands in the first box and focus moves to the second, at index 1.
        f->type(QStringLiteral("7"));
        f->settle();
        QCOMPARE(screen().pinValue(), QStringLiteral("7"));
        auto* boxes = f->host.findChild<OTPFieldView*>();
        QCOMPARE(boxes->box(0)->text(), QStringLiteral("7"));
        QCOMPARE(boxes->focusedBox(), std::optional(1));
        if (attempt == "reload")
            QVERIFY(!f->saveScreenshot(QStringLiteral("unlock-after-a-wrong-pin")).isEmpty());
    }

    // Two users of one address, the second chosen and two digits typed, with focus back on the
    // chooser for the picture.
    void screenshotWithTwoUsers() {
        f->storeUsers(oneAddressTwice());
        showScreen();
        f->focus(Field::loginUsers);
        f->press(Qt::Key_Down);
        f->press(Qt::Key_Down);
        typePin(QStringLiteral("12"));
        f->focus(Field::loginUsers);
        QVERIFY(!f->saveScreenshot(QStringLiteral("unlock-two-users")).isEmpty());
    }
};

// The test class is declared in this .cpp file, so its moc output is included here for Q_OBJECT to
// link.
QTEST_MAIN(TestLoginView)
#include "tst_loginview.moc"
