// Starts each program many times and prints the wall time from process start to
// its end, which each program reaches right after its main window is shown: the
// desktop program, a minimal window, and that minimal window loading the libraries
// the desktop program loads (curl, GMime, OpenSSL, libxml2, Qt Network and Print
// Support and what they need), which sets the floor for a start that loads them.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Figures {
    double median = 0, best = 0;
};

double TimeOnce(const QString& program, const QProcessEnvironment& env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    p.start(program, {});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAllStandardError().constData());
        std::exit(1);
    }
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

Figures Summary(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    return { ms[ms.size() / 2], ms.front() };
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int runs = 20;
    const QStringList args = QCoreApplication::arguments();
    if (const qsizetype at = args.indexOf(QStringLiteral("--runs")); at > 0 && at + 1 < args.size())
        runs = std::max(1, args[at + 1].toInt());

    // A practice's settings, a password and a mail view of 999 lines, as after
    // months of use.
    QTemporaryDir dir;
    const QString store = dir.filePath(QStringLiteral("registry.ini"));
    QFile ini(store);
    if (!ini.open(QIODevice::WriteOnly))
        return 1;
    ini.write("[Software]\nBelvan\\Ketra\\Jmeno=Ordinace\nBelvan\\Ketra\\Username=practice@ketra.test\n"
              "Belvan\\Ketra\\ID=plain\nBelvan\\Ketra\\POPpovolit=1\n");
    ini.close();
    QFile memo(dir.filePath(QStringLiteral("memo.txt")));
    if (!memo.open(QIODevice::WriteOnly))
        return 1;
    for (int i = 0; i < 999; ++i)
        memo.write(QByteArray("Vysledky laboratore, zasilka ") + QByteArray::number(i) + "\r\n");
    memo.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("KETRA_REGISTRY"), store);
    env.insert(QStringLiteral("KETRA_APPDIR"), dir.path());

    // The programs take turns, so that a slower spell of the machine weighs on
    // all three alike.
    const QString programs[] = { QStringLiteral(MINIMAL_PROGRAM), QStringLiteral(MINIMAL_LIBRARIES_PROGRAM),
        QStringLiteral(KETRAMAIL_PROGRAM) };
    std::vector<double> times[3];
    for (int i = 0; i < runs; ++i)
        for (int which = 0; which < 3; ++which)
            times[which].push_back(TimeOnce(programs[which], env));
    const Figures minimal = Summary(times[0]);
    const Figures libraries = Summary(times[1]);
    const Figures ketra = Summary(times[2]);
    std::printf("process start to main window shown, offscreen, %d runs each (median / best)\n", runs);
    std::printf(
        "  minimal Qt Widgets program                  %8.1f ms / %8.1f ms\n", minimal.median, minimal.best);
    std::printf("  the same, loading ketramail's libraries     %8.1f ms / %8.1f ms\n", libraries.median,
        libraries.best);
    std::printf(
        "  ketramail                                   %8.1f ms / %8.1f ms   (%.2fx the minimal program, "
        "%.2fx the one with the same libraries)\n",
        ketra.median, ketra.best, ketra.median / minimal.median, ketra.median / libraries.median);
    return 0;
}
