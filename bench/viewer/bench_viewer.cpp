// Generates an import directory of received files (both forms, realistic sizes,
// many patients, some with hundreds of examinations) and measures:
//   - xmllint --stream --noout over the XML files (the pure parse, the anchor),
//   - ketra-cli tree and ketra-cli report over the whole directory, as programs
//     started alike (medians of several runs, output to /dev/null),
// and, each in a child process of its own so that peak memory is per step:
//   - reading the same XML files into the tree,
//   - reading the whole directory as the viewer does (ShowFile),
//   - composing every report the viewer can show, and the patient list.
// Usage: bench_viewer [--xml N] [--text N] [--files N] [--runs R] [--cli PATH] [--dir DIR] [--keep]
#include "ImportDirectoryGenerator.h"
#include "ProgramRun.h"

#include "util/CodePage.h"
#include "util/FileIdentity.h"
#include "viewer/ReadingIndex.h"
#include "viewer/ReceivedData.h"
#include "viewer/XmlReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHashFunctions>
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

// This program's path, for openings measured in a process of their own.
std::string self;

struct Figures {
    double seconds = 0; // wall clock
    double cpu = 0; // user + system
    long peakKb = 0;
    long startKb = 0;
    long value = 0; // a count the step reports
    double whole = 0; // of a program that reports its own time: the whole run's
};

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
        f.cpu = bench::CpuSeconds(usage);
        (void)!write(pipeFds[1], &f, sizeof f);
        // What an opening leaves to finish after the tree is shown, as the programs
        // finish it before they end.
        viewer::ReadingIndex::Settle();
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

// A program of its own with its standard output discarded: wall time from the
// fork to its end, its processor time and peak memory; `value` is its exit status.
Figures Program(std::vector<std::string> args, const std::string& directory = {})
{
    const bench::ProgramRun run = bench::RunProgram(std::move(args), directory);
    Figures f;
    f.seconds = run.seconds;
    f.cpu = run.cpu;
    f.peakKb = run.peakKiB;
    f.value = run.status;
    return f;
}

// The median of `runs` runs by wall time, and the median processor time; the
// largest peak memory.
Figures Median(int runs, const std::function<Figures()>& run)
{
    std::vector<Figures> all;
    for (int i = 0; i < runs; ++i)
        all.push_back(run());
    std::vector<double> cpu;
    long peak = 0;
    for (const Figures& f : all) {
        cpu.push_back(f.cpu);
        peak = std::max(peak, f.peakKb);
        if (f.value != 0)
            std::printf("  (exit status %ld)\n", f.value);
    }
    std::sort(
        all.begin(), all.end(), [](const Figures& a, const Figures& b) { return a.seconds < b.seconds; });
    std::sort(cpu.begin(), cpu.end());
    Figures m = all[all.size() / 2];
    m.cpu = cpu[cpu.size() / 2];
    m.peakKb = peak;
    return m;
}

