/*
 * Builds the report lines that tell who sent an examination's source files. operator() takes the
 * file names from the tree, looks up each name's sender record the first time it meets it, and
 * keeps the resulting line in lines_ for later examinations.
 */
#include "viewer/ExaminationSenders.h"

#include "util/CodePage.h"
#include "viewer/DataTree.h"

#include <utility>

namespace ketra::viewer {

ExaminationSenders::ExaminationSenders(
    const DataTree& tree, QString directory, const util::SenderRecord& record, Form form)
    : tree_(tree)
    , directory_(std::move(directory))
    , record_(record)
    , form_(form)
{
}

std::vector<std::string> ExaminationSenders::operator()(const TreeNode& examination) const
{
    std::vector<std::string> out;
    for (const QString& name : tree_.SourcesOf(examination)) {
        // A file without a recorded sender is kept as an empty string, so it is not looked up
        // again either; the forms below tell the two cases apart by isEmpty().
        auto it = lines_.find(name);
        if (it == lines_.end()) {
            const std::optional<util::SenderEntry> entry = record_.Find(directory_, name);
            it = lines_.emplace(name, entry ? util::SenderLine(*entry) : QString()).first;
        }
        if (form_ == Form::UnderFileNames) {
            out.push_back(util::ToCp1250(QStringLiteral("Soubor ") + name));
            out.push_back(util::ToCp1250(
                it->second.isEmpty() ? QStringLiteral("Odesílatel není zaznamenán.") : it->second));
        } else if (!it->second.isEmpty()) {
            out.push_back(util::ToCp1250(it->second));
        }
    }
    return out;
}

} // namespace ketra::viewer
