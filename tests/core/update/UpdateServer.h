#pragma once

// The update tests' surroundings: a throwaway CA with server certificates, signing
// keys made with tools/sign-update, an update server directory laid out as the
// program expects it, and updateserver.py serving it over HTTPS on loopback.
// Needs python3, openssl and base64; no root.

#include "HostProcess.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <memory>
#include <optional>

namespace ketra::update::test {

// The installer as this system's build names it and starts it.
#ifdef _WIN32
inline const QString InstallerName = QStringLiteral("setup.exe");
inline const QString InstallerArgument = QStringLiteral("/SILENT");
#else
inline const QString InstallerName = QStringLiteral("setup.run");
inline const QString InstallerArgument = QStringLiteral("--silent");
#endif

// Runs `program` with `args`; the error text, empty when it exited with 0.
inline QString RunTool(const QString& program, const QStringList& args, const QString& workDir = {},
    QByteArray* output = nullptr)
{
#ifdef _WIN32
    const HostResult r = HostRun(program, args, workDir);
    if (!r.finished || r.status != 0) {
        return QStringLiteral("%1 %2: status %3 %4")
            .arg(program, args.join(QLatin1Char(' ')))
            .arg(r.status)
            .arg(QString::fromLocal8Bit(r.output + r.errors));
    }
    if (output)
        *output = r.output;
    return {};
#else
    QProcess p;
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(30'000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        return QStringLiteral("%1 %2: %3 %4")
            .arg(program, args.join(QLatin1Char(' ')), p.errorString(), QString::fromLocal8Bit(p.readAll()));
    }
    if (output)
        *output = p.readAll();
    return {};
#endif
}

inline QString SignUpdate(const QStringList& args, QByteArray* output = nullptr)
{
    return RunTool(
        QStringLiteral("bash"), QStringList { QStringLiteral(KETRA_SIGN_UPDATE) } + args, {}, output);
}

// Made once per test program: a CA and certificates it signed for "localhost" (where
// the tests connect) and for another host name; two signing keys, the maker's and
// a stranger's.
class Surroundings {
public:
    QString caFile;
    QString localhostCert, localhostKey;
    QString otherCert, otherKey;
    QString signingKey, publicKey; // the maker's: private key file, base64 public key
    QString strangerKey, strangerPublicKey;
    QString error; // why they could not be made; empty when they were

    static const Surroundings& Get()
    {
        static const std::unique_ptr<Surroundings> made = Make();
        return *made;
    }

private:
    QTemporaryDir dir;

    bool Openssl(const QStringList& args)
    {
        error = RunTool(QStringLiteral("openssl"), args, dir.path());
        return error.isEmpty();
    }

    bool Issue(const QString& host, QString& cert, QString& key)
    {
        cert = dir.filePath(host + QStringLiteral(".pem"));
        key = dir.filePath(host + QStringLiteral(".key"));
        return Openssl({ QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-CA"), caFile,
            QStringLiteral("-CAkey"), dir.filePath(QStringLiteral("ca.key")), QStringLiteral("-newkey"),
            QStringLiteral("ec"), QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
            QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
            QStringLiteral("/CN=") + host, QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert,
            QStringLiteral("-addext"), QStringLiteral("subjectAltName=DNS:") + host,
            QStringLiteral("-addext"), QStringLiteral("basicConstraints=CA:FALSE"), QStringLiteral("-addext"),
            QStringLiteral("extendedKeyUsage=serverAuth") });
    }

    bool KeyPair(const QString& name, QString& privateKey, QString& publicKeyText)
    {
        const QString keyDir = dir.filePath(name);
        QByteArray printed;
        error = SignUpdate({ QStringLiteral("keygen"), keyDir, QStringLiteral("--no-passphrase") }, &printed);
        privateKey = keyDir + QStringLiteral("/update-signing.key");
        publicKeyText = QString::fromLatin1(printed).trimmed();
        return error.isEmpty();
    }

