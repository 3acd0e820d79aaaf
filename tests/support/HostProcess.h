#pragma once

#include <QDir>
#include <QString>
#include <QStringList>

// The Linux programs the tests start (python3, openssl, bash): also from a test
// program built for Windows, which Wine lets start them. They are named by their
// full path there (Windows' search path does not reach /usr/bin), and take paths
// as Linux names them. The tests' temporary files lie on Wine's drive Z:, which is
// "/" (the Windows test run points TEMP there), so a path's Linux name is the
// path without "Z:".

inline QString HostProgram(const QString& name)
{
#ifdef _WIN32
    return QStringLiteral("/usr/bin/") + name;
#else
    return name;
#endif
}

inline QString HostPath(const QString& path)
{
#ifdef _WIN32
    const QString slashes = QDir::fromNativeSeparators(path);
    if (slashes.startsWith(QLatin1String("Z:/"), Qt::CaseInsensitive))
        return slashes.mid(2);
    return slashes;
#else
    return path;
#endif
}

inline QStringList HostArguments(QStringList args)
{
    for (QString& arg : args)
        arg = HostPath(arg);
    return args;
}

#ifdef _WIN32
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <optional>

// Wine starts a Linux program but gives no handle to wait on and no pipes to it,
// so from a Windows test program a Linux program runs under /bin/sh, detached,
// with its output and exit status in files of a folder of its own, which are
// waited for.
class HostCommand {
public:
    // Starts `program` with `args` in `workDir`; `stdinOpen`: its standard input
    // stays open until Stop() (servers that end when their input closes).
    HostCommand(
        const QString& program, const QStringList& args, const QString& workDir = {}, bool stdinOpen = false)
    {
        const QString script = QStringLiteral(
            "out=$1; stop=$2; status=$3; cd \"$4\" || exit 1; shift 4; "
            "{ if [ \"$KETRA_HOLD_INPUT\" = 1 ]; then while [ ! -e \"$stop\" ]; do sleep 0.05; done; fi; } | "
            "\"$@\" > \"$out\" 2> \"$out.err\"; echo $? > \"$status.tmp\"; mv \"$status.tmp\" \"$status\"");
        const QString hold
            = stdinOpen ? QStringLiteral("KETRA_HOLD_INPUT=1") : QStringLiteral("KETRA_HOLD_INPUT=0");
        started_ = QProcess::startDetached(QStringLiteral("/usr/bin/env"),
            QStringList { hold, QStringLiteral("/bin/sh"), QStringLiteral("-c"), script, QStringLiteral("sh"),
                HostPath(File("out")), HostPath(File("stop")), HostPath(File("status")),
                HostPath(workDir.isEmpty() ? dir_.path() : workDir), HostProgram(program) }
                + HostArguments(args));
    }
    ~HostCommand() { Stop(); }
    HostCommand(const HostCommand&) = delete;
    HostCommand& operator=(const HostCommand&) = delete;

    // Its standard output so far, and its standard error.
    QByteArray Output() const { return Read(File("out")); }
    QByteArray Errors() const { return Read(File("out.err")); }
    // Waits until its output holds a whole first line; empty when none came in time.
    QString FirstLine(int timeoutMs) const
    {
        const QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            const QByteArray out = Output();
            if (out.contains('\n'))
                return QString::fromUtf8(out.left(out.indexOf('\n'))).trimmed();
            if (deadline.hasExpired())
                return {};
            QThread::msleep(20);
        }
    }
    // Closes its input (when it was kept open) and waits for its end: its exit
    // status, nothing when it did not end in time.
    std::optional<int> Stop(int timeoutMs = 15'000)
    {
        if (!started_)
            return std::nullopt;
        QFile stop(File("stop"));
        stop.open(QIODevice::WriteOnly);
        stop.close();
        const QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            QFile status(File("status"));
            if (status.open(QIODevice::ReadOnly))
                return status.readAll().trimmed().toInt();
            if (deadline.hasExpired())
                return std::nullopt;
            QThread::msleep(20);
        }
    }
    bool Started() const { return started_; }

private:
    QString File(const char* name) const { return dir_.filePath(QLatin1String(name)); }
    static QByteArray Read(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir dir_;
    bool started_ = false;
};

struct HostResult {
    bool finished = false; // within the time allowed
    int status = -1;
    QByteArray output; // standard output
    QByteArray errors; // standard error
};

// Runs a Linux program to its end.
inline HostResult HostRun(
    const QString& program, const QStringList& args, const QString& workDir = {}, int timeoutMs = 30'000)
{
    HostCommand command(program, args, workDir);
    const std::optional<int> status = command.Stop(timeoutMs);
    return { status.has_value(), status.value_or(-1), command.Output(), command.Errors() };
}
#endif
