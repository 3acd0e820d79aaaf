#pragma once

#include "viewer/DataTree.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ketra::viewer {

struct ReaderState;

// What a file's reading depends on besides the file: the reader state it starts
// from, with the nodes the state points at described by what decides how the
// readers' lookups meet them. Two starts with the same key make the same changes
// from the same file. `withCodePage`: the code page counts (the text form).
using StartKey = std::array<std::uint64_t, 2>;
StartKey StartKeyOf(const ReaderState& state, DataTree& tree, bool withCodePage);

// Records what the readers do to the tree while one file is read, as a log that
// Replay makes again on another tree whose state has the same start key. Node
// pointers are kept as references to the start state's nodes or to the nodes
// earlier steps returned. A reading whose steps met a node by a way the start key
// does not fix cannot be kept (Finish gives nothing), and is read each time.
class ReadingRecorder : public TreeRecorder {
public:
    ReadingRecorder(DataTree& tree, const ReaderState& start);
    ~ReadingRecorder() override;
    ReadingRecorder(const ReadingRecorder&) = delete;
    ReadingRecorder& operator=(const ReadingRecorder&) = delete;

    void Found(
        TreeNode* parent, std::string_view text, bool create, bool forceNew, TreeNode* result) override;
    void Appended(TreeNode* parent, std::string_view text, TreeNode* result) override;
    void AppendedRecord(TreeNode* parent, std::string_view text) override;

    // The log, ending with the state `end`; `guessedEncoding` is kept to be said again.
    std::optional<std::string> Finish(const ReaderState& end, bool guessedEncoding);

private:
    std::uint32_t RefOf(TreeNode* node);
    void NewRef(TreeNode* node, bool fromStart);

    DataTree& tree_;
    std::string ops_;
    // The reference by which each node met so far is written, and whether the
    // reference of a step that made a new node regardless.
    std::unordered_map<const TreeNode*, std::uint32_t> refs_;
    const TreeNode* lastNode_ = nullptr;
    std::uint32_t lastRef_ = 0;
    std::vector<bool> forced_;
    bool keepable_ = true;
};

// Makes the changes of `log` on `tree` and leaves the end state in `state`; false
// and nothing changed when the log is not whole and sound. `guessedEncoding`: the
// file was read as Windows-1250 without saying so.
bool Replay(std::string_view log, DataTree& tree, ReaderState& state, bool& guessedEncoding);

// The checksum that ends a log Finish made, when the log is whole: it tells one
// log from another.
std::optional<std::uint64_t> SumOfLog(std::string_view log);
// The same of a log known to be whole (Finish made it, or Replay took it).
std::uint64_t EndingSumOfLog(std::string_view log);

// The texts of `count` records appended one after the other, the first of them
// at `offset` of a sound log (PlaceRecord tells where); false when the log does
// not hold them there.
bool RecordsOfLog(std::string_view log, std::uint32_t offset, std::uint32_t count,
    const std::function<void(std::string_view)>& record);

} // namespace ketra::viewer
