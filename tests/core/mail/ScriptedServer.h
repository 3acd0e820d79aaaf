/*
 * Lets a test play a fixed mail dialogue against a local TLS server process and then compare what
 * the client did with the script. Constructing a ScriptedServer fetches the shared certificates,
 * writes the script to a temporary folder, starts the server and reads its port. The test connects
 * to that port, then takes Record(), which stops the server, and passes script and record to
 * HeldDialogue. Setup problems are reported as non-fatal test failures, so the test body goes on
 * running with port 0.
 */
#pragma once

// The scripted servers of faultserver.py, and the throwaway CA their certificates come
// from. Needs nothing but python3 and the openssl command; no root.

#include "HostProcess.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <memory>

namespace ketra::mail::test {

// A CA made once per run of the test program, and server certificates it signed: one
// for "localhost", where the tests connect, and one for another host name.
class Certificates {
public:
    // Empty whenever any certificate could not be made, because Make clears it on failure.
    QString caFile;
    QString localhostCert, localhostKey;
    QString otherCert, otherKey;
    QString error; // why they could not be made; empty when they were

    static const Certificates& Get()
    {
        // Initialised on the first call only, so a failed attempt is kept as well and each later
        // caller sees the same error. The object lives until the program exits, and its temporary
        // folder with the keys goes with it.
        static const std::unique_ptr<Certificates> made = Make();
        return *made;
    }

private:
    QTemporaryDir dir;

    // Runs openssl inside the temporary folder. On failure it returns false and leaves the command
    // line and its output in `error`.
    bool Run(const QStringList& args)
    {
#ifdef _WIN32
        const HostResult r = HostRun(QStringLiteral("openssl"), args, dir.path());
        if (!r.finished || r.status != 0) {
            error = QStringLiteral("openssl %1: status %2 %3")
                        .arg(args.join(QLatin1Char(' ')))
                        .arg(r.status)
                        .arg(QString::fromLocal8Bit(r.output + r.errors));
            return false;
        }
        return true;
#endif
        QProcess p;
        p.setWorkingDirectory(dir.path());
        // Merged so that readAll below also picks up what openssl writes to stderr.
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("openssl"), args);
        // waitForFinished is also false when openssl could not be started; the exit code means
        // something only after a normal exit, so it is tested last.
        if (!p.waitForFinished(30'000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            error
                = QStringLiteral("openssl %1: %2 %3")
                      .arg(args.join(QLatin1Char(' ')), p.errorString(), QString::fromLocal8Bit(p.readAll()));
            return false;
        }
        return true;
    }

    // A server certificate for `host`, signed by the CA.
    bool Issue(const QString& host, QString& cert, QString& key)
    {
        // Both paths are set before openssl runs, so they are filled in even if it fails. For
        // "localhost" they are localhost.pem and localhost.key in the temporary folder.
        cert = dir.filePath(host + QStringLiteral(".pem"));
        key = dir.filePath(host + QStringLiteral(".key"));
        // Needs caFile and ca.key on disk, so the CA has to be made first. The host is also given
        // as subjectAltName, since that is where TLS clients look for the name.
        return Run({ QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-CA"), caFile,
            QStringLiteral("-CAkey"), dir.filePath(QStringLiteral("ca.key")), QStringLiteral("-newkey"),
            QStringLiteral("ec"), QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
            QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
            QStringLiteral("/CN=") + host, QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert,
            QStringLiteral("-addext"), QStringLiteral("subjectAltName=DNS:") + host,
            QStringLiteral("-addext"), QStringLiteral("basicConstraints=CA:FALSE"), QStringLiteral("-addext"),
            QStringLiteral("extendedKeyUsage=serverAuth") });
    }

