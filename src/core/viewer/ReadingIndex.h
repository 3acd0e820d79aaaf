#pragma once

#include "util/FileIdentity.h"
#include "viewer/ReadingLog.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ketra::viewer {

// The viewer's index of what it has read: for each data file of a directory, its
// identity, the start key of its reading and the reading's log. A cache only:
// whatever it holds or fails to hold, the files give the same tree. An index that
// cannot be opened, is damaged, foreign or of another layout is made anew without
// a word; when even that fails, it keeps nothing and every file is read.
//
// One opening is one pass: Find is asked in the byte order of the names, Store
// keeps what was read again, and Finish drops the entries of files no longer
// there and commits it all in one transaction. Another program may use the same
// index at the same time: it reads what was committed, and a write that has to
// wait too long for the other's is given up.
class ReadingIndex {
public:
    // The entries of the names from `from` on (all for an empty one).
    ReadingIndex(const QString& file, const QString& directory, const QByteArray& from = {});
    ~ReadingIndex();
    ReadingIndex(const ReadingIndex&) = delete;
    ReadingIndex& operator=(const ReadingIndex&) = delete;

    struct Entry {
        util::FileIdentity identity;
        StartKey start {};
        std::string_view log; // valid until the next call
    };
    // The entry of `name`; names are asked in byte order, each once.
    std::optional<Entry> Find(const QByteArray& name);
    void Store(
        const QByteArray& name, const util::FileIdentity& identity, const StartKey& start, std::string log);
    // Keeps the directory's tree (see TreeSnapshot) in the same commit: `head`,
    // and `tops` bodies, which `body` gives by ordinal when it is asked for one
    // (none: the tree is not kept). `unchanged` is the generation of the kept
    // tree whose bodies stand for those that `body` marks as such. Without
    // this, a pass that changes an entry drops the directory's tree.
    struct Body {
        std::string bytes;
        std::uint64_t hash = 0;
    };
    void StoreTree(std::string head, std::uint64_t tops, std::uint64_t unchanged,
        const std::function<std::optional<Body>(std::uint64_t ordinal, bool storedUnchanged)>& body);
    // Waits until what the openings left to finish after the tree was shown (the
    // copying of the write-ahead log into the index) is done.
    static void Settle();
    // Forgets the tree kept of `directory`, so that the next opening reads its
    // files (or their entries) again and keeps a new one.
    static void DropTree(const QString& file, const QString& directory);
    // Drops the entries of the names not asked for (unless the pass stopped part
    // way: `whole` false) and commits.
    void Finish(bool whole = true);

private:
    struct Database;
    std::unique_ptr<Database> db_;
};

// A directory's tree as one opening kept it, read in one transaction that lasts
// as long as the object: what it gives stays as it was when it was opened,
// whatever other programs write meanwhile.
class KeptTree {
public:
    // None when the index keeps no tree of `directory`.
    static std::shared_ptr<KeptTree> Open(const QString& file, const QString& directory);
    ~KeptTree();
    KeptTree(const KeptTree&) = delete;
    KeptTree& operator=(const KeptTree&) = delete;

    std::string_view Head() const { return head_; }
    std::uint64_t Generation() const { return generation_; }
    std::optional<std::string> Body(std::uint64_t ordinal);
    // The log of the entry of `name`.
    std::optional<std::string> Log(const QByteArray& name);

private:
    KeptTree() = default;
    struct Database;
    std::unique_ptr<Database> db_;
    std::string head_;
    std::uint64_t generation_ = 0;
};

// The index file in the user's data folder; empty when this build keeps none.
QString DefaultReadingIndexFile();

} // namespace ketra::viewer
