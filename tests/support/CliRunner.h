#pragma once

#include <QByteArray>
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

inline CliResult RunCli(const QStringList& args, const CliOptions& options = {})
{
    QProcess p;
    p.setProcessEnvironment(options.env);
    if (!options.workDir.isEmpty())
        p.setWorkingDirectory(options.workDir);
    p.start(qEnvironmentVariable("KETRA_CLI"), args);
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
