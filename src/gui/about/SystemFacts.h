#pragma once

#include <QString>

#include <cstdint>

namespace ketra::gui {

// What the about window tells about the system it runs on.
struct SystemFacts {
    QString productName;
    // The build number where the system has one, else the kernel's version.
    QString build;
    int servicePackMajor = 0;
    QString servicePack;
    // Total physical memory in bytes.
    std::uint64_t memoryBytes = 0;
};

// The system this program runs on.
SystemFacts CurrentSystem();

// "%s (Build %u)" with the product name and build; with a service pack
// (major number not 0) "%s (Build %u: %s)" with its text as well.
QString SystemLine(const SystemFacts& facts);

// Bytes as whole kilobytes, "%u KB" with no thousands separators; 64-bit, so
// that more than 4 TiB does not wrap.
QString MemoryFigure(std::uint64_t bytes);

} // namespace ketra::gui
