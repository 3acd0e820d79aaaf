// How storing received files scales with a name that keeps coming: 4,000 files of
// one name beside 4,000 of different names, committed in portions of 64 as the
// receive commits them, into an import directory that already holds as many.
//   build-bench/bench/mail/bench_naming [files]
#include "mail/ImportDirectory.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

using ketra::mail::ImportDirectory;
using ketra::mail::TempFile;
using ketra::mail::WriteAll;

// Stores `count` one-line files, named by `name`, into `dir`; seconds taken.
double Store(const QString& dir, int count, const std::function<QString(int)>& name)
{
    QElapsedTimer clock;
    clock.start();
    ImportDirectory import(dir + QLatin1Char('/'));
    for (int i = 0; i < count; ++i) {
        TempFile file = TempFile::Create(dir);
        WriteAll(file.Handle(), "<dasta/>\n", 9, file.Path());
        import.Add(std::move(file), name(i));
        if ((i + 1) % 64 == 0)
            import.Commit([](const QString&, const QString&) {});
    }
    import.Commit([](const QString&, const QString&) {});
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int files = argc > 1 ? std::atoi(argv[1]) : 4000;
    QTemporaryDir same;
    QTemporaryDir different;
    const auto one = [](int) { return QStringLiteral("vysledky.xml"); };
    const auto each = [](int i) { return QStringLiteral("vysledky-%1.xml").arg(i); };
    {
        // The first syncs of a run cost more than the later ones: paid before measuring.
        QTemporaryDir warm;
        Store(warm.path(), 256, each);
    }
    std::printf("storing %d files (portions of 64, each synced):\n", files);
    const double firstSame = Store(same.path(), files, one);
    const double firstDifferent = Store(different.path(), files, each);
    std::printf("  %-44s %7.3f s\n", "one name, into an empty directory", firstSame);
    std::printf("  %-44s %7.3f s   ratio %.2f\n", "different names, into an empty directory", firstDifferent,
        firstSame / firstDifferent);
    // The practice never empties the directory: the next receive finds them all there.
    const double againSame = Store(same.path(), files, one);
    const double againDifferent = Store(
        different.path(), files, [files](int i) { return QStringLiteral("vysledky-%1.xml").arg(files + i); });
    std::printf("  %-44s %7.3f s\n", "one name, beside as many of that name", againSame);
    std::printf("  %-44s %7.3f s   ratio %.2f\n", "different names, beside as many", againDifferent,
        againSame / againDifferent);
    return QDir(same.path()).entryList(QDir::Files).size() == 2 * files ? 0 : 1;
}
