#include "viewer/ReadingIndex.h"

#include "util/UserFolders.h"

#include <QFile>

#include <sqlite3.h>

#include <vector>

namespace ketra::viewer {

namespace {

// "KTRX" and the layout of the table: another value is another program's file
// or an older layout, made anew.
constexpr int ApplicationId = 0x4b545258;
constexpr int Layout = 1;
// How long a write waits for another program's (ms).
constexpr int WaitMs = 2000;

sqlite3* Open(const QString& file)
{
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(file).constData(), &db,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, WaitMs);
    return db;
}

int Number(sqlite3* db, const char* sql, bool& ok)
{
    sqlite3_stmt* st = nullptr;
    int value = 0;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK || sqlite3_step(st) != SQLITE_ROW)
        ok = false;
    else
        value = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    return value;
}

bool Exec(sqlite3* db, const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Opens the index in WAL mode with the table ready; none when the file is not
// ours, damaged, or of another layout.
sqlite3* OpenReady(const QString& file)
{
    sqlite3* db = Open(file);
    if (!db)
        return nullptr;
    // Large pages for a new file: a file's entry is a few KiB, and small pages
    // would leave much of each page empty. (No effect on an existing file.)
    bool ok = Exec(db, "PRAGMA page_size=16384") && Exec(db, "PRAGMA journal_mode=WAL")
        && Exec(db, "PRAGMA synchronous=NORMAL");
    if (ok) {
        const int id = Number(db, "PRAGMA application_id", ok);
        const int layout = Number(db, "PRAGMA user_version", ok);
        const int tables = Number(db, "SELECT count(*) FROM sqlite_master", ok);
        if (ok && tables == 0) {
            ok = Exec(db, "BEGIN IMMEDIATE")
                && Exec(db,
                    "CREATE TABLE IF NOT EXISTS files(dir TEXT NOT NULL, name BLOB NOT NULL, device INTEGER, "
                    "inode INTEGER, size INTEGER, mtime INTEGER, start1 INTEGER, start2 INTEGER, log BLOB "
                    "NOT "
                    "NULL, PRIMARY KEY(dir, name))")
                && Exec(db, ("PRAGMA application_id=" + std::to_string(ApplicationId)).c_str())
                && Exec(db, ("PRAGMA user_version=" + std::to_string(Layout)).c_str()) && Exec(db, "COMMIT");
        } else if (ok) {
            ok = id == ApplicationId && layout == Layout;
        }
    }
    if (!ok) {
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

void Remove(const QString& file)
{
    for (const char* suffix : { "", "-wal", "-shm" })
        QFile::remove(file + QLatin1String(suffix));
}

} // namespace

struct ReadingIndex::Database {
    QString file;
    QByteArray directory;
    sqlite3* reader = nullptr;
    sqlite3* writer = nullptr;
    sqlite3_stmt* rows = nullptr;
    sqlite3_stmt* store = nullptr;
    sqlite3_stmt* drop = nullptr;
    // The row the cursor stands on, or none past the end or when reading stopped.
    bool onRow = false;
    bool stepDue = false;
    bool readFailed = false;
    bool damaged = false;
    bool writing = false;
    bool writeFailed = false;
    std::vector<QByteArray> gone;

    ~Database()
    {
        sqlite3_finalize(rows);
        sqlite3_finalize(store);
        sqlite3_finalize(drop);
        if (writing)
            Exec(writer, "ROLLBACK");
        sqlite3_close(reader);
        sqlite3_close(writer);
        if (damaged)
            Remove(file);
    }

    void Step()
    {
        const int rc = sqlite3_step(rows);
        onRow = rc == SQLITE_ROW;
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            Failed(rc, readFailed);
    }

    void StepDue()
    {
        if (stepDue) {
            stepDue = false;
            Step();
        }
    }

    void Failed(int rc, bool& flag)
    {
        flag = true;
        const int primary = rc & 0xff;
        if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB)
            damaged = true;
    }

    QByteArray RowName() const
    {
        return QByteArray(
            static_cast<const char*>(sqlite3_column_blob(rows, 0)), sqlite3_column_bytes(rows, 0));
    }

    bool BeginWrite()
    {
        if (writing)
            return true;
        if (writeFailed || !writer)
            return false;
        const int rc = sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            Failed(rc, writeFailed);
            return false;
        }
        writing = true;
        return true;
    }

    void Run(sqlite3_stmt* st)
    {
        const int rc = sqlite3_step(st);
        sqlite3_reset(st);
        if (rc != SQLITE_DONE) {
            Failed(rc, writeFailed);
            Exec(writer, "ROLLBACK");
            writing = false;
        }
    }
};

