/*
 * Keeps, in an SQLite file, a log for each file of a directory and a tree made of a head and
 * numbered bodies, so that a later opening can reuse them. A ReadingIndex walks the stored rows in
 * step with the caller's Find calls, hands new entries to a writing thread and commits in Finish.
 * StoreTree belongs after the last Store and before Finish, which drops the old tree if entries
 * changed and no new one was kept. KeptTree reads the tree back from one unchanging view of the
 * index.
 */
#include "viewer/ReadingIndex.h"

#include "util/UserFolders.h"

#include <QFile>
#include <QRandomGenerator>

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ketra::viewer {

namespace {

// "KTRX" and the layout of the table: another value is another program's file
// or an older layout, made anew.
constexpr int ApplicationId = 0x4b545258;
constexpr int Layout = 2;
// How long a write waits for another program's (ms).
constexpr int WaitMs = 2000;

sqlite3* Open(const QString& file)
{
    sqlite3* db = nullptr;
    // Without SQLite's own mutex a connection must not be used by two threads at once; the code
    // below hands the writer over between threads by waiting for the queue to empty.
    const int rc = sqlite3_open_v2(QFile::encodeName(file).constData(), &db,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually gives a handle even when opening fails, and it has to be closed; closing
        // a null one does nothing.
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, WaitMs);
    // Closing leaves the copying of the write-ahead log to LaterCheckpoints.
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    return db;
}

// Gives the first column of the first row, or 0 on failure. `ok` is set to false but never back to
// true, so several calls can share one flag that is tested after the last.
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
            // Another program may have made the tables since they were counted, which IF NOT
            // EXISTS allows for. The two marks are set in the same transaction, so a file with
            // tables but no marks is not left behind; if a step fails, the closing below undoes
            // the rest.
            ok = Exec(db, "BEGIN IMMEDIATE")
                && Exec(db,
                    "CREATE TABLE IF NOT EXISTS files(dir TEXT NOT NULL, name BLOB NOT NULL, device INTEGER, "
                    "inode INTEGER, size INTEGER, mtime INTEGER, start1 INTEGER, start2 INTEGER, log BLOB "
                    "NOT "
                    "NULL, PRIMARY KEY(dir, name))")
                && Exec(db,
                    "CREATE TABLE IF NOT EXISTS trees(dir TEXT PRIMARY KEY, generation INTEGER, head BLOB "
                    "NOT NULL)")
                && Exec(db,
                    "CREATE TABLE IF NOT EXISTS bodies(dir TEXT NOT NULL, ordinal INTEGER NOT NULL, hash "
                    "INTEGER, "
                    "body BLOB NOT NULL, PRIMARY KEY(dir, ordinal))")
                && Exec(db, ("PRAGMA application_id=" + std::to_string(ApplicationId)).c_str())
                && Exec(db, ("PRAGMA user_version=" + std::to_string(Layout)).c_str()) && Exec(db, "COMMIT");
        } else if (ok) {
            // Both marks must match: a file with the right id but user_version 1 is refused while
            // Layout is 2.
            ok = id == ApplicationId && layout == Layout;
        }
    }
    if (!ok) {
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

// Copying the write-ahead log into the index after an opening, on a thread of
// its own, so that the tree is shown without waiting for it. One at a time; the
// last is waited for when the program ends.
class LaterCheckpoints {
public:
    // Takes over the connection: the thread closes it, and the caller must not use it again.
    static void Start(sqlite3* db) { Only().Run(db); }

    static void Wait()
    {
        LaterCheckpoints& checkpoints = Only();
        if (checkpoints.thread_.joinable())
            checkpoints.thread_.join();
    }

    ~LaterCheckpoints()
    {
        if (thread_.joinable())
            thread_.join();
    }

private:
    static LaterCheckpoints& Only()
    {
        static LaterCheckpoints checkpoints;
        return checkpoints;
    }

    void Run(sqlite3* db)
    {
        // Assigning to a std::thread that is still joinable would end the program, so the former
        // copying is waited for first.
        if (thread_.joinable())
            thread_.join();
        thread_ = std::thread([db] {
            // A passive checkpoint copies what it can without waiting for other readers or
            // writers.
            sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
            // With the closing checkpoint allowed again, the last connection to close can copy
            // what is left and remove the log file.
            sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
            sqlite3_close(db);
        });
    }

    std::thread thread_;
};

// The side files go too, since a write-ahead log left behind could be taken for that of a new file
// with the same name. Connections to the file are closed before this is called.
void Remove(const QString& file)
{
    for (const char* suffix : { "", "-wal", "-shm" })
        QFile::remove(file + QLatin1String(suffix));
}

} // namespace

