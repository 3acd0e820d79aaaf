// The report on any tree: each input line is one node, its first byte the level
// (0-3) and the rest its text; a node hangs under the last node one level up.
#include "FuzzReports.h"

#include "util/Cache.h"
#include "viewer/Report.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    using namespace ketra;
    viewer::ReceivedData received;
    std::array<viewer::TreeNode*, 4> last {};
    std::string_view input(reinterpret_cast<const char*>(data), size);
    while (!input.empty()) {
        const size_t end = std::min(input.find('\n'), input.size());
        const std::string_view line = input.substr(0, end);
        input.remove_prefix(std::min(end + 1, input.size()));
        if (line.empty())
            continue;
        const int level = static_cast<std::uint8_t>(line[0]) % 4;
        const std::string_view text = line.substr(1);
        viewer::TreeNode* parent = level == 0 ? nullptr : last[static_cast<size_t>(level - 1)];
        // Records as the readers add them, so that repeated ones keep only their values.
        viewer::DataTree& tree = received.Tree();
        last[static_cast<size_t>(level)]
            = level == 3 ? tree.AppendRecord(parent, text) : tree.Append(parent, std::string(text));
        // The fields of a result as the report reads them.
        (void)viewer::VyslVMezich(
            util::Piece(text, "|", 3), util::Piece(text, "|", 5), util::Piece(text, "|", 6));
        (void)viewer::PrevedSystem(util::Piece(text, "|", 7));
    }
    fuzz::ComposeAll(received);
    return 0;
}
