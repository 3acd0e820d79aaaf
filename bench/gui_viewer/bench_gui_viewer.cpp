// The viewer window on the benchmark import directory (offscreen platform):
//   - `ketra-cli tree DIR` as a whole process: reading the directory and
//     printing the tree, the anchor;
//   - a process that opens the viewer window on the same directory, until the
//     window with its tree has been drawn;
//   - in that process, the time from selecting a node to its report drawn in
//     the report view, for the largest reports; the largest patient's
//     cumulative table drawn; the patient filter's update per keystroke.
// Each process runs several times; the best run of each counts (the machine is
// shared, and the best run is the one least disturbed).
// Usage: bench_gui_viewer [--files N] [--dir DIR] [--keep] [--runs R]
//        bench_gui_viewer --open DIR     (one viewer process, run by the first form)
#include "ImportDirectoryGenerator.h"

#include "util/CodePage.h"
#include "viewer/DataTree.h"
#include "viewer/DataTreeModel.h"
#include "viewer/ReportPrinter.h"
#include "viewer/ViewFiles.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QPrinter>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeView>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace ketra;
using Clock = std::chrono::steady_clock;

// Counts the paint events of a widget.
class PaintCounter : public QObject {
public:
    // The filter takes no ownership of the counter; Qt drops it when either object is destroyed,
    // so a counter may live on the stack beside the widget.
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    // A filter sees an event before the widget does, so the count rises just before the drawing.
    // WaitFor looks at the count between rounds of event processing, when that drawing has
    // finished.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        // False passes the event on to the widget; true would swallow the paint and nothing would
        // be drawn.
        return false;
    }
};

