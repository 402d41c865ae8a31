#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

// A keyring on a D-Bus session bus of its own, for the client processes a test starts (environment()), while
// the test process keeps the test run's keyring. It comes up unlocked and empty in a throw-away home, without
// a display, and every prompt on it is refused at once, as a dismissed dialog is. Everything it starts ends
// with it.
// Whether a Secret Service answers on this process's session bus, as the test run's keyring does.
bool keyringAnswers();

class PrivateKeyring {
public:
    enum class Kind {
        // gnome-keyring-daemon with its login collection as the default one.
        gnomeKeyring,
        // A keyring whose search lists nothing at all while it is locked
        // (tests/support/secret_service_double).
        listsNothingWhileLocked,
    };

    explicit PrivateKeyring(Kind kind);
    ~PrivateKeyring();
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    // Empty once the keyring is up; else what went wrong.
    QString error() const { return m_error; }

    // The system environment on this keyring's bus, without a display.
    QProcessEnvironment environment() const;

    // gnome-keyring ends and starts again without its password, so the login collection is locked, as after
    // a daemon restart in a desktop session; a client connected before sees a new daemon. The other keyring
    // just locks.
    bool lock();
    // With the keyring's own password, over this bus: no prompt is involved.
    bool unlock();

    // How the double's dialogs end (gnome-keyring's are refused at once, always).
    enum class Dialogs {
        // Closed at once, as refused.
        refused,
        // Left open: a search's answer never comes, and a prompt ends only once it is dismissed.
        leftOpen,
        // As left open, but a dismissed prompt never says how it ended either.
        neverEnd,
    };
    bool setDialogs(Dialogs dialogs);

    // How many dialogs asking for the keyring's password a user would have seen. For gnome-keyring, its
    // prompts of any kind; the other keyring also asks on each search while it is locked.
    int unlockRequests() const;

private:
    bool fail(const QString& why);
    bool startGnomeKeyring(bool unlocked);
    QByteArray order(const char* line) const;

    Kind m_kind;
    QTemporaryDir m_home;
    QProcessEnvironment m_homeEnvironment;
    QProcess m_bus;
    mutable QProcess m_keyring;
    QString m_address;
    void* m_connection = nullptr;
    QString m_error;
};