// Two connections, so that the cursor can move on the caller's thread while entries are written on
// the worker. `rows` belongs to the reader, `store` and `drop` to the writer. Once jobs are
// posted, `writing`, `writeFailed` and `changed` belong to the worker until Drain returns.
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
    // The row last returned by Find is still lent to the caller, so the cursor moves on at the
    // next call instead.
    bool stepDue = false;
    bool readFailed = false;
    // Set by the reading and by the writing thread.
    std::atomic<bool> damaged = false;
    bool writing = false;
    bool writeFailed = false;
    // Whether an entry was stored or dropped, and whether the tree was kept.
    bool changed = false;
    bool treeKept = false;
    // Stored names that the listing passed over; Finish deletes their rows if the listing was
    // whole.
    std::vector<QByteArray> gone;

    // The entries are written on a thread of their own while the files are read;
    // every other use of the writer waits until it has written what it was given.
    std::thread worker;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    // A job has left the queue but is still running. Without this, Drain would see an empty queue
    // and return while the last job writes.
    bool busy = false;
    bool ending = false;

    // Jobs run one after another in the order posted, which StoreTree relies on. The thread is
    // started by the first job, so an opening that writes nothing needs none. `worker` is tested
    // outside the lock, so jobs themselves must not post.
    void Post(std::function<void()> job)
    {
        {
            const std::lock_guard lock(mutex);
            jobs.push_back(std::move(job));
        }
        if (!worker.joinable())
            worker = std::thread([this] { Work(); });
        wake.notify_all();
    }

    void Work()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return ending || !jobs.empty(); });
            // The wait is also left when ending is set, but the thread stops only once the queue
            // is empty: jobs already posted are still run.
            if (jobs.empty())
                return;
            std::function<void()> job = std::move(jobs.front());
            jobs.pop_front();
            busy = true;
            // The job runs without the lock, so that the reading thread can post more meanwhile.
            lock.unlock();
            job();
            lock.lock();
            busy = false;
            wake.notify_all();
        }
    }

    struct Entry {
        QByteArray name;
        util::FileIdentity identity;
        StartKey start;
        std::string log;
    };
    std::vector<Entry> batch;

    void PostBatch()
    {
        if (batch.empty())
            return;
        Post([this, entries = std::move(batch)] {
            for (const Entry& entry : entries) {
                // The transaction begins with the first entry. After a failed write this returns
                // false, and the rest of the batch is given up.
                if (!BeginWrite())
                    return;
                sqlite3_stmt* st = store;
                // SQLITE_STATIC makes no copy: the directory and the entry must stay in place
                // until Run has stepped the statement. The pointers stay bound afterwards, so
                // every parameter is bound anew for the next entry.
                sqlite3_bind_blob(st, 1, directory.constData(), int(directory.size()), SQLITE_STATIC);
                sqlite3_bind_blob(st, 2, entry.name.constData(), int(entry.name.size()), SQLITE_STATIC);
                // SQLite integers are signed, so the unsigned values are stored by their bits:
                // 0xFFFFFFFFFFFFFFFF is kept as -1, and the cast in Find gives it back.
                sqlite3_bind_int64(st, 3, static_cast<sqlite3_int64>(entry.identity.device));
                sqlite3_bind_int64(st, 4, static_cast<sqlite3_int64>(entry.identity.inode));
                sqlite3_bind_int64(st, 5, entry.identity.size);
                sqlite3_bind_int64(st, 6, entry.identity.modifiedNs);
                sqlite3_bind_int64(st, 7, static_cast<sqlite3_int64>(entry.start[0]));
                sqlite3_bind_int64(st, 8, static_cast<sqlite3_int64>(entry.start[1]));
                sqlite3_bind_blob(st, 9, entry.log.data(), int(entry.log.size()), SQLITE_STATIC);
                Run(st);
                changed = true;
            }
        });
        batch = {};
    }

    // Waits until everything posted is written.
    void Drain()
    {
        PostBatch();
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return jobs.empty() && !busy; });
    }

    // The order matters: the worker finishes its jobs, then the statements are finalized, because
    // sqlite3_close refuses a connection that still has some. A transaction still open here means
    // that Finish did not commit, and it is undone. A damaged file is removed last, when both
    // connections are closed, so that the next opening starts a new one.
    ~Database()
    {
        {
            const std::lock_guard lock(mutex);
            ending = true;
        }
        wake.notify_all();
        if (worker.joinable())
            worker.join();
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
        // SQLITE_DONE is the ordinary end of the rows; any other result but a row counts as a
        // failed reading, and then Finish deletes no rows of missing files.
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
        // The low 8 bits of an extended result code are its primary code: 267
        // (SQLITE_CORRUPT_VTAB) gives 11, SQLITE_CORRUPT. Other failures, such as a busy file, set
        // the flag but leave the file in place.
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
        // After a failure no second transaction is begun, as the rollback has already lost the
        // entries before it.
        if (writeFailed || !writer)
            return false;
        // IMMEDIATE takes the write lock at once, so the wait for another program, up to WaitMs,
        // happens here and not in the middle of the entries.
        const int rc = sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            Failed(rc, writeFailed);
            return false;
        }
        writing = true;
        return true;
    }

    // Runs a statement that returns no rows, with its parameters already bound. One failure rolls
    // back the whole transaction, and clearing `writing` tells the jobs and steps that follow to
    // stop.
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

    // Runs `sql` on the writer with the directory as ?1 and `number` as ?2.
    void RunOnce(const char* sql, std::int64_t number = 0)
    {
        if (!writing)
            return;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(writer, sql, -1, &st, nullptr) != SQLITE_OK) {
            Failed(sqlite3_errcode(writer), writeFailed);
            Exec(writer, "ROLLBACK");
            writing = false;
            return;
        }
        sqlite3_bind_blob(st, 1, directory.constData(), int(directory.size()), SQLITE_STATIC);
        if (sqlite3_bind_parameter_count(st) >= 2)
            sqlite3_bind_int64(st, 2, number);
        Run(st);
        sqlite3_finalize(st);
    }
};

