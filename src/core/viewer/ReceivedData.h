#pragma once

#include "viewer/DataTree.h"
#include "viewer/ReaderState.h"
#include "viewer/Report.h"
#include "viewer/XmlReader.h"

#include <QLocale>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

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
    DataTree tree_;
    ReaderState state_;
    XmlNotice notice_;
    ReportComposer::ExaminationNotes notes_;
};

// A beeper that makes no sound.
class SilentBeeper : public Beeper {
public:
    void Beep() override { }
};

} // namespace ketra::viewer
