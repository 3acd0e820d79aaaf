#pragma once

#include "util/SenderRecord.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The import directory as the receive writes it. Internal to src/core/mail.
//
// What it promises, also across a power loss at any moment: no file under a final
// name is partial, and nothing is ever replaced. Received content is written to
// hidden temporary files beside its final place; a portion of them is made durable
// in one pass, then they get their final names and the directory is synced.

namespace ketra::mail {

// A hidden temporary file in the import directory, removed when dropped unless it
// was given its final name. Created readable by its owner alone (patients' data),
// unless the directory's default ACL or setgid group shares what arrives
// (util::StoredFileMode).
class TempFile {
public:
    TempFile() = default;
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    // A new, empty temporary file in `dir`. Throws MailError.
    static TempFile Create(const QString& dir);

    int Handle() const { return fd_; }
    const QString& Path() const { return path_; }
    // Empties the file for new content. Throws MailError.
    void Truncate();
    // Closes the descriptor; the file stays until the object is dropped.
    void Close();
    // The file is no longer this object's to remove.
    void Release() { path_.clear(); }

private:
    int fd_ = -1;
    QString path_;
};

// Writes all of `data` to `fd` (the file `path`). Throws MailError naming it.
void WriteAll(int fd, const char* data, std::size_t size, const QString& path);

// Whether `name` is one of the temporary names that TempFile gives.
bool IsTemporaryName(const QString& name);

// Removes the temporary files of `dir` that an earlier run of this user left when
// it was killed; what they held was never given a final name, so nothing of it was
// promised. Another user's are left alone: that user's receive may be running.
void RemoveLeftovers(const QString& dir);

class ImportDirectory {
public:
    // `prefix` is the plain prefix of stored names (the import directory with its
    // trailing separator).
    explicit ImportDirectory(const QString& prefix);

    const QString& Dir() const { return dir_; }

    // A complete attachment to be stored under `name` (already cleaned) with the
    // next Commit; an empty name gets one of the program's own,
    // "priloha-<yyyyMMdd>-<n>" and `extension` (".xml", ".bin"). `origin` (who
    // sent it) travels with the file to the commit that names it.
    void Add(TempFile file, const QString& name, const QString& extension = QString(),
        std::optional<util::SenderEntry> origin = std::nullopt);
    std::int64_t PendingBytes() const { return pendingBytes_; }
    // Files given their final names since creation.
    int Stored() const { return stored_; }
    bool HasPending() const { return !pending_.empty(); }

    // Makes the pending files durable, gives each its name, or when that is taken
    // (by a file or a directory) name_N with the next counter after the highest
    // in the directory, without ever replacing anything, and syncs the directory.
    // A name the system refuses (too long) gets one of the program's own.
    // `renamed` hears of every file that did not get its own name (base path, or
    // empty for a generated name; final path).
    // Returns how many files were stored. Throws MailError; pending files not yet
    // renamed are then removed (those renamed before count in Stored).
    int Commit(const std::function<void(const QString&, const QString&)>& renamed);

    struct Pending {
        TempFile file;
        QString name;
        QString extension; // of a generated name
        std::optional<util::SenderEntry> origin;
    };
    // Commit in two steps, so that the second can run on another thread while new
    // files are added: the pending files taken out, then committed. CommitPortion
    // reads nothing that changes after construction; `stored` counts every file
    // given its final name, also when it throws, and goes to CountStored afterwards.
    // `placed` hears of every file given its final name (the file, its final path).
    std::vector<Pending> TakePending();
    void CommitPortion(std::vector<Pending> portion,
        const std::function<void(const QString&, const QString&)>& renamed, int& stored,
        const std::function<void(const Pending&, const QString&)>& placed = {}) const;
    void CountStored(int files) { stored_ += files; }

private:
    // The counters in use, read once from the directory, then kept up to date by
    // the commits (which run one at a time).
    void ReadCounters() const;
    int NextCounter(const QString& name) const;
    void NoteCounter(const QString& name, int counter) const;
    QString FreeGeneratedName(const QString& extension) const;

    QString prefix_;
    QString dir_;
    mutable bool countersRead_ = false;
    mutable std::map<QString, int> counters_; // name -> highest N of name_N
    mutable std::map<QString, int> generated_; // "priloha-<date>" -> highest n
    std::vector<Pending> pending_;
    std::int64_t pendingBytes_ = 0;
    int stored_ = 0;
};

// The durable record of the messages whose files are safely stored, and of those
// whose text is in the mail view's file, by their POP3 unique ids and sizes, kept
// until the server has deleted them: a receive that was killed before its QUIT left
// those messages on the server, and the next receive deletes them without storing
// them again, and shows no text twice. An id that comes back with another size is
// another message. A record that cannot be read or written is given up (the
// receive then works as without one); it never fails a receive.
class ReceivedRecord {
public:
    // A message as the server lists it; size -1 when unknown (matches any size).
    struct Entry {
        std::string id;
        std::int64_t size = -1;
    };

    // `path`: the record file; `mailbox`: what identifies the mailbox (a record of
    // another mailbox counts as empty).
    ReceivedRecord(QString path, const std::string& mailbox);

    // Reads the record and forgets the ids that the mailbox no longer lists.
    void Load(const std::set<std::string>& listed);
    // The message's files are stored.
    bool Contains(const std::string& uid, std::int64_t size = -1) const { return Has(Stored, uid, size); }
    // The message's text is kept.
    bool TextKept(const std::string& uid, std::int64_t size = -1) const { return Has(Text, uid, size); }
    // The message proved larger than the receive takes: it is not read again.
    bool Refused(const std::string& uid, std::int64_t size = -1) const { return Has(TooLarge, uid, size); }
    // Adds messages whose files are stored / whose texts are kept / that are
    // refused; durable when it returns.
    void Add(const std::vector<Entry>& stored) { Append(stored, Stored); }
    void AddTexts(const std::vector<Entry>& kept) { Append(kept, Text); }
    void AddRefused(const std::vector<Entry>& refused) { Append(refused, TooLarge); }
    bool Usable() const { return usable_; }
    // Why the record was given up ("Záznam přijatých zpráv nelze zapsat: <file>:
    // <reason>"); empty while it is usable or simply absent.
    QString Problem() const { return problem_; }

private:
    using Ids = std::map<std::string, std::int64_t>;
    enum Kind { Stored, Text, TooLarge, Kinds };
    static constexpr char KindLetter[Kinds] = { 'S', 'T', 'R' };
    bool Has(Kind kind, const std::string& uid, std::int64_t size) const;
    void Append(const std::vector<Entry>& entries, Kind kind);
    void Rewrite();
    void GiveUp(const QString& reason);

    QString path_;
    std::string header_;
    std::string oldHeader_; // of a record written before sizes were kept
    Ids ids_[Kinds];
    bool usable_ = true;
    QString problem_;
    bool fileMatches_ = false; // the file on disk holds this mailbox's header
};

} // namespace ketra::mail