ReadingIndex::ReadingIndex(const QString& file, const QString& directory, const QByteArray& from)
    : db_(std::make_unique<Database>())
{
    db_->file = file;
    db_->directory = directory.toUtf8();
    // Without a file there is no reader and no writer: Find then finds nothing, and Store,
    // StoreTree and Finish do nothing.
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
    // The log is copied into the index after the commit (LaterCheckpoints).
    if (db_->writer
        && !(Exec(db_->writer, "PRAGMA synchronous=NORMAL")
            && Exec(db_->writer, "PRAGMA wal_autocheckpoint=0"))) {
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
    // `from` belongs to the caller and is copied; the directory lives in db_ as long as the
    // statement does and is not.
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
    // Puts the cursor on the first row at or after `from`. In WAL mode it goes on seeing the index
    // as it was at this step, so entries stored meanwhile do not turn up in it.
    db_->Step();
}

ReadingIndex::~ReadingIndex() = default;

// Merges the caller's listing with the stored rows, so names must be asked for in ascending byte
// order. With a, c and d stored, Find(a) returns a; Find(b) moves to c, finds nothing and stays
// there; Find(d) passes c, which goes to `gone`, and returns d. Asking for the same name a second
// time finds nothing. The entry's log points into the row and ends with the next call.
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
    const QByteArray& name, const util::FileIdentity& identity, const StartKey& start, std::string log)
{
    Database& db = *db_;
    if (!db.writer)
        return;
    db.batch.push_back({ name, identity, start, std::move(log) });
    // Batches spare the worker a lock and a wake-up for each entry; a smaller rest is posted by
    // Drain.
    if (db.batch.size() >= 256)
        db.PostBatch();
}

