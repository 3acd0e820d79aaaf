#pragma once

#include "viewer/DataTree.h"
#include "viewer/ReaderState.h"
#include "viewer/ReadingIndex.h"
#include "viewer/ReadingLog.h"
#include "viewer/Report.h"
#include "viewer/XmlReader.h"

#include <QLocale>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace ketra::viewer {

// What the viewer knows about the import directory: the received-data tree and
// the reader state that carries from file to file. Lives as long as one viewer.
class ReceivedData {
public:
    // Called after each data file has been read: files read so far, and the
    // number of data files the directory holds.
    using Progress = std::function<void(int read, int total)>;

    const DataTree& Tree() const { return tree_; }
    DataTree& Tree() { return tree_; }
    ReaderState& State() { return state_; }
    const ReaderState& State() const { return state_; }

    // Reads every ".xml" and ".11n" file (extension in any letter case) directly in
    // `directory`, in byte order of the names, into the tree. Subdirectories are
    // skipped; a directory that does not exist adds nothing. Throws ReadError when
    // a text-form file cannot be read, leaving what was made so far. `codePage` is
    // an index 0-6 (std::invalid_argument otherwise).
    void CtiAdr(const QString& directory, int codePage, const Progress& progress = {});

    // CtiAdr, then the top level sorted with the locale's case-sensitive collation.
    void ShowFile(const QString& directory, int codePage, const QLocale& locale = QLocale(),
        const Progress& progress = {});

    // Where the index of files already read is kept (see ReadingIndex); none, the
    // default, reads every file. The tree is the same either way.
    void SetIndexFile(QString file) { indexFile_ = std::move(file); }

    // After CtiAdr (or ShowFile) of `directory`: reads the data files that came
    // since, when the files read before are all still there as they were and every
    // new name sorts after them, and returns true (with the top level sorted again
    // when `locale` is given). Otherwise reads nothing and returns false: the
    // directory is then read again from an empty tree. `changing` is called just
    // before the tree changes, when it does.
    bool ReadAdded(const QString& directory, const QLocale* locale = nullptr,
        const std::function<void()>& changing = {});

    // How the last reading went: files read, and files made again from the index.
    struct Counts {
        size_t read = 0;
        size_t kept = 0;
    };
    Counts LastCounts() const { return counts_; }

    // Where the lines about files read go (see CtiXML); none drops them.
    void SetNotice(XmlNotice notice) { notice_ = std::move(notice); }

    // What the reports say under each examination's time (ReportComposer::Notes).
    void SetExaminationNotes(ReportComposer::ExaminationNotes notes) { notes_ = std::move(notes); }

    // Empties the tree; the node references become none, other values stay.
    void ClearTree();

    // The report that selecting `node` shows, by its level: a patient's whole
    // report, a type's or an examination's with the lines above it. Nothing for
    // a record (the view stays as it was).
    std::optional<Report> ReportFor(const TreeNode& node, Beeper& beeper) const;

    // Every patient with its types and examination dates, without records.
    Report PatientList(Beeper& beeper) const;

private:
    struct DataFile;
    class KeptBodies;
    std::vector<DataFile> List(const QString& directory) const;
    void Read(
        const std::vector<DataFile>& files, size_t from, const QString& directory, const Progress& progress);
    // Makes the tree that the index keeps of the first of `files` when it is
    // theirs; how many files it stands for (0: none kept).
    size_t LoadKept(const std::vector<DataFile>& files, const QString& directory);
    void StoreKept(ReadingIndex& index, const std::vector<DataFile>& files);
    // The children of the kept tree's nodes still to be loaded, and of `failed`,
    // made from the files themselves when the index no longer gives them.
    void LoadKeptFromFiles(TreeNode& failed);

    DataTree tree_;
    ReaderState state_;
    XmlNotice notice_;
    ReportComposer::ExaminationNotes notes_;
    QString indexFile_;
    Counts counts_;
    // What CtiAdr read: how many data files, and a digest of their names and
    // identities in order.
    size_t readCount_ = 0;
    std::array<std::uint64_t, 2> readDigest_ {};
    // Whether the tree is kept in the index as a whole: it was read from an empty
    // tree, from the state `startState_` whose key is `startKey_`.
    bool keeps_ = false;
    ReaderState startState_;
    StartKey startKey_ {};
    QString directory_;
    // The files (by their index among the tree's sources) read as Windows-1250
    // by guess; the kept tree that was loaded, and its generation.
    std::vector<std::uint32_t> guessedFiles_;
    std::shared_ptr<KeptTree> kept_;
    std::uint64_t keptGeneration_ = 0;
};

// A beeper that makes no sound.
class SilentBeeper : public Beeper {
public:
    void Beep() override { }
};

} // namespace ketra::viewer
