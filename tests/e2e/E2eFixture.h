#pragma once

#include "ClosedPort.h"
#include "MailRigClient.h"
#include "RawMessage.h"

#include "ExchangeFakes.h"

#include "exchange/Exchange.h"
#include "exchange/ExchangeTimer.h"
#include "mail/SecureMail.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

inline const QString Practice = QStringLiteral("practice@ketra.test");
inline const QString DataBox = QStringLiteral("data@ketra.test");

// One rig for the whole test program; each test starts with empty mailboxes and
// its own program, export and import directories.
class E2e : public ::testing::Test {
public:
    static MailRigClient* rig; // started once for the program
    static QString rigProblem; // why it is not there

protected:
    void SetUp() override;

    QString Dir(const QString& relative)
    {
        const QString path = tmp.filePath(relative);
        QDir().mkpath(path);
        return path + QLatin1Char('/');
    }
    static void WriteFile(const QString& path, const QByteArray& content)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
        f.write(content);
    }
    static QByteArray ReadFile(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // The names of the plain files of a directory, sorted.
    static QStringList Names(const QString& dir) { return QDir(dir).entryList(QDir::Files, QDir::Name); }

    QTemporaryDir tmp;
    QString appDir, exportDir, importDir;
    ketra::settings::TKetraMailSetup setup;
};

// The exchange put together as the program does, with the real mail session.
struct RealExchange {
    RealExchange(ketra::settings::TKetraMailSetup& setup, const QString& appDir,
        const ketra::exchange::Switches& switches = {})
        : mail(setup, appDir, switches.DebugMode, ui)
        , exchange(switches, appDir, setup, mail, ui, timer, DataBox)
    {
        mail.SetTrustedCaFile(E2e::rig->caFile);
        exchange.FormCreate();
        exchange.ApplyLogTarget();
    }

    RecordingUi ui;
    ketra::mail::TSecureMail mail;
    ketra::exchange::PlainTimer timer;
    ketra::exchange::Exchange exchange;
};

struct ParsedMessage {
    QString subject;
    QString to;
    QString body; // the text/plain part
    QList<QPair<QString, QByteArray>> attachments; // file name, decoded bytes
};

ParsedMessage ParseMessage(const QString& path);