// Runs the event loop until the condition holds or two minutes have passed. The condition is asked
// once more at the end, so one met in the last round still counts.
bool WaitFor(const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    // Without WaitForMoreEvents the call returns as soon as nothing is pending, so the loop polls
    // instead of sleeping and adds no wake-up delay to the times measured.
    while (!done() && clock.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// Adds up, over the whole subtree, the nodes of level 3 whose text starts with "P|". A node
// holding two examinations with 3 and 4 such lines gives 7; a node of level 3 gives 1 or 0 for
// itself.
size_t Results(const viewer::TreeNode& node)
{
    if (node.Level() == 3)
        return node.Text().View().starts_with("P|") ? 1 : 0;
    size_t n = 0;
    for (const auto& child : node.Children())
        n += Results(*child);
    return n;
}

// The node of a level with the most results.
const viewer::TreeNode* Largest(const viewer::DataTree& tree, int level)
{
    // Stays null when the tree has no node of the level, which callers must check.
    const viewer::TreeNode* best = nullptr;
    size_t bestResults = 0;
    std::vector<const viewer::TreeNode*> pending;
    for (const auto& p : tree.TopLevel())
        pending.push_back(p);
    while (!pending.empty()) {
        const viewer::TreeNode* node = pending.back();
        pending.pop_back();
        if (node->Level() == level) {
            const size_t results = Results(*node);
            // The first node found is taken even with no results at all; after that only a
            // strictly larger one replaces it, so among equals the first one popped from the stack
            // stays.
            if (!best || results > bestResults) {
                best = node;
                bestResults = results;
            }
            continue;
        }
        for (const auto& c : node->Children())
            pending.push_back(c);
    }
    return best;
}

// The viewer process: prints "shown" once the window is drawn, then one line per
// report timed.
int OpenViewer(int argc, char** argv, const QString& dir)
{
    // Must come before the QApplication is made, which chooses its platform then. A platform
    // already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The offscreen platform's notes about what it cannot do are no figures.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    });
    // Starts before the QApplication, so its construction is included. Loading the program is not;
    // that is covered by the parent's clock in Spawn, which starts before the fork.
    const auto started = Clock::now();
    const auto since = [&started] { return std::chrono::duration<double>(Clock::now() - started).count(); };
    QApplication app(argc, argv);
    // The lambda holds `dir` by reference, which is valid because the caller's string outlives the
    // viewer.
    gui::TfrmViewFiles viewer([&dir] { return gui::TfrmViewFiles::Source { dir, 0, QString() }; });
    // Scroll areas draw their contents on the viewport, so the paint events to count arrive there
    // and not at the view itself.
    PaintCounter treePaints(viewer.tvData->viewport());
    PaintCounter reportPaints(viewer.reView->viewport());
    const double made = since();
    viewer.ShowFile(dir, 0);
    const double read = since();
    viewer.show();
    if (!WaitFor([&] { return treePaints.count > 0 && reportPaints.count > 0; }))
        return 1;
    // Where the time to the drawn window went, from the application's start.
    std::fprintf(stderr, "window made %.3f s, directory read %.3f s, drawn %.3f s\n", made, read, since());
    std::printf("shown\n");
    // Into a pipe stdout is buffered in blocks, so without the flush the line would reach Spawn
    // much later and the time it notes for "shown" would be too long.
    std::fflush(stdout);

    const auto* model = qobject_cast<const gui::DataTreeModel*>(viewer.tvData->model());
    const std::pair<const char*, int> levels[] = { { "patient", 0 }, { "type", 1 }, { "examination", 2 } };
    for (const auto& [what, level] : levels) {
        const viewer::TreeNode* node = Largest(viewer.Data().Tree(), level);
        if (!node)
            continue;
        // Read before the selection, so that a paint delivered while the selection is still being
        // handled counts too.
        const int before = reportPaints.count;
        const auto start = Clock::now();
        viewer.tvData->setCurrentIndex(model->IndexOf(*node));
        // The time until the selection call returns, that is, the work done directly inside it.
        // The drawn time below runs from the same start and so includes this one.
        const double composed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!WaitFor([&] { return reportPaints.count > before; }))
            return 1;
        const double drawn = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        // The main process reads this line back with sscanf, so the word and the order of the
        // fields must match there. The results are counted here, after both times have been taken.
        std::printf("report %s %zu %lld %.1f %.1f\n", what, Results(*node),
            static_cast<long long>(viewer.reView->document()->blockCount()), composed, drawn);
    }
    // The largest patient's cumulative table: from opening its tab to the table drawn.
    if (const viewer::TreeNode* patient = Largest(viewer.Data().Tree(), 0)) {
        viewer.tvData->setCurrentIndex(model->IndexOf(*patient));
        // Lets the work left over from selecting the patient finish first, so that it does not
        // weigh on the table's time.
        QCoreApplication::processEvents();
        // Made only now, so its count starts at zero and the wait below ends with the first paint
        // after this point.
        PaintCounter tablePaints(viewer.tblCumulative->viewport());
        const auto start = Clock::now();
        viewer.tabView->setCurrentIndex(1);
        const double built = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!WaitFor([&] { return tablePaints.count > 0; }))
            return 1;
        const double drawn = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        const viewer::CumulativeTable& table = viewer.ShownCumulative();
        std::printf("cumulative %zu %zu %zu %.1f %.1f\n", Results(*patient), table.Rows.size(),
            table.Columns.size(), built, drawn);

        // The filter, one keystroke at a time: the largest patient's surname typed,
        // then deleted, each step until the tree is drawn again.
        const QString name = util::FromCp1250(patient->Text().View()).section(QLatin1Char(' '), 0, 0).left(8);
        std::vector<double> steps;
        // Times one change of the filter text until the tree is painted again. A step that brings
        // no repaint runs into WaitFor's limit and ends the process with status 1.
        const auto type = [&](const QString& text) -> bool {
            const int before = treePaints.count;
            const auto at = Clock::now();
            viewer.txtFilter->setText(text);
            if (!WaitFor([&] { return treePaints.count > before; }))
                return false;
            steps.push_back(std::chrono::duration<double, std::milli>(Clock::now() - at).count());
            return true;
        };
        // A name of 5 letters gives 5 steps of typing and then 5 of deleting, the last of them to
        // the empty text: 10 in all. As the name is cut to 8 characters, there are at most 16.
        for (qsizetype n = 1; n <= name.size(); ++n) {
            if (!type(name.left(n)))
                return 1;
        }
        // Must be read between the two loops, while the longest text still filters the tree.
        const int kept = viewer.tvData->model()->rowCount();
        for (qsizetype n = name.size() - 1; n >= 0; --n) {
            if (!type(name.left(n)))
                return 1;
        }
        const double worst = *std::max_element(steps.begin(), steps.end());
        double sum = 0;
        for (const double t : steps)
            sum += t;
        // For reading by hand: the main process's pattern "filter %zu" does not match this line,
        // since "-steps" is no number.
        std::printf("filter-steps");
        for (const double t : steps)
            std::printf(" %.1f", t);
        std::printf("\n");
        // The row count asked for here is that of all patients, because the last step has emptied
        // the filter.
        std::printf("filter %zu %d %d %.1f %.1f\n", steps.size(), kept, viewer.tvData->model()->rowCount(),
            sum / static_cast<double>(steps.size()), worst);
        std::fflush(stdout);
    }

    // The patient list, printed into a PDF file through the viewer's printing.
    QTemporaryDir work;
    const QString pdf = work.filePath(QStringLiteral("patients.pdf"));
    viewer.SetPrinterSource([&pdf] { return gui::PdfPrinter(pdf); });
    const auto start = Clock::now();
    // click() calls the connected slots before it returns, so the time below covers their work,
    // and the file's size is read after it.
    viewer.ToolButton3->click();
    std::printf("list %.3f %lld\n", std::chrono::duration<double>(Clock::now() - start).count(),
        static_cast<long long>(QFileInfo(pdf).size()));
    std::fflush(stdout);
    return 0;
}