// Writes the tree but leaves bodies that are already stored as they are. `body` is called here for
// each ordinal in turn; its second argument says that a body is stored and the index still holds
// the generation `unchanged`, and empty bytes in its answer leave that row alone. No answer at all
// stops the loop, and the head is not kept.
void ReadingIndex::StoreTree(std::string head, std::uint64_t tops, std::uint64_t unchanged,
    const std::function<std::optional<Body>(std::uint64_t ordinal, bool storedUnchanged)>& body)
{
    Database& db = *db_;
    // With the queue empty this thread may use the writer itself, until the first batch of bodies
    // is posted.
    db.Drain();
    if (!db.BeginWrite())
        return;
    // What the index holds now: another program may have kept another tree since.
    sqlite3_stmt* st = nullptr;
    bool sameGeneration = false;
    // A hash is none where no body is stored for that ordinal.
    std::vector<std::optional<std::uint64_t>> hashes(tops);
    if (sqlite3_prepare_v2(db.writer, "SELECT generation FROM trees WHERE dir=?1", -1, &st, nullptr)
        == SQLITE_OK) {
        sqlite3_bind_blob(st, 1, db.directory.constData(), int(db.directory.size()), SQLITE_STATIC);
        // An `unchanged` of 0 stands for no known generation and matches nothing.
        sameGeneration = unchanged != 0 && sqlite3_step(st) == SQLITE_ROW
            && static_cast<std::uint64_t>(sqlite3_column_int64(st, 0)) == unchanged;
    }
    sqlite3_finalize(st);
    st = nullptr;
    if (sqlite3_prepare_v2(db.writer, "SELECT ordinal, hash FROM bodies WHERE dir=?1", -1, &st, nullptr)
        == SQLITE_OK) {
        sqlite3_bind_blob(st, 1, db.directory.constData(), int(db.directory.size()), SQLITE_STATIC);
        while (sqlite3_step(st) == SQLITE_ROW) {
            const sqlite3_int64 ordinal = sqlite3_column_int64(st, 0);
            if (ordinal >= 0 && static_cast<std::uint64_t>(ordinal) < tops)
                hashes[static_cast<size_t>(ordinal)]
                    = static_cast<std::uint64_t>(sqlite3_column_int64(st, 1));
        }
    }
    sqlite3_finalize(st);
    st = nullptr;
    // The bodies are made here and written on the writing thread meanwhile.
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(
            db.writer, "INSERT OR REPLACE INTO bodies VALUES(?1, ?2, ?3, ?4)", -1, &insert, nullptr)
        != SQLITE_OK) {
        sqlite3_finalize(insert);
        return;
    }
    struct Row {
        std::uint64_t ordinal;
        Body body;
    };
    std::vector<Row> rows;
    const auto post = [&db, &rows, insert] {
        db.Post([&db, insert, rows = std::move(rows)] {
            for (const Row& row : rows) {
                if (!db.writing)
                    return;
                sqlite3_bind_blob(
                    insert, 1, db.directory.constData(), int(db.directory.size()), SQLITE_STATIC);
                sqlite3_bind_int64(insert, 2, static_cast<sqlite3_int64>(row.ordinal));
                sqlite3_bind_int64(insert, 3, static_cast<sqlite3_int64>(row.body.hash));
                sqlite3_bind_blob(
                    insert, 4, row.body.bytes.data(), int(row.body.bytes.size()), SQLITE_STATIC);
                db.Run(insert);
            }
        });
        rows = {};
    };
    bool whole = true;
    for (std::uint64_t ordinal = 0; ordinal < tops; ++ordinal) {
        // This tests whether a hash is there, not its value, so a stored hash of 0 counts as well.
        std::optional<Body> kept = body(ordinal, sameGeneration && hashes[ordinal]);
        if (!kept) {
            whole = false;
            break;
        }
        // With three bodies stored and only the second one's hash different, one row is written.
        if (kept->bytes.empty() || hashes[ordinal] == kept->hash)
            continue;
        rows.push_back({ ordinal, std::move(*kept) });
        if (rows.size() >= 256)
            post();
    }
    post();
    std::uint64_t generation = 0;
    // Zero is kept free for "none known", and the former value is avoided so that a program still
    // holding it can tell that the tree was replaced.
    while (generation == 0 || generation == unchanged)
        generation = QRandomGenerator::global()->generate64();
    db.Post([&db, insert, whole, tops, generation, head = std::move(head)] {
        // Jobs run in order, so the batches of bodies that use this statement are done by now. It
        // is finalized before the tests, so that it is freed on every path.
        sqlite3_finalize(insert);
        if (!whole || !db.writing)
            return;
        // Bodies left from a larger tree go: if five were stored and `tops` is now 3, ordinals 3
        // and 4 are deleted.
        db.RunOnce("DELETE FROM bodies WHERE dir=?1 AND ordinal>=?2", static_cast<std::int64_t>(tops));
        sqlite3_stmt* kept = nullptr;
        if (!db.writing
            || sqlite3_prepare_v2(
                   db.writer, "INSERT OR REPLACE INTO trees VALUES(?1, ?2, ?3)", -1, &kept, nullptr)
                != SQLITE_OK) {
            sqlite3_finalize(kept);
            return;
        }
        sqlite3_bind_blob(kept, 1, db.directory.constData(), int(db.directory.size()), SQLITE_STATIC);
        sqlite3_bind_int64(kept, 2, static_cast<sqlite3_int64>(generation));
        sqlite3_bind_blob(kept, 3, head.data(), int(head.size()), SQLITE_STATIC);
        db.Run(kept);
        sqlite3_finalize(kept);
        // Run clears `writing` when it fails, so the tree counts as kept only if its row was
        // written.
        db.treeKept = db.writing;
    });
}

