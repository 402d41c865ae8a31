#pragma once

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <functional>
#include <vector>

// Spoils part of one leaf page in the middle of a table of a closed store, the way a failing disk or an
// interrupted copy does: a walk over the table's rows reads those before it, then stops on an error once
// SQLite sees the damage. `spoil` gets the page's offset in the file and its size and writes the damage.
// False when the table does not span the three leaf pages that takes, or the file cannot be written.
inline bool damageMiddleLeafOf(const QString& storePath, const QString& table,
                               const std::function<bool(QFile& file, qint64 page, qint64 pageSize)>& spoil) {
    std::vector<qint64> leaves;
    qint64 pageSize = 0;
    const QString connection = QStringLiteral("damage-") + storePath;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(storePath);
        if (db.open()) {
            QSqlQuery query(db);
            // The pages a rowid-ordered walk visits, in that order.
            if (query.exec(QStringLiteral("SELECT pageno FROM dbstat WHERE name = '%1' AND pagetype = 'leaf' "
                                          "ORDER BY path")
                               .arg(table))) {
                while (query.next())
                    leaves.push_back(query.value(0).toLongLong());
            }
            if (query.exec(QStringLiteral("PRAGMA page_size")) && query.next())
                pageSize = query.value(0).toLongLong();
            // Everything the log holds goes into the file, so that the damage is not read around.
            query.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    if (leaves.size() < 3 || pageSize <= 0)
        return false;
    QFile file(storePath);
    return file.open(QIODevice::ReadWrite) &&
           spoil(file, (leaves[leaves.size() / 2] - 1) * pageSize, pageSize);
}

// The whole page overwritten.
inline bool damageMiddlePageOf(const QString& storePath, const QString& table) {
    return damageMiddleLeafOf(storePath, table, [](QFile& file, qint64 page, qint64 pageSize) {
        return file.seek(page) && file.write(QByteArray(int(pageSize), '\xA5')) == pageSize;
    });
}

// Only its first two cell pointers, both set to the first one's own place in the pointer array (after the
// leaf's 8-byte header, and the file's 100-byte header on page 1). The bytes there, 00, that place (below
// 128) and the second pointer's 00, read as a cell whose record is empty: a row of nulls under that rowid.
// Unless each page is checked as it is read, SQLite keeps a cell pointer only within its page and a cell's
// payload only within the page's usable size, so a walk over the table reads that row twice in place of two
// users and ends without an error; the check alone refuses a cell that starts inside the pointer array.
inline bool damageCellPointersOfMiddlePageOf(const QString& storePath, const QString& table) {
    return damageMiddleLeafOf(storePath, table, [](QFile& file, qint64 page, qint64) {
        const char cellPointers = page == 0 ? 100 + 8 : 8;
        const QByteArray turned = QByteArray(1, '\0') + cellPointers + '\0' + cellPointers;
        return file.seek(page + cellPointers) && file.write(turned) == turned.size();
    });
}