// What Spawn learned of one program. The wall time runs from before the fork until the process has
// been waited for; a status of -1 stands for an end other than a normal exit.
struct Child {
    double shown = -1; // seconds from start to "shown", or to the end
    double wall = 0;
    double cpu = 0;
    std::vector<std::string> lines;
    int status = -1;
};

// Seconds and microseconds are summed apart, so no carry is needed: 1 s 700000 us of user and 0 s
// 600000 us of system time give 1 + 1.3 = 2.3 s.
double CpuSeconds(const rusage& usage)
{
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs a program, its output read line by line (or thrown away); the time of the
// line "shown" is noted.
Child Spawn(std::vector<std::string> args, bool keepOutput)
{
    // The pointers lead into the strings of `args`, which must therefore stay unchanged until
    // execv; that is why the list is taken by value.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0)
        throw std::runtime_error("pipe");
    // Puts out what this process still holds in its buffers, so that it stands before anything the
    // child writes to the shared stderr.
    std::fflush(nullptr);
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        if (keepOutput) {
            dup2(out[1], 1);
        } else {
            // With its output sent here the child holds no write end of the pipe after the close
            // below, so the parent's read loop ends early and wait4 does the waiting.
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
        }
        close(out[1]);
        execv(argv[0], argv.data());
        // Reached only if execv failed. _exit leaves out the exit handlers and buffers copied from
        // the parent, and 127 makes the caller see a failure.
        _exit(127);
    }
    // The parent must give up its own write end, or the read loop would never meet the end of the
    // output.
    close(out[1]);
    Child child;
    FILE* from = fdopen(out[0], "r");
    char line[512];
    while (from && std::fgets(line, sizeof line, from)) {
        std::string text(line);
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        // The time is taken on reading the line and counted from before the fork, so it includes
        // the start of the process.
        if (text == "shown")
            child.shown = std::chrono::duration<double>(Clock::now() - start).count();
        child.lines.push_back(text);
    }
    if (from)
        std::fclose(from);
    int status = 0;
    rusage usage {};
    // Gives the usage of this one child; getrusage for children would add up all those waited for
    // so far.
    wait4(pid, &status, 0, &usage);
    child.wall = std::chrono::duration<double>(Clock::now() - start).count();
    child.cpu = CpuSeconds(usage);
    child.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // A program that prints no such line, as ketra-cli here, counts as shown at its end.
    if (child.shown < 0)
        child.shown = child.wall;
    return child;
}

std::string SelfPath()
{
    char path[4096];
    // readlink writes no terminating zero, so the string is built from the length returned.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        throw std::runtime_error("cannot find this program");
    return std::string(path, static_cast<size_t>(n));
}

} // namespace

