#include "viewer/ReaderState.h"

#include "util/Cache.h"
#include "viewer/DataTree.h"

namespace ketra::viewer {

namespace {

void AppendLines(
    DataTree& tree, TreeNode* examination, const std::vector<std::string>& lines, std::string_view kind)
{
    for (const std::string& line : lines) {
        std::string record;
        record.reserve(kind.size() + 1 + line.size());
        record += kind;
        record += '|';
        record += line;
        tree.Append(examination, std::move(record));
    }
}

} // namespace

void MakePatientAndType(DataTree& tree, ReaderState& state)
{
    state.UzelPacient = tree.NodeExist(nullptr, PatientCaption(state), true);
    state.UzelTyp = tree.NodeExist(state.UzelPacient, TypNaz(state.TypText), true);
}

void AppendResult(DataTree& tree, ReaderState& state)
{
    tree.Append(state.UzelVysetreni,
        util::GetPieceRec({ "P", state.Komponenta, state.Hodnota, state.Jednotka, state.MezDolni,
                              state.MezHorni, state.SystemKod },
            "|"));
    if (state.JeText)
        AppendLines(tree, state.UzelVysetreni, state.TextRadky, "PT");
}

void AppendTextExamination(DataTree& tree, ReaderState& state)
{
    if (state.JeText)
        AppendLines(tree, state.UzelVysetreni, state.TextRadky, "T");
}

} // namespace ketra::viewer