ReadingIndex::ReadingIndex(const QString& file, const QString& directory, const QByteArray& from)
    : db_(std::make_unique<Database>())
{
    db_->file = file;
    db_->directory = directory.toUtf8();
    if (file.isEmpty())
        return;
    db_->reader = OpenReady(file);
    if (!db_->reader) {
        // Damaged, foreign or older: made anew, and read this time from the files.
        Remove(file);
        db_->reader = OpenReady(file);
    }
    if (!db_->reader)
        return;
    db_->writer = Open(file);
    // A commit that a power cut takes away costs only the reading again.
    if (db_->writer && !Exec(db_->writer, "PRAGMA synchronous=NORMAL")) {
        sqlite3_close(db_->writer);
        db_->writer = nullptr;
    }
    if (sqlite3_prepare_v2(db_->reader,
            "SELECT name, device, inode, size, mtime, start1, start2, log FROM files WHERE dir=?1 AND "
            "name>=?2 "
            "ORDER BY name",
            -1, &db_->rows, nullptr)
        != SQLITE_OK) {
        db_->readFailed = true;
        return;
    }
    sqlite3_bind_blob(db_->rows, 1, db_->directory.constData(), int(db_->directory.size()), SQLITE_STATIC);
    sqlite3_bind_blob(db_->rows, 2, from.constData(), int(from.size()), SQLITE_TRANSIENT);
    if (!db_->writer
        || sqlite3_prepare_v2(db_->writer,
               "INSERT OR REPLACE INTO files VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)", -1, &db_->store,
               nullptr)
            != SQLITE_OK
        || sqlite3_prepare_v2(
               db_->writer, "DELETE FROM files WHERE dir=?1 AND name=?2", -1, &db_->drop, nullptr)
            != SQLITE_OK)
        db_->writeFailed = true;
    db_->Step();
}

ReadingIndex::~ReadingIndex() = default;

std::optional<ReadingIndex::Entry> ReadingIndex::Find(const QByteArray& name)
{
    Database& db = *db_;
    db.StepDue();
    while (db.onRow) {
        const QByteArray row = db.RowName();
        if (row >= name) {
            if (row != name)
                return std::nullopt;
            Entry entry;
            entry.identity.device = static_cast<std::uint64_t>(sqlite3_column_int64(db.rows, 1));
            entry.identity.inode = static_cast<std::uint64_t>(sqlite3_column_int64(db.rows, 2));
            entry.identity.size = sqlite3_column_int64(db.rows, 3);
            entry.identity.modifiedNs = sqlite3_column_int64(db.rows, 4);
            entry.start[0] = static_cast<std::uint64_t>(sqlite3_column_int64(db.rows, 5));
            entry.start[1] = static_cast<std::uint64_t>(sqlite3_column_int64(db.rows, 6));
            const void* log = sqlite3_column_blob(db.rows, 7);
            entry.log
                = std::string_view(static_cast<const char*>(log), size_t(sqlite3_column_bytes(db.rows, 7)));
            // The row's memory stays until the cursor moves on, at the next call.
            db.stepDue = true;
            return entry;
        }
        db.gone.push_back(row);
        db.Step();
    }
    return std::nullopt;
}

void ReadingIndex::Store(
    const QByteArray& name, const util::FileIdentity& identity, const StartKey& start, std::string_view log)
{
    Database& db = *db_;
    if (!db.BeginWrite())
        return;
    sqlite3_stmt* st = db.store;
    sqlite3_bind_blob(st, 1, db.directory.constData(), int(db.directory.size()), SQLITE_STATIC);
    sqlite3_bind_blob(st, 2, name.constData(), int(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 3, static_cast<sqlite3_int64>(identity.device));
    sqlite3_bind_int64(st, 4, static_cast<sqlite3_int64>(identity.inode));
    sqlite3_bind_int64(st, 5, identity.size);
    sqlite3_bind_int64(st, 6, identity.modifiedNs);
    sqlite3_bind_int64(st, 7, static_cast<sqlite3_int64>(start[0]));
    sqlite3_bind_int64(st, 8, static_cast<sqlite3_int64>(start[1]));
    sqlite3_bind_blob(st, 9, log.data(), int(log.size()), SQLITE_TRANSIENT);
    db.Run(st);
}

void ReadingIndex::Finish(bool whole)
{
    Database& db = *db_;
    if (!db.reader)
        return;
    db.StepDue();
    while (whole && db.onRow) {
        db.gone.push_back(db.RowName());
        db.Step();
    }
    if (!whole)
        db.gone.clear();
    sqlite3_finalize(db.rows);
    db.rows = nullptr;
    // Only a listing read to its end tells which files are gone.
    if (!db.readFailed && !db.gone.empty() && db.BeginWrite()) {
        for (const QByteArray& name : db.gone) {
            if (!db.writing)
                break;
            sqlite3_bind_blob(db.drop, 1, db.directory.constData(), int(db.directory.size()), SQLITE_STATIC);
            sqlite3_bind_blob(db.drop, 2, name.constData(), int(name.size()), SQLITE_STATIC);
            db.Run(db.drop);
        }
    }
    db.gone.clear();
    if (db.writing) {
        const int rc = sqlite3_exec(db.writer, "COMMIT", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            db.Failed(rc, db.writeFailed);
            Exec(db.writer, "ROLLBACK");
        }
        db.writing = false;
    }
}

QString DefaultReadingIndexFile()
{
    return util::UserDataDirectory() + QStringLiteral("/viewer-index.sqlite");
}

} // namespace ketra::viewer