// Ends the walk, deletes the rows of missing files, and commits entries, deletions and tree
// together. `whole` says that the caller's listing reached its end; if not, a name not asked for
// may still exist, and no row is deleted for it.
void ReadingIndex::Finish(bool whole)
{
    Database& db = *db_;
    if (!db.reader)
        return;
    db.StepDue();
    // Rows after the last name asked for were not in the listing either.
    while (whole && db.onRow) {
        db.gone.push_back(db.RowName());
        db.Step();
    }
    if (!whole)
        db.gone.clear();
    // Ends the reader's view of the index, which would otherwise limit how much of the log a
    // checkpoint can copy.
    sqlite3_finalize(db.rows);
    db.rows = nullptr;
    // From here on this thread uses the writer and its flags itself.
    db.Drain();
    // Only a listing read to its end tells which files are gone.
    if (!db.readFailed && !db.gone.empty() && db.BeginWrite()) {
        for (const QByteArray& name : db.gone) {
            if (!db.writing)
                break;
            sqlite3_bind_blob(db.drop, 1, db.directory.constData(), int(db.directory.size()), SQLITE_STATIC);
            sqlite3_bind_blob(db.drop, 2, name.constData(), int(name.size()), SQLITE_STATIC);
            db.Run(db.drop);
        }
        db.changed = true;
    }
    db.gone.clear();
    // A tree kept of entries that changed would not be what they give.
    if (db.changed && !db.treeKept) {
        db.RunOnce("DELETE FROM trees WHERE dir=?1");
        db.RunOnce("DELETE FROM bodies WHERE dir=?1");
    }
    if (db.writing) {
        const int rc = sqlite3_exec(db.writer, "COMMIT", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            db.Failed(rc, db.writeFailed);
            // A failed COMMIT can leave the transaction open, so it is ended here.
            Exec(db.writer, "ROLLBACK");
        } else if (sqlite3* later = Open(db.file)) {
            // A connection finds the log at its first reading.
            if (Exec(later, "SELECT count(*) FROM sqlite_master"))
                LaterCheckpoints::Start(later);
            else
                sqlite3_close(later);
        }
        db.writing = false;
    }
}

void ReadingIndex::Settle()
{
    LaterCheckpoints::Wait();
}