void Row(const char* what, const Figures& f, const Figures* anchor = nullptr)
{
    std::printf(
        "  %-48s %8.3f s %8.3f s %8.1f MiB", what, f.seconds, f.cpu, static_cast<double>(f.peakKb) / 1024);
    if (anchor)
        std::printf("   %.2fx wall, %.2fx cpu", f.seconds / anchor->seconds, f.cpu / anchor->cpu);
    std::printf("\n");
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

void RemoveIndex(const QString& index)
{
    for (const char* suffix : { "", "-wal", "-shm" })
        QFile::remove(index + QLatin1String(suffix));
}

// The viewer's opening (reading the directory to the sorted tree the window
// shows) without the index, with a new one, with a current one, and after 50
// new files: at a new opening, and in the open viewer that they are added to.
std::function<void()> Openings(const QString& dir, int count, int runs)
{
    const QString index = dir + QStringLiteral(".index.sqlite");
    // The figures of one opening in a child; its value is no exit status.
    const auto open = [&](bool withIndex) {
        viewer::ReceivedData data;
        if (withIndex)
            data.SetIndexFile(index);
        data.ShowFile(dir, 0);
        return 0L;
    };
    RemoveIndex(index);
    const Figures plain = Median(runs, [&] { return InChild([&] { return open(false); }); });
    const Figures cold = Median(runs, [&] {
        RemoveIndex(index);
        return InChild([&] { return open(true); });
    });
    const Figures current = Median(runs, [&] { return InChild([&] { return open(true); }); });
    // The same in a process of its own, started for it: its opening's time and its
    // own peak memory as it reports them (a started program's peak as the system
    // counts it includes the starting process's), and the whole process's time.
    const QString report = dir + QStringLiteral(".opening");
    const auto alone = [&](bool fresh) {
        return Median(runs, [&] {
            if (fresh)
                RemoveIndex(index);
            Figures f
                = Program({ self, "--open", dir.toStdString(), index.toStdString(), report.toStdString() });
            QFile figures(report);
            if (figures.open(QIODevice::ReadOnly)) {
                const QList<QByteArray> parts = figures.readAll().split(' ');
                if (parts.size() == 2) {
                    f.whole = f.seconds;
                    f.seconds = parts[0].toDouble();
                    f.peakKb = parts[1].toLong();
                }
            }
            return f;
        });
    };
    const Figures coldAlone = alone(true);
    const Figures currentAlone = alone(false);
    const qint64 indexBytes = QFileInfo(index).size() + QFileInfo(index + QStringLiteral("-wal")).size();
    // 50 new files, copies of files spread over the directory under the next numbers.
    const QStringList names = QDir(dir).entryList(QDir::Files, QDir::Name);
    int next = count;
    QStringList added;
    const auto add50 = [&] {
        added.clear();
        for (int i = 0; i < 50; ++i) {
            const QString from = names.at(static_cast<int>((static_cast<qint64>(i) * names.size()) / 50));
            char name[32];
            std::snprintf(
                name, sizeof name, from.endsWith(QLatin1String(".xml")) ? "%06d.xml" : "%06d.11n", next++);
            const QString to = dir + QLatin1Char('/') + QString::fromLatin1(name);
            QFile::copy(dir + QLatin1Char('/') + from, to);
            added << to;
        }
    };
    const auto remove50 = [&] {
        for (const QString& f : added)
            QFile::remove(f);
    };
    // Each from a current index of the directory without them, as after a receive.
    const auto makeCurrent = [&] { InChild([&] { return open(true); }); };
    const Figures reopened = Median(runs, [&] {
        makeCurrent();
        add50();
        const Figures f = InChild([&] { return open(true); });
        remove50();
        return f;
    });
    // In the open viewer: the time of adding them alone is the step's value (µs).
    const Figures live = Median(runs, [&] {
        makeCurrent();
        Figures f = InChild([&] {
            viewer::ReceivedData data;
            data.SetIndexFile(index);
            const QLocale locale;
            data.ShowFile(dir, 0, locale);
            add50();
            const auto start = Clock::now();
            data.ReadAdded(dir, &locale);
            const auto took = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
            remove50();
            return static_cast<long>(took);
        });
        f.seconds = static_cast<double>(f.value) / 1e6;
        f.value = 0;
        return f;
    });
    // Where the time of an opening with a current index goes: listing the directory
    // with each file's identity, and going through the index's rows.
    const Figures listing = Median(runs, [&] {
        return InChild([&] {
            // As the viewer lists it.
            (void)util::RegularFilesIn(dir, [](std::string_view) { return true; });
            return 0L;
        });
    });
    const Figures rows = Median(runs, [&] {
        return InChild([&] {
            viewer::ReadingIndex kept(index, QFileInfo(dir).absoluteFilePath());
            for (const QString& name : names)
                (void)kept.Find(QFile::encodeName(name));
            return 0L;
        });
    });
    // The index is a cache: the tree is the same with it as without, at a current
    // index and with 50 new files.
    const auto listingDigest = [&](bool withIndex) {
        return InChild([&] {
            viewer::ReceivedData data;
            if (withIndex)
                data.SetIndexFile(index);
            data.ShowFile(dir, 0);
            size_t digest = 0;
            viewer::WriteTreeListing(data.Tree(), [&digest](std::string_view piece) {
                digest = qHashBits(piece.data(), piece.size(), digest);
            });
            return static_cast<long>(digest & 0x7fffffffffffffff);
        }).value;
    };
    bool same = listingDigest(false) == listingDigest(true);
    add50();
    same = same && listingDigest(false) == listingDigest(true);
    remove50();
    RemoveIndex(index);
    QFile::remove(report);
    return [=] {
        std::printf(
            "\n  %-48s %10s %10s %12s\n", "the viewer's opening, median of runs", "wall", "cpu", "peak RSS");
        Row("every file read, no index", plain);
        Row("a new index (the first opening)", cold, &plain);
        Row("  the same, a process started for it", coldAlone, &plain);
        std::printf("  %-48s %8.3f s\n", "    the whole process, till it ended", coldAlone.whole);
        Row("a current index", current, &plain);
        Row("  the same, a process started for it", currentAlone, &plain);
        Row("a current index and 50 new files", reopened, &plain);
        std::printf("  %-48s %8.3f s %10s %8.1f MiB\n", "50 new files added to the open viewer", live.seconds,
            "", static_cast<double>(live.peakKb) / 1024);
        std::printf(
            "  index file: %.1f MiB for %d files\n", static_cast<double>(indexBytes) / (1024 * 1024), count);
        Row("  of that: listing the directory with identities", listing);
        Row("  of that: going through the index's rows", rows);
        std::printf("  the tree with the index the same as without it: %s\n", same ? "yes" : "NO");
        std::printf("  process memory before each opening (but the one started for it): %.1f MiB\n",
            static_cast<double>(plain.startKb) / 1024);
    };
}

} // namespace

