// Generates an import directory of received files (both forms, realistic sizes,
// many patients, some with hundreds of examinations) and measures, each in a
// child process of its own so that peak memory is per step:
//   - xmllint --stream --noout over the XML files (the pure parse),
//   - reading the same XML files into the tree,
//   - reading the whole directory as the viewer does (ShowFile),
//   - composing every report the viewer can show, and the patient list.
// Usage: bench_viewer [--files N] [--dir DIR] [--keep]
#include "ImportDirectoryGenerator.h"

#include "util/CodePage.h"
#include "viewer/ReceivedData.h"
#include "viewer/XmlReader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace ketra;
using Clock = std::chrono::steady_clock;
using bench::ImportDirectoryGenerator;

struct Figures {
    double seconds = 0; // wall clock
    double cpu = 0; // user + system
    long peakKb = 0;
    long startKb = 0;
    long value = 0; // a count the step reports
};

double CpuSeconds(const rusage& usage)
{
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long StatusKb(const char* field)
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return 0;
    char line[256];
    long kb = 0;
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, field, n) == 0)
            kb = std::atol(line + n + 1);
    }
    std::fclose(f);
    return kb;
}

// Runs `step` in a child process; the child reports its time and memory.
Figures InChild(const std::function<long()>& step)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        throw std::runtime_error("pipe");
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        Figures f;
        f.startKb = StatusKb("VmRSS:");
        const auto start = Clock::now();
        f.value = step();
        f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        f.peakKb = StatusKb("VmHWM:");
        rusage usage {};
        getrusage(RUSAGE_SELF, &usage); // a forked child starts from zero
        f.cpu = CpuSeconds(usage);
        (void)!write(pipeFds[1], &f, sizeof f);
        _exit(0);
    }
    close(pipeFds[1]);
    Figures f;
    const bool got = read(pipeFds[0], &f, sizeof f) == static_cast<ssize_t>(sizeof f);
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("a measuring step failed");
    return f;
}

// xmllint as a program of its own: wall time and its peak memory.
Figures Xmllint(const std::vector<std::string>& files)
{
    std::vector<char*> argv;
    std::string program = "xmllint", stream = "--stream", noout = "--noout";
    argv.push_back(program.data());
    argv.push_back(stream.data());
    argv.push_back(noout.data());
    for (const std::string& f : files)
        argv.push_back(const_cast<char*>(f.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execvp("xmllint", argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage {};
    wait4(pid, &status, 0, &usage);
    Figures f;
    f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    f.peakKb = usage.ru_maxrss;
    f.cpu = CpuSeconds(usage);
    f.value = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return f;
}

void Row(const char* what, const Figures& f)
{
    std::printf(
        "  %-44s %8.3f s %8.3f s %8.1f MB\n", what, f.seconds, f.cpu, static_cast<double>(f.peakKb) / 1024);
}

long Reports(const viewer::ReceivedData& data)
{
    viewer::SilentBeeper beeper;
    long runs = 0;
    for (const auto& patient : data.Tree().TopLevel()) {
        runs += static_cast<long>(data.ReportFor(*patient, beeper)->size());
        for (const auto& type : patient->Children()) {
            runs += static_cast<long>(data.ReportFor(*type, beeper)->size());
            for (const auto& exam : type->Children())
                runs += static_cast<long>(data.ReportFor(*exam, beeper)->size());
        }
    }
    runs += static_cast<long>(data.PatientList(beeper).size());
    return runs;
}

} // namespace

int main(int argc, char** argv)
{
    int files = 10000;
    QString dirArg;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--files" && i + 1 < argc)
            files = std::max(2, std::atoi(argv[++i]));
        else if (a == "--dir" && i + 1 < argc)
            dirArg = QString::fromLocal8Bit(argv[++i]);
        else if (a == "--keep")
            keep = true;
        else {
            std::fprintf(stderr, "usage: bench_viewer [--files N] [--dir DIR] [--keep]\n");
            return 2;
        }
    }
    std::optional<QTemporaryDir> temporary;
    if (dirArg.isEmpty()) {
        temporary.emplace();
        temporary->setAutoRemove(!keep);
    }
    const QString dir = temporary ? temporary->path() : dirArg;
    QDir().mkpath(dir);

    try {
        qint64 xmlBytes = 0, textBytes = 0;
        const auto generated = Clock::now();
        ImportDirectoryGenerator(files).Write(dir, xmlBytes, textBytes);
        std::printf("Import directory %s: %d files, %.1f MB XML + %.1f MB text form (generated in %.1f s)\n",
            dir.toLocal8Bit().constData(), files, static_cast<double>(xmlBytes) / 1e6,
            static_cast<double>(textBytes) / 1e6,
            std::chrono::duration<double>(Clock::now() - generated).count());

        std::vector<std::string> xmlFiles;
        for (const QString& name : QDir(dir).entryList({ QStringLiteral("*.xml") }, QDir::Files, QDir::Name))
            xmlFiles.push_back((dir + QLatin1Char('/') + name).toStdString());

        // Both sides see warm file caches: the files were just written, and each
        // side reads them once before it is timed.
        Xmllint(xmlFiles);
        const Figures lint = Xmllint(xmlFiles);
        if (lint.value != 0)
            std::printf("  (xmllint exit status %ld)\n", lint.value);

        const Figures xmlRead = InChild([&] {
            viewer::ReceivedData data;
            for (const std::string& f : xmlFiles)
                viewer::CtiXML(QString::fromStdString(f), data.Tree(), data.State());
            return static_cast<long>(data.Tree().NodeCount());
        });
        const Figures fullRead = InChild([&] {
            viewer::ReceivedData data;
            data.ShowFile(dir, 0);
            return static_cast<long>(data.Tree().NodeCount());
        });
        viewer::ReceivedData shown;
        shown.ShowFile(dir, 0);
        size_t examinations = 0;
        for (const auto& p : shown.Tree().TopLevel()) {
            for (const auto& t : p->Children())
                examinations += t->Children().size();
        }
        size_t most = 0;
        for (const auto& p : shown.Tree().TopLevel()) {
            size_t e = 0;
            for (const auto& t : p->Children())
                e += t->Children().size();
            most = std::max(most, e);
        }
        const Figures compose = InChild([&] { return Reports(shown); });

        std::printf("Tree: %zu patients, %zu examinations (at most %zu for one patient), %ld nodes\n\n",
            shown.Tree().TopLevel().size(), examinations, most, fullRead.value);
        std::printf("  %-44s %10s %10s %11s\n", "step", "wall", "cpu", "peak RSS");
        Row("xmllint --stream --noout, XML files", lint);
        Row("CtiXML of the same XML files into the tree", xmlRead);
        Row("ShowFile of the whole directory", fullRead);
        Row("compose every report and the patient list", compose);
        std::printf("\n  reading XML / xmllint: %.2f (wall), %.2f (cpu)\n", xmlRead.seconds / lint.seconds,
            xmlRead.cpu / lint.cpu);
        std::printf("  process memory before reading: %.1f MB; reports composed: %ld runs\n",
            static_cast<double>(fullRead.startKb) / 1024, compose.value);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_viewer: %s\n", e.what());
        return 1;
    }
    return 0;
}
