#pragma once

#include "util/SenderRecord.h"

#include <QString>

#include <map>
#include <string>
#include <vector>

namespace ketra::viewer {

class DataTree;
class TreeNode;

// Who sent the files an examination's results came from, as the receive recorded
// it, for the report's examination notes (ReportComposer::Notes). The tree and the
// record must outlive it.
class ExaminationSenders {
public:
    enum class Form {
        Lines, // "Přijato …" for each file that has a recorded sender
        UnderFileNames, // each file's name, and under it its line or that none is known
    };

    ExaminationSenders(const DataTree& tree, QString directory, const util::SenderRecord& record, Form form);

    // The lines for `examination`, in Windows-1250.
    std::vector<std::string> operator()(const TreeNode& examination) const;

private:
    const DataTree& tree_;
    const QString directory_;
    const util::SenderRecord& record_;
    const Form form_;
    // By file name: each file is looked up (and its size and time read) once.
    mutable std::map<QString, QString> lines_;
};

} // namespace ketra::viewer