int main(int argc, char** argv)
{
    // Comes before the options are parsed: "--open" with any other number of arguments falls
    // through to the usage message.
    if (argc == 3 && std::strcmp(argv[1], "--open") == 0)
        return OpenViewer(argc, argv, QString::fromLocal8Bit(argv[2]));

    int files = 10000;
    int runs = 3;
    QString dirArg;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // atoi gives 0 for text that is no number, which the lower bound turns into 2. An option
        // missing its value matches no branch and ends in the usage message.
        if (a == "--files" && i + 1 < argc)
            files = std::max(2, std::atoi(argv[++i]));
        else if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--dir" && i + 1 < argc)
            dirArg = QString::fromLocal8Bit(argv[++i]);
        else if (a == "--keep")
            keep = true;
        else {
            std::fprintf(stderr, "usage: bench_gui_viewer [--files N] [--dir DIR] [--keep] [--runs R]\n");
            return 2;
        }
    }
    // Filled only when no directory was given. Its destructor removes the directory at the end of
    // main, also after an error, unless --keep was set; a directory given with --dir is left in
    // place.
    std::optional<QTemporaryDir> temporary;
    if (dirArg.isEmpty()) {
        temporary.emplace();
        temporary->setAutoRemove(!keep);
    }
    const QString dir = temporary ? temporary->path() : dirArg;
    QDir().mkpath(dir);

    try {
        qint64 xmlBytes = 0, textBytes = 0;
        bench::ImportDirectoryGenerator(files).Write(dir, xmlBytes, textBytes);
        std::printf("Import directory %s: %d files, %.1f MB XML + %.1f MB text form\n",
            dir.toLocal8Bit().constData(), files, static_cast<double>(xmlBytes) / 1e6,
            static_cast<double>(textBytes) / 1e6);

        const std::string directory = dir.toStdString();
        const std::vector<std::string> cli { KETRA_CLI, "tree", directory, "--code-page", "0" };
        const std::vector<std::string> viewer { SelfPath(), "--open", directory };
        // Warm file caches for both sides.
        Spawn(cli, false);
        std::optional<Child> bestCli, bestViewer;
        // The two programs take turns, so that a slow spell of the machine weighs on both. At
        // least one run is made, so both best runs are set below.
        for (int r = 0; r < runs; ++r) {
            Child c = Spawn(cli, false);
            if (c.status != 0)
                throw std::runtime_error("ketra-cli tree failed");
            if (!bestCli || c.wall < bestCli->wall)
                bestCli = c;
            Child v = Spawn(viewer, true);
            if (v.status != 0)
                throw std::runtime_error("the viewer process failed");
            // Judged by "shown" and not by the wall time, which also holds the reports, the filter
            // and the printing. The figures printed further down all come from this one run, so
            // they are not each the best of their kind.
            if (!bestViewer || v.shown < bestViewer->shown)
                bestViewer = v;
        }
        std::printf("\n  %-58s %9s\n", "step (best of runs)", "wall");
        std::printf("  %-58s %7.3f s\n", "ketra-cli tree DIR, whole process", bestCli->wall);
        std::printf(
            "  %-58s %7.3f s\n", "viewer window shown, process start to window drawn", bestViewer->shown);
        std::printf("  viewer shown / ketra-cli tree: %.2f (aim: 1.3 at most)\n\n",
            bestViewer->shown / bestCli->wall);
        std::printf("  %-14s %8s %8s %14s %14s\n", "largest report", "results", "lines", "composed", "drawn");
        for (const std::string& line : bestViewer->lines) {
            // Room for the 31 characters that %31s may read and the terminating zero.
            char what[32];
            size_t results = 0;
            long long lines = 0;
            double composed = 0, drawn = 0;
            if (std::sscanf(
                    line.c_str(), "report %31s %zu %lld %lf %lf", what, &results, &lines, &composed, &drawn)
                == 5)
                std::printf(
                    "  %-14s %8zu %8lld %11.1f ms %11.1f ms\n", what, results, lines, composed, drawn);
        }
        std::printf("  (aim: every report drawn in under 100 ms)\n");
        // Each line is tried against both patterns, and only one that fills all five fields is
        // printed; the other lines of the viewer are passed over.
        for (const std::string& line : bestViewer->lines) {
            size_t results = 0, rows = 0, columns = 0;
            double built = 0, drawn = 0;
            if (std::sscanf(
                    line.c_str(), "cumulative %zu %zu %zu %lf %lf", &results, &rows, &columns, &built, &drawn)
                == 5)
                std::printf(
                    "\n  largest patient's cumulative table: %zu results, %zu analytes x %zu examinations;"
                    " built %.1f ms, drawn %.1f ms (aim: under 100 ms)\n",
                    results, rows, columns, built, drawn);
            size_t keys = 0;
            int kept = 0, all = 0;
            double mean = 0, worst = 0;
            if (std::sscanf(line.c_str(), "filter %zu %d %d %lf %lf", &keys, &kept, &all, &mean, &worst) == 5)
                std::printf("  patient filter, %zu keystrokes (%d of %d patients kept at the longest text):"
                            " %.1f ms mean, %.1f ms worst, to the tree drawn (aim: under 50 ms)\n",
                    keys, kept, all, mean, worst);
        }
        // A line "list 0.412 3400000" is printed as 0.412 s and 3.4 MB.
        for (const std::string& line : bestViewer->lines) {
            double seconds = 0;
            long long bytes = 0;
            if (std::sscanf(line.c_str(), "list %lf %lld", &seconds, &bytes) == 2)
                std::printf("\n  patient list composed, shown and printed to PDF: %.3f s (%.1f MB)\n",
                    seconds, static_cast<double>(bytes) / 1e6);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_gui_viewer: %s\n", e.what());
        return 1;
    }
    return 0;
}
