// The private keyring that the test command runs in, started from a terminal of a desktop session. Its
// session bus starts the keyring's prompter, so a bus or keyring daemon that knows the user's display puts an
// unlock dialog on the user's screen, where it waits minutes for an answer. Neither may know it; the command
// run inside keeps it. Nor may they talk on the terminal, where a refused prompt's warning among the test
// results reads as a failure: what they say goes to a log, whose last lines follow a failed command.
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString withKeyring = QStringLiteral(QUORVALE_SOURCE_DIR "/scripts/with-keyring.sh");
const QStringList displayVariables{"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY"};

// Run inside the session: the display variables of the bus, of the keyring daemon and of the command itself,
// one "<who> <variable>=<value>" line each (a process it cannot read ends it with a failure); then whether a
// look at an item in the locked default collection, which asks the prompter for an unlock, comes back
// refused. It ends with the status given as its first argument.
const char* const probe = R"SH(
set -euo pipefail
[ "${QUORVALE_KEYRING_READY:-}" = 1 ] || { echo "no keyring"; exit 0; }
owner() {
  dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.GetConnectionUnixProcessID "string:$1" | awk '{print $2}'
}
displays() { tr '\0' '\n' | { grep -E '^(DISPLAY|WAYLAND_DISPLAY|XAUTHORITY)=' || true; } | sed "s/^/$1 /"; }
displays bus </proc/"$(owner org.freedesktop.DBus)"/environ
displays keyring </proc/"$(owner org.freedesktop.secrets)"/environ
env -0 | displays command
printf 'kept' | secret-tool store --label="quorvale prompt probe" quorvale-prompt-probe 1
dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
  org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login >/dev/null
if [ -z "$(secret-tool lookup quorvale-prompt-probe 1 2>/dev/null)" ]; then
  echo "prompt refused"
else
  echo "prompt answered"
fi
exit "$1"
)SH";

// What the bus says when it starts the prompter, and the daemon when the prompter fails it.
const QString keyringChatter = QStringLiteral("org.gnome.keyring.SystemPrompter");

} // namespace

class TestWithKeyring : public QObject {
    Q_OBJECT

private slots:
    void theKeyringSessionKeepsToItself_data() {
        QTest::addColumn<QStringList>("given");
        // Where the caller puts the keyring's log, under a folder of the test's own; empty for the default.
        QTest::addColumn<QString>("log");
        QTest::addColumn<int>("status");
        const QString log = QStringLiteral("build/keyring.log");
        QTest::newRow("an X display")
            << QStringList{"DISPLAY=:4242", "XAUTHORITY=/nonexistent/quorvale-xauthority"} << log << 0;
        QTest::newRow("a Wayland display")
            << QStringList{"WAYLAND_DISPLAY=quorvale-wayland-4242"} << log << 0;
        QTest::newRow("both") << QStringList{"DISPLAY=:4242", "WAYLAND_DISPLAY=quorvale-wayland-4242"} << log
                              << 0;
        QTest::newRow("the log where nobody asked for one") << QStringList{"DISPLAY=:4242"} << QString() << 0;
        QTest::newRow("a command that fails") << QStringList{"DISPLAY=:4242"} << log << 3;
    }

    void theKeyringSessionKeepsToItself() {
        QFETCH(QStringList, given);
        QFETCH(QString, log);
        QFETCH(int, status);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // A session of its own, also when the test itself runs inside one.
        for (const char* name :
             {"QUORVALE_IN_KEYRING_SESSION", "QUORVALE_KEYRING_READY", "DBUS_SESSION_BUS_ADDRESS"})
            environment.remove(QLatin1String(name));
        for (const QString& variable : displayVariables)
            environment.remove(variable);
        for (const QString& pair : given)
            environment.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
        // A log in the default place lands in the test's folder, not among other runs' logs.
        environment.insert(QStringLiteral("TMPDIR"), folder.path());

        QStringList arguments{withKeyring};
        if (!log.isEmpty())
            arguments << QStringLiteral("--log") << folder.filePath(log);
        arguments << QStringLiteral("bash") << QStringLiteral("-c") << QString::fromLatin1(probe)
                  << QStringLiteral("probe") << QString::number(status);
        QProcess session;
        session.setProcessEnvironment(environment);
        session.start(QStringLiteral("bash"), arguments);
        // A prompt waiting on a dialog would hold the session for minutes.
        QVERIFY2(session.waitForFinished(60000), "the session did not end: a keyring prompt is waiting");
        const QString error = QString::fromUtf8(session.readAllStandardError());
        QVERIFY2(session.exitStatus() == QProcess::NormalExit && session.exitCode() == status,
                 qPrintable(error));
        const QStringList lines =
            QString::fromUtf8(session.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        if (lines.contains(QStringLiteral("no keyring"))) {
            if (qEnvironmentVariable("CI") == QLatin1String("true"))
                QFAIL(qPrintable(QStringLiteral("CI needs a working Secret Service: ") + error));
            QSKIP("no keyring daemon can be brought up here");
        }

        QStringList seen;
        for (const QString& line : lines) {
            if (line.startsWith(QStringLiteral("bus ")) || line.startsWith(QStringLiteral("keyring ")))
                seen.append(line);
        }
        QVERIFY2(seen.isEmpty(), qPrintable(seen.join(u'\n')));
        for (const QString& pair : given)
            QVERIFY2(lines.contains(QStringLiteral("command ") + pair), qPrintable(lines.join(u'\n')));
        QVERIFY2(lines.contains(QStringLiteral("prompt refused")),
                 qPrintable(lines.join(u'\n') + u'\n' + error));

        // The terminal gets one line that names the log, then, after a failure, the log's last lines, each
        // set in; nothing from the bus or the daemon besides.
        const QStringList said = error.split(u'\n', Qt::SkipEmptyParts);
        static const QRegularExpression named(QStringLiteral("^with-keyring: .* goes to (/.+)$"));
        const QRegularExpressionMatch logNamed = named.match(said.value(0));
        QVERIFY2(logNamed.hasMatch(), qPrintable(error));
        const QString logPath = logNamed.captured(1);
        const QString expectedFolder = log.isEmpty() ? folder.path() : QFileInfo(folder.filePath(log)).path();
        QCOMPARE(QFileInfo(QFileInfo(logPath).path()).canonicalFilePath(),
                 QFileInfo(expectedFolder).canonicalFilePath());
        if (!log.isEmpty())
            QCOMPARE(QFileInfo(logPath).fileName(), QFileInfo(log).fileName());
        const QStringList after = said.mid(1);
        if (status == 0) {
            QVERIFY2(after.isEmpty(), qPrintable(error));
        } else {
            QVERIFY2(
                after.value(0).startsWith(QStringLiteral("with-keyring: ended with status %1").arg(status)),
                qPrintable(error));
            QVERIFY2(after.mid(1).filter(keyringChatter).size() > 0, qPrintable(error));
            for (const QString& line : after.mid(1))
                QVERIFY2(line.startsWith(QStringLiteral("  ")), qPrintable(error));
        }
        QFile kept(logPath);
        QVERIFY2(kept.open(QIODevice::ReadOnly), qPrintable(logPath));
        QVERIFY2(QString::fromUtf8(kept.readAll()).contains(keyringChatter), qPrintable(logPath));
    }
};

QTEST_GUILESS_MAIN(TestWithKeyring)
#include "tst_withkeyring.moc"
