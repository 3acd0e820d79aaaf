// The index for a build that keeps none: nothing is found, nothing kept.
#include "viewer/ReadingIndex.h"

namespace ketra::viewer {

struct ReadingIndex::Database { };

ReadingIndex::ReadingIndex(const QString&, const QString&, const QByteArray&) { }

ReadingIndex::~ReadingIndex() = default;

std::optional<ReadingIndex::Entry> ReadingIndex::Find(const QByteArray&)
{
    return std::nullopt;
}

void ReadingIndex::Store(const QByteArray&, const util::FileIdentity&, const StartKey&, std::string) { }

void ReadingIndex::StoreTree(
    std::string, std::uint64_t, std::uint64_t, const std::function<std::optional<Body>(std::uint64_t, bool)>&)
{
}

void ReadingIndex::DropTree(const QString&, const QString&) { }

void ReadingIndex::Settle() { }

void ReadingIndex::Finish(bool) { }

struct KeptTree::Database { };

std::shared_ptr<KeptTree> KeptTree::Open(const QString&, const QString&)
{
    return nullptr;
}

KeptTree::~KeptTree() = default;

std::optional<std::string> KeptTree::Body(std::uint64_t)
{
    return std::nullopt;
}

std::optional<std::string> KeptTree::Log(const QByteArray&)
{
    return std::nullopt;
}

QString DefaultReadingIndexFile()
{
    return {};
}

} // namespace ketra::viewer