// Makes KeptTree::Open find no tree for the directory. The bodies stay: without the head they are
// not used, and a later StoreTree can compare its own with their hashes.
void ReadingIndex::DropTree(const QString& file, const QString& directory)
{
    // Open would create a missing file, so its existence is tested first.
    sqlite3* db = file.isEmpty() || !QFile::exists(file) ? nullptr : Open(file);
    if (!db)
        return;
    bool ok = true;
    if (Number(db, "PRAGMA application_id", ok) == ApplicationId
        && Number(db, "PRAGMA user_version", ok) == Layout && ok) {
        sqlite3_stmt* st = nullptr;
        const QByteArray dir = directory.toUtf8();
        if (sqlite3_prepare_v2(db, "DELETE FROM trees WHERE dir=?1", -1, &st, nullptr) == SQLITE_OK) {
            sqlite3_bind_blob(st, 1, dir.constData(), int(dir.size()), SQLITE_STATIC);
            sqlite3_step(st);
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
}

// Holds the read transaction that KeptTree::Open begins; the statements are finalized before it is
// ended and the connection closed.
struct KeptTree::Database {
    sqlite3* db = nullptr;
    QByteArray directory;
    sqlite3_stmt* body = nullptr;
    sqlite3_stmt* log = nullptr;

    ~Database()
    {
        sqlite3_finalize(body);
        sqlite3_finalize(log);
        if (db)
            Exec(db, "COMMIT");
        sqlite3_close(db);
    }

    // Copies the first column of the first row, since the reset gives up the row's memory. SQLite
    // returns a null pointer for an empty blob, which becomes an empty string, while a missing row
    // gives none.
    std::optional<std::string> Blob(sqlite3_stmt* st)
    {
        std::optional<std::string> blob;
        if (sqlite3_step(st) == SQLITE_ROW) {
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(st, 0));
            blob.emplace(bytes ? bytes : "", size_t(sqlite3_column_bytes(st, 0)));
        }
        sqlite3_reset(st);
        return blob;
    }
};

// Returns null when the file is missing, has other marks or holds no tree for the directory;
// whatever was opened by then is closed by the Database destructor.
std::shared_ptr<KeptTree> KeptTree::Open(const QString& file, const QString& directory)
{
    if (file.isEmpty() || !QFile::exists(file))
        return nullptr;
    std::shared_ptr<KeptTree> kept(new KeptTree());
    kept->db_ = std::make_unique<Database>();
    Database& db = *kept->db_;
    db.directory = directory.toUtf8();
    if (sqlite3_open_v2(
            QFile::encodeName(file).constData(), &db.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr)
        != SQLITE_OK) {
        return nullptr;
    }
    sqlite3_busy_timeout(db.db, WaitMs);
    sqlite3_db_config(db.db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    bool ok = true;
    // The transaction opened by BEGIN keeps one view from its first reading on, so the head, and
    // the bodies and logs fetched later, belong together even if another program stores a new tree
    // meanwhile.
    if (Number(db.db, "PRAGMA application_id", ok) != ApplicationId
        || Number(db.db, "PRAGMA user_version", ok) != Layout || !ok || !Exec(db.db, "BEGIN"))
        return nullptr;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db.db, "SELECT generation, head FROM trees WHERE dir=?1", -1, &st, nullptr)
        != SQLITE_OK)
        return nullptr;
    sqlite3_bind_blob(st, 1, db.directory.constData(), int(db.directory.size()), SQLITE_STATIC);
    if (sqlite3_step(st) == SQLITE_ROW) {
        kept->generation_ = static_cast<std::uint64_t>(sqlite3_column_int64(st, 0));
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(st, 1));
        kept->head_.assign(bytes ? bytes : "", size_t(sqlite3_column_bytes(st, 1)));
    } else {
        sqlite3_finalize(st);
        return nullptr;
    }
    sqlite3_finalize(st);
    if (sqlite3_prepare_v2(
            db.db, "SELECT body FROM bodies WHERE dir=?1 AND ordinal=?2", -1, &db.body, nullptr)
            != SQLITE_OK
        || sqlite3_prepare_v2(db.db, "SELECT log FROM files WHERE dir=?1 AND name=?2", -1, &db.log, nullptr)
            != SQLITE_OK)
        return nullptr;
    // A reset keeps the bindings, so the directory is bound once here and Body and Log bind just
    // their second parameter.
    sqlite3_bind_blob(db.body, 1, db.directory.constData(), int(db.directory.size()), SQLITE_STATIC);
    sqlite3_bind_blob(db.log, 1, db.directory.constData(), int(db.directory.size()), SQLITE_STATIC);
    return kept;
}

KeptTree::~KeptTree() = default;

std::optional<std::string> KeptTree::Body(std::uint64_t ordinal)
{
    sqlite3_bind_int64(db_->body, 2, static_cast<sqlite3_int64>(ordinal));
    return db_->Blob(db_->body);
}

std::optional<std::string> KeptTree::Log(const QByteArray& name)
{
    // The name is copied, because the binding outlasts this call and the caller's array may not.
    sqlite3_bind_blob(db_->log, 2, name.constData(), int(name.size()), SQLITE_TRANSIENT);
    return db_->Blob(db_->log);
}

QString DefaultReadingIndexFile()
{
    return util::UserDataDirectory() + QStringLiteral("/viewer-index.sqlite");
}

} // namespace ketra::viewer
