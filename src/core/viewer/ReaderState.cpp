/*
 * Turns the values gathered in a ReaderState into tree nodes. Patient and type are looked up first
 * and made only when missing, while records are appended without a search, so the same result read
 * twice gives two records. UzelVysetreni is only read here, so it has to be set before a record is
 * appended.
 */
#include "viewer/ReaderState.h"

#include "viewer/DataTree.h"

#include <string>
#include <string_view>
#include <vector>

namespace ketra::viewer {

namespace {

void AppendLines(
    DataTree& tree, TreeNode* examination, const std::vector<std::string>& lines, std::string_view kind)
{
    std::string record;
    for (const std::string& line : lines) {
        // Kind "PT" and line "abc" give "PT|abc"; assign drops the previous line's record.
        record.assign(kind);
        record += '|';
        record += line;
        tree.AppendRecord(examination, record);
    }
}

} // namespace

void MakePatientAndType(DataTree& tree, ReaderState& state)
{
    // The patient comes first, because the type is looked up among its children.
    state.UzelPacient = tree.NodeExist(nullptr, PatientCaption(state), true);
    state.UzelTyp = tree.NodeExist(state.UzelPacient, TypNaz(state.TypText), true);
}

void AppendResult(DataTree& tree, ReaderState& state)
{
    // "P" and the six values joined by "|"; the tree keeps its own copy.
    const std::string* const values[] = { &state.Komponenta, &state.Hodnota, &state.Jednotka, &state.MezDolni,
        &state.MezHorni, &state.SystemKod };
    size_t size = 1;
    for (const std::string* value : values)
        size += 1 + value->size();
    std::string record;
    record.reserve(size);
    record += 'P';
    for (const std::string* value : values) {
        record += '|';
        record += *value;
    }
    tree.AppendRecord(state.UzelVysetreni, record);
    if (state.JeText)
        AppendLines(tree, state.UzelVysetreni, state.TextRadky, "PT");
}

void AppendTextExamination(DataTree& tree, ReaderState& state)
{
    if (state.JeText)
        AppendLines(tree, state.UzelVysetreni, state.TextRadky, "T");
}

} // namespace ketra::viewer
