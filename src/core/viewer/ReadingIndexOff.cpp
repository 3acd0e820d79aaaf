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

void ReadingIndex::Store(const QByteArray&, const util::FileIdentity&, const StartKey&, std::string_view) { }

void ReadingIndex::Finish(bool) { }

QString DefaultReadingIndexFile()
{
    return {};
}

} // namespace ketra::viewer