int main(int argc, char** argv)
{
    self = argv[0];
    // One opening as the viewer makes it, in a process that holds nothing else:
    // its peak memory is the opening's.
    if ((argc == 4 || argc == 5) && std::string(argv[1]) == "--open") {
        viewer::ReceivedData data;
        data.SetIndexFile(QString::fromLocal8Bit(argv[3]));
        const auto start = Clock::now();
        data.ShowFile(QString::fromLocal8Bit(argv[2]), 0);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::fprintf(stderr, "opened in %.3f s, peak %ld KiB\n", seconds, StatusKb("VmHWM:"));
        if (argc == 5) {
            FILE* out = std::fopen(argv[4], "w");
            if (out) {
                std::fprintf(out, "%.6f %ld", seconds, StatusKb("VmHWM:"));
                std::fclose(out);
            }
        }
        return data.Tree().Empty() ? 1 : 0;
    }
    // As the table has it: many XML files and fewer in the text form.
    int xmlCount = 10000;
    int textCount = 2000;
    int runs = 5;
    std::string cli = KETRA_CLI;
    QString dirArg;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--xml" && i + 1 < argc)
            xmlCount = std::max(1, std::atoi(argv[++i]));
        else if (a == "--text" && i + 1 < argc)
            textCount = std::max(0, std::atoi(argv[++i]));
        else if (a == "--files" && i + 1 < argc) {
            // The earlier mix: half of each form.
            const int files = std::max(2, std::atoi(argv[++i]));
            xmlCount = files - files / 2;
            textCount = files / 2;
        } else if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--cli" && i + 1 < argc)
            cli = argv[++i];
        else if (a == "--dir" && i + 1 < argc)
            dirArg = QString::fromLocal8Bit(argv[++i]);
        else if (a == "--keep")
            keep = true;
        else {
            std::fprintf(stderr,
                "usage: bench_viewer [--xml N] [--text N] [--files N] [--runs R] [--cli PATH] [--dir DIR] "
                "[--keep]\n");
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
        ImportDirectoryGenerator(xmlCount, textCount).Write(dir, xmlBytes, textBytes);
        std::printf(
            "Import directory %s: %d XML files (%.1f MB) + %d text-form files (%.1f MB), generated in "
            "%.1f s\n",
            dir.toLocal8Bit().constData(), xmlCount, static_cast<double>(xmlBytes) / 1e6, textCount,
            static_cast<double>(textBytes) / 1e6,
            std::chrono::duration<double>(Clock::now() - generated).count());
        double load[3] = {};
        if (getloadavg(load, 3) > 0)
            std::printf("Load average before measuring: %.2f %.2f %.2f\n", load[0], load[1], load[2]);

        // Names without the directory, xmllint run in it: 100,000 paths would not
        // fit in a program's arguments.
        std::vector<std::string> xmlFiles;
        for (const QString& name : QDir(dir).entryList({ QStringLiteral("*.xml") }, QDir::Files, QDir::Name))
            xmlFiles.push_back(name.toStdString());

        // ketra-cli reads its code page from a settings file of its own (none: the default),
        // and keeps its index of files read in a data folder of its own.
        qputenv("KETRA_REGISTRY", QFile::encodeName(dir + QStringLiteral(".settings")));
        const QString dataHome = dir + QStringLiteral(".data");
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
        std::vector<std::string> lint { "xmllint", "--stream", "--noout" };
        lint.insert(lint.end(), xmlFiles.begin(), xmlFiles.end());
        const std::string directory = dir.toStdString();
        const std::vector<std::string> tree { cli, "tree", directory };
        const std::vector<std::string> report { cli, "report", directory };

        // Every side sees warm file caches: each reads the files once before it is timed.
        Program(lint, directory);
        Program(tree);
        const Figures lintRun = Median(runs, [&] { return Program(lint, directory); });
        const Figures treeRun = Median(runs, [&] { return Program(tree); });
        const Figures reportRun = Median(runs, [&] { return Program(report); });

        // Before this process holds a tree of its own.
        const std::function<void()> openings = Openings(dir, xmlCount + textCount, runs);

        const Figures xmlRead = InChild([&] {
            viewer::ReceivedData data;
            for (const std::string& f : xmlFiles)
                viewer::CtiXML(dir + QLatin1Char('/') + QString::fromStdString(f), data.Tree(), data.State());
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
        size_t most = 0;
        for (const auto& p : shown.Tree().TopLevel()) {
            size_t e = 0;
            for (const auto& t : p->Children())
                e += t->Children().size();
            examinations += e;
            most = std::max(most, e);
        }
        const Figures compose = InChild([&] { return Reports(shown); });

        std::printf("Tree: %zu patients, %zu examinations (at most %zu for one patient), %ld nodes\n\n",
            shown.Tree().TopLevel().size(), examinations, most, fullRead.value);
        std::printf("  %-48s %10s %10s %12s\n", "programs, median of runs", "wall", "cpu", "peak RSS");
        Row("xmllint --stream --noout, the XML files", lintRun);
        Row("ketra-cli tree, the whole directory", treeRun, &lintRun);
        Row("ketra-cli report, the whole directory", reportRun, &lintRun);
        std::printf(
            "  composing and writing every report beside reading the files: %.2f (wall), %.2f (cpu)\n\n",
            (reportRun.seconds - treeRun.seconds) / treeRun.seconds,
            (reportRun.cpu - treeRun.cpu) / treeRun.cpu);
        std::printf("  %-48s %10s %10s %12s\n", "steps in this process", "wall", "cpu", "peak RSS");
        Row("CtiXML of the XML files into the tree", xmlRead, &lintRun);
        Row("ShowFile of the whole directory", fullRead);
        Row("compose every report and the patient list", compose);
        std::printf("\n  process memory before reading: %.1f MiB; reports composed: %ld runs\n",
            static_cast<double>(fullRead.startKb) / 1024, compose.value);
        openings();
        RemoveIndex(dir + QStringLiteral(".index.sqlite"));
        QDir(dataHome).removeRecursively();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_viewer: %s\n", e.what());
        return 1;
    }
    return 0;
}