    static std::unique_ptr<Surroundings> Make()
    {
        auto s = std::make_unique<Surroundings>();
        if (!s->dir.isValid()) {
            s->error = s->dir.errorString();
            return s;
        }
        s->caFile = s->dir.filePath(QStringLiteral("ca.pem"));
        const bool ok
            = s->Openssl({ QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                  QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                  QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                  QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                  QStringLiteral("/CN=Throwaway update test CA"), QStringLiteral("-keyout"),
                  s->dir.filePath(QStringLiteral("ca.key")), QStringLiteral("-out"), s->caFile,
                  QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                  QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign") })
            && s->Issue(QStringLiteral("localhost"), s->localhostCert, s->localhostKey)
            && s->Issue(QStringLiteral("other.invalid"), s->otherCert, s->otherKey)
            && s->KeyPair(QStringLiteral("maker"), s->signingKey, s->publicKey)
            && s->KeyPair(QStringLiteral("stranger"), s->strangerKey, s->strangerPublicKey);
        if (!ok)
            s->caFile.clear();
        return s;
    }
};

// The installer of the tests: writes its arguments, one a line, to
// `markerDir`/installer-ran (through a temporary name, so the file is whole once it
// is there). It is started through its descriptor, so it cannot find its own
// directory from $0.
inline QByteArray TestInstaller(const QString& markerDir)
{
#ifdef KETRA_TEST_INSTALLER_PROGRAM
    // Windows starts programs only: the stand-in writes "installer-ran" beside itself,
    // which is in `markerDir` once it has been downloaded there.
    static_cast<void>(markerDir);
    QFile program(QStringLiteral(KETRA_TEST_INSTALLER_PROGRAM));
    return program.open(QIODevice::ReadOnly) ? program.readAll() : QByteArray();
#else
    const QByteArray marker = QFile::encodeName(markerDir + QStringLiteral("/installer-ran"));
    return "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + marker + ".tmp'\nmv '" + marker + ".tmp' '" + marker
        + "'\n";
#endif
}

// Signs `path` with the private key file `key` as the maker's tool does: the
// signature, one line of base64, in `path`.sig.
inline QString SignFile(const QString& key, const QString& path)
{
    return RunTool(QStringLiteral("bash"),
        { QStringLiteral("-c"),
            QStringLiteral("set -e; openssl pkeyutl -sign -inkey \"$1\" -rawin -in \"$2\" -out \"$2.raw\"; "
                           "{ base64 -w0 \"$2.raw\"; echo; } > \"$2.sig\"; rm \"$2.raw\""),
            QStringLiteral("sign"), key, path });
}

// A manifest's text with the given fields, in the order the maker's tool writes them.
inline QByteArray ManifestText(
    const QString& version, const QString& file, qint64 size, const QByteArray& sha256Hex, qint64 sequence)
{
    return "version=" + version.toUtf8() + "\nfile=" + file.toUtf8() + "\nsize=" + QByteArray::number(size)
        + "\nsha256=" + sha256Hex + "\nsequence=" + QByteArray::number(sequence) + "\n";
}

// Waits up to `ms` for `path` to exist; its content then, or nothing.
inline std::optional<QByteArray> WaitForFile(const QString& path, int ms = 10'000)
{
    const QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            return f.readAll();
        QThread::msleep(20);
    }
    return std::nullopt;
}

inline bool WriteBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// An update server's directory (the one served at ".../update/ketramail/").
class ServerDirectory {
public:
    explicit ServerDirectory(const QString& root)
        : root_(root)
        , dir_(root + QStringLiteral("/update/ketramail"))
    {
        QDir().mkpath(dir_);
    }

    const QString& Root() const { return root_; }
    QString File(const QString& relative) const { return dir_ + QLatin1Char('/') + relative; }

    // "version.txt" exactly as given.
    void SetVersionFile(const QByteArray& bytes) const
    {
        ASSERT_TRUE(WriteBytes(File(QStringLiteral("version.txt")), bytes));
    }

    // `installer` published with tools/sign-update under `version`/`name`, its
    // manifest (with `sequence`) signed with `key` (and, with the tool's default,
    // "version.txt" naming `version`).
    void Publish(const QString& version, const QByteArray& installer, const QString& key,
        const QString& name = InstallerName, qint64 sequence = 1000) const
    {
        // Beside the served tree, never in a directory that parallel tests share.
        const QString source = root_ + QStringLiteral("/installer.in");
        ASSERT_TRUE(WriteBytes(source, installer));
        const QString error = SignUpdate({ QStringLiteral("sign"), key, source, version, dir_,
            QStringLiteral("--name"), name, QStringLiteral("--sequence"), QString::number(sequence) });
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    }

    // Replaces the manifest of `version`/`name` with `text`, signed with `key`.
    void SetManifest(const QString& version, const QByteArray& text, const QString& key,
        const QString& name = InstallerName) const
    {
        const QString path = File(version + QLatin1Char('/') + name + QStringLiteral(".manifest"));
        ASSERT_TRUE(WriteBytes(path, text));
        const QString error = SignFile(key, path);
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    }

private:
    QString root_;
    QString dir_;
};

// One run of updateserver.py over `root`, ended with the test at the latest.
class UpdateServer {
public:
    enum class Host { Localhost, Other }; // whose certificate the server shows

    explicit UpdateServer(const QString& root, const QStringList& options = {}, Host host = Host::Localhost)
    {
        const Surroundings& s = Surroundings::Get();
        if (!s.error.isEmpty()) {
            ADD_FAILURE() << s.error.toStdString();
            return;
        }
        const bool other = host == Host::Other;
        const QStringList args = QStringList { QStringLiteral(KETRA_UPDATE_SERVER), root,
            QStringLiteral("--cert"), other ? s.otherCert : s.localhostCert, QStringLiteral("--key"),
            other ? s.otherKey : s.localhostKey }
            + options;
#ifdef _WIN32
        process_ = std::make_unique<HostCommand>(QStringLiteral("python3"), args, QString(), true);
        const QStringList first = process_->FirstLine(10'000).split(QLatin1Char(' '));
#else
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral("/usr/bin/python3"), args);
        while (!process_.canReadLine() && process_.waitForReadyRead(10'000)) { }
        const QStringList first = QString::fromUtf8(process_.readLine()).trimmed().split(QLatin1Char(' '));
#endif
        if (first.size() == 3 && first[0] == QLatin1String("PORT")) {
            port = first[1].toInt();
            plainPort = first[2].toInt();
        }
        if (port <= 0)
            ADD_FAILURE() << "the update server did not start: "
                          << first.join(QLatin1Char(' ')).toStdString();
    }

    ~UpdateServer()
    {
        Stop();
    }
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    // The server's base address, as UpdateBaseUrl would be.
    QString BaseUrl() const
    {
        return QStringLiteral("https://localhost:%1/update/ketramail/").arg(port);
    }

    // Every request so far (see updateserver.py); each is recorded before it is answered.
    QStringList Requests()
    {
#ifdef _WIN32
        QThread::msleep(100);
        QStringList all = QString::fromUtf8(process_->Output()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        all.removeFirst(); // the port line
        return all;
#else
        while (process_.waitForReadyRead(50)) { }
        record_ += QString::fromUtf8(process_.readAllStandardOutput())
                       .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return record_;
#endif
    }

    int port = 0;
    int plainPort = 0;

private:
    void Stop()
    {
#ifdef _WIN32
        if (process_ && !process_->Stop())
            ADD_FAILURE() << "the update server did not end";
#else
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.closeWriteChannel(); // the server ends when its input closes
        if (!process_.waitForFinished(15'000)) {
            ADD_FAILURE() << "the update server did not end";
            process_.kill();
            process_.waitForFinished(3000);
        }
#endif
    }

#ifdef _WIN32
    std::unique_ptr<HostCommand> process_;
#else
    QProcess process_;
#endif
    QStringList record_;
};

} // namespace ketra::update::test
