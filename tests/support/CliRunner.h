#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// One run of ketra-cli (the program named by KETRA_CLI, set by the build).
struct CliResult {
    int status = -1; // -1: it did not start, crashed or ran out of time
    QString out; // standard output and error as UTF-8 text
    QString err;
    QByteArray rawOut; // the same as bytes
    QByteArray rawErr;
};

struct CliOptions {
    QByteArray input; // standard input, closed after it
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QString workDir;
    int timeoutMs = 60000;
};

// One run of `program` (ketra-cli, or a shell that starts it).
inline CliResult RunProgram(const QString& program, const QStringList& args, const CliOptions& options)
{
    QProcess p;
    p.setProcessEnvironment(options.env);
    if (!options.workDir.isEmpty())
        p.setWorkingDirectory(options.workDir);
    p.start(program, args);
    if (!p.waitForStarted())
        return {};
    p.write(options.input);
    p.closeWriteChannel();
    if (!p.waitForFinished(options.timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    CliResult r;
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.rawOut = p.readAllStandardOutput();
    r.rawErr = p.readAllStandardError();
    r.out = QString::fromUtf8(r.rawOut);
    r.err = QString::fromUtf8(r.rawErr);
    return r;
}

inline CliResult RunCli(const QStringList& args, const CliOptions& options = {})
{
    return RunProgram(qEnvironmentVariable("KETRA_CLI"), args, options);
}

#ifndef _WIN32
// The same with arguments given as bytes, which need not be UTF-8 (QProcess would
// encode text arguments as UTF-8): a shell rebuilds each one with printf from
// octal escapes. Trailing newlines of an argument are lost on the way.
inline CliResult RunCliBytes(const QList<QByteArray>& args, const CliOptions& options = {})
{
    QString script = QStringLiteral("exec \"$KETRA_CLI\"");
    for (const QByteArray& arg : args) {
        QString escaped;
        for (const char c : arg)
            escaped += QStringLiteral("\\0")
                + QString::number(static_cast<unsigned char>(c), 8).rightJustified(3, QLatin1Char('0'));
        script += QStringLiteral(" \"$(printf '%b' '") + escaped + QStringLiteral("')\"");
    }
    CliOptions withProgram = options;
    withProgram.env.insert(QStringLiteral("KETRA_CLI"), qEnvironmentVariable("KETRA_CLI"));
    return RunProgram(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), script }, withProgram);
}
#endif
