/*
 * Gathers the system's name, build and memory through Qt and the platform's own calls, and formats
 * them for display. SystemLine and MemoryFigure ask the system nothing, so they work on facts from
 * elsewhere too.
 */
#include "about/SystemFacts.h"

#include <QSysInfo>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace ketra::gui {

namespace {

std::uint64_t TotalPhysicalMemory()
{
#ifdef _WIN32
    MEMORYSTATUSEX status {};
    // GlobalMemoryStatusEx fails unless the structure's size is set first.
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
#else
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // sysconf gives -1 on failure, which the casts below would turn into a huge number.
    if (pages <= 0 || pageSize <= 0)
        return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
#endif
}

} // namespace

SystemFacts CurrentSystem()
{
    SystemFacts facts;
    facts.productName = QSysInfo::prettyProductName();
#ifdef _WIN32
    // "10.0.19045": the build is the third number.
    facts.build = QSysInfo::kernelVersion().section(QLatin1Char('.'), 2, 2);
#else
    facts.build = QSysInfo::kernelVersion();
#endif
    facts.memoryBytes = TotalPhysicalMemory();
    return facts;
}

QString SystemLine(const SystemFacts& facts)
{
    if (facts.servicePackMajor != 0)
        return QStringLiteral("%1 (Build %2: %3)").arg(facts.productName, facts.build, facts.servicePack);
    return QStringLiteral("%1 (Build %2)").arg(facts.productName, facts.build);
}

QString MemoryFigure(std::uint64_t bytes)
{
    // The division drops the remainder: 1536 bytes give "1 KB".
    return QStringLiteral("%1 KB").arg(static_cast<qulonglong>(bytes / 1024));
}

} // namespace ketra::gui
