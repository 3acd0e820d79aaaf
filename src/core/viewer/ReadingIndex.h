#pragma once

#include "util/FileIdentity.h"
#include "viewer/ReadingLog.h"

#include <QByteArray>
#include <QString>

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
    void Store(const QByteArray& name, const util::FileIdentity& identity, const StartKey& start,
        std::string_view log);
    // Drops the entries of the names not asked for (unless the pass stopped part
    // way: `whole` false) and commits.
    void Finish(bool whole = true);

private:
    struct Database;
    std::unique_ptr<Database> db_;
};

// The index file in the user's data folder; empty when this build keeps none.
QString DefaultReadingIndexFile();

} // namespace ketra::viewer
