#pragma once

#include "viewer/ReceivedData.h"

namespace ketra::fuzz {

// Composes what the viewer can show of a tree: the report of every node and the
// patient list, so every reader output also goes through the report.
inline void ComposeAll(const viewer::ReceivedData& data)
{
    viewer::SilentBeeper beeper;
    std::vector<const viewer::TreeNode*> pending;
    for (const auto& node : data.Tree().TopLevel())
        pending.push_back(node);
    while (!pending.empty()) {
        const viewer::TreeNode* node = pending.back();
        pending.pop_back();
        (void)data.ReportFor(*node, beeper);
        for (const auto& child : node->Children())
            pending.push_back(child);
    }
    (void)data.PatientList(beeper);
    (void)viewer::TreeListing(data.Tree());
}

} // namespace ketra::fuzz