    static std::unique_ptr<Certificates> Make()
    {
        auto c = std::make_unique<Certificates>();
        if (!c->dir.isValid()) {
            c->error = c->dir.errorString();
            return c;
        }
        c->caFile = c->dir.filePath(QStringLiteral("ca.pem"));
        // The chain stops at the first failure, which keeps that step's message in `error` and
        // never tries to sign with a CA that was not made.
        const bool ok
            = c->Run({ QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                  QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                  QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                  QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                  QStringLiteral("/CN=Throwaway test CA"), QStringLiteral("-keyout"),
                  c->dir.filePath(QStringLiteral("ca.key")), QStringLiteral("-out"), c->caFile,
                  QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                  QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign") })
            && c->Issue(QStringLiteral("localhost"), c->localhostCert, c->localhostKey)
            && c->Issue(QStringLiteral("other.invalid"), c->otherCert, c->otherKey);
        if (!ok)
            c->caFile.clear();
        return c;
    }
};

// One run of faultserver.py playing `script` (see there for its steps), ended with the
// test at the latest.
class ScriptedServer {
public:
    enum class Host { Localhost, Other }; // whose certificate the server shows

    // After an early return no process has been started and port stays 0; Stop copes with that.
    ScriptedServer(const QStringList& script, Host host = Host::Localhost, const QString& filesDir = {})
    {
        const Certificates& certs = Certificates::Get();
        if (!certs.error.isEmpty()) {
            ADD_FAILURE() << certs.error.toStdString();
            return;
        }
        const QString scriptFile = dir.filePath(QStringLiteral("script.txt"));
        QFile f(scriptFile);
        if (!f.open(QIODevice::WriteOnly) || f.write(script.join(QLatin1Char('\n')).toUtf8()) < 0) {
            ADD_FAILURE() << "cannot write " << scriptFile.toStdString();
            return;
        }
        // Closing flushes the buffered script, which must be on disk before the server opens it.
        f.close();
        const bool other = host == Host::Other;
        const QStringList args { QStringLiteral(KETRA_FAULT_SERVER), scriptFile, QStringLiteral("--cert"),
            other ? certs.otherCert : certs.localhostCert, QStringLiteral("--key"),
            other ? certs.otherKey : certs.localhostKey, QStringLiteral("--files"),
            filesDir.isEmpty() ? dir.path() : filesDir };
#ifdef _WIN32
        process = std::make_unique<HostCommand>(QStringLiteral("python3"), args, QString(), true);
        const QString first = process->FirstLine(10'000);
#else
        // The server's stderr goes straight to the test's own, so it cannot mix with the stdout
        // lines that become the record.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral("/usr/bin/python3"), args);
        // Data may arrive in pieces, so this waits until a whole line is there, and gives up when
        // 10 seconds pass without output or the server exits.
        while (!process.canReadLine() && process.waitForReadyRead(10'000)) { }
        const QString first = QString::fromUtf8(process.readLine()).trimmed();
#endif
        // "PORT 40123" gives 40123. Text that is not a number gives 0, which is reported below
        // like a missing line.
        if (first.startsWith(QLatin1String("PORT ")))
            port = first.mid(5).toInt();
        if (port <= 0)
            ADD_FAILURE() << "the scripted server did not start: " << first.toStdString();
    }

    ~ScriptedServer()
    {
        Stop();
    }

    // The record of what the client did (see faultserver.py), once it has hung up.
    QStringList Record()
    {
        // Ends the server, so call this after the client is done; a second call returns the same
        // list.
        Stop();
        return record;
    }

    int port = 0;

private:
    void Stop()
    {
#ifdef _WIN32
        if (!process || stopped)
            return;
        stopped = true;
        if (!process->Stop())
            ADD_FAILURE() << "the scripted server did not end";
        record = QString::fromUtf8(process->Output()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Output() still holds the first line here, while in the other branch readLine has already
        // consumed it.
        if (!record.isEmpty())
            record.removeFirst(); // the port line
#else
        // Covers both a server that never started and a second call, from the destructor after
        // Record().
        if (process.state() == QProcess::NotRunning)
            return;
        process.closeWriteChannel(); // the server ends when its input closes
        if (!process.waitForFinished(15'000)) {
            ADD_FAILURE() << "the scripted server did not end";
            process.kill();
            // Waits for the killed process to be gone before its QProcess is destroyed.
            process.waitForFinished(3000);
        }
        record
            = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
#endif
    }

    // Declared before the process, so it is destroyed after it and the script file outlasts the
    // server.
    QTemporaryDir dir;
#ifdef _WIN32
    std::unique_ptr<HostCommand> process;
    bool stopped = false;
#else
    QProcess process;
#endif
    QStringList record;
};

// The record a script asks for: its client steps, in order ("C~" steps as patterns).
inline QStringList ExpectedRecord(const QStringList& script)
{
    QStringList expected;
    for (const QString& step : script) {
        // Steps of other kinds are left out, since no record line is expected for them. "C~" steps
        // stay as written and are resolved in HeldDialogue.
        if (step.startsWith(QLatin1String("C: ")) || step.startsWith(QLatin1String("C~ "))
            || step == QLatin1String("data") || step == QLatin1String("next connection")
            || step == QLatin1String("TLS refused"))
            expected << step;
    }
    return expected;
}

// Whether the client held exactly the script's side of the dialogue: every line
// compared whole, in order, nothing missing and nothing more.
inline ::testing::AssertionResult HeldDialogue(const QStringList& script, const QStringList& record)
{
    const QStringList expected = ExpectedRecord(script);
    // Comparing sizes first also keeps record[i] in range in the loop, which ends at the first
    // mismatch.
    bool same = expected.size() == record.size();
    for (qsizetype i = 0; same && i < expected.size(); ++i) {
        if (expected[i].startsWith(QLatin1String("C~ "))) {
            // mid(3) drops the three-character prefix on both sides: the step "C~ A\d+ NOOP"
            // accepts the record line "C: A12 NOOP". Anchoring makes the pattern cover the whole
            // line, so "C: A12 NOOP x" does not match.
            const QRegularExpression pattern(QRegularExpression::anchoredPattern(expected[i].mid(3)));
            same = record[i].startsWith(QLatin1String("C: ")) && pattern.match(record[i].mid(3)).hasMatch();
        } else {
            same = expected[i] == record[i];
        }
    }
    if (same)
        return ::testing::AssertionSuccess();
    // Both lists are printed in full, so the first difference can be found by eye.
    return ::testing::AssertionFailure()
        << "the script wanted:\n    " << expected.join(QStringLiteral("\n    ")).toStdString()
        << "\nthe client did:\n    " << record.join(QStringLiteral("\n    ")).toStdString();
}

} // namespace ketra::mail::test
