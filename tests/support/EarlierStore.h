#pragma once

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <vector>

// A user as the versions before 5 stored one: no key named in the record.
struct EarlierUser {
    QString zid;
    QString suid;
    QString email;
    QString displayEmail;
    QString orgCode;
    QString pin;
    QString primaryAttr;
    int invalidAttemptCount = 0;
};

// Builds at `storePath` (no file there yet) the store that the program of schema `version` made: that
// version's own scripts, ":/QVModel/1.sql" up to "<version>.sql", applied in order with the version set in
// one transaction, in write-ahead-log mode, and then `users` written one by one, as that program wrote them.
// The store is closed, its log folded into the file. False, with the reason in `error`, when it cannot be.
inline bool buildEarlierStore(const QString& storePath, int version, const std::vector<EarlierUser>& users,
                              QString& error) {
    QStringList statements;
    for (int script = 1; script <= version; ++script) {
        QFile file(QStringLiteral(":/QVModel/%1.sql").arg(script));
        if (!file.open(QIODevice::ReadOnly)) {
            error = file.fileName() + QStringLiteral(" cannot be read");
            return false;
        }
        // Their comments hold semicolons; their statements hold none inside a literal.
        QStringList lines;
        for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
            if (!line.trimmed().startsWith(QStringLiteral("--")))
                lines << line;
        }
        for (const QString& part : lines.join(u'\n').split(u';')) {
            if (const QString statement = part.trimmed(); !statement.isEmpty())
                statements << statement;
        }
    }
    statements.prepend(QStringLiteral("BEGIN IMMEDIATE"));
    statements << QStringLiteral("PRAGMA user_version = %1").arg(version) << QStringLiteral("COMMIT");

    const QString connection = QStringLiteral("earlier-") + storePath;
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(storePath);
        ok = db.open();
        if (!ok)
            error = db.lastError().text();
        QSqlQuery query(db);
        const auto run = [&](const QString& sql, const QVariantList& values = {}) {
            if (!ok)
                return;
            ok = query.prepare(sql);
            for (const QVariant& value : values)
                query.addBindValue(value);
            ok = ok && query.exec();
            if (!ok)
                error = sql + QStringLiteral(": ") + query.lastError().text();
            query.finish();
        };
        run(QStringLiteral("PRAGMA journal_mode=WAL"));
        for (const QString& statement : std::as_const(statements))
            run(statement);
        for (const EarlierUser& user : users) {
            run(QStringLiteral("INSERT INTO QVUserEntity (zid, suid, email, displayEmail, orgCode, pin, "
                               "primaryAttr, invalidAttemptCount) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                {user.zid, user.suid, user.email, user.displayEmail, user.orgCode, user.pin, user.primaryAttr,
                 user.invalidAttemptCount});
        }
        query = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return ok;
}
