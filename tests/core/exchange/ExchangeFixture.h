#pragma once

#include "ExchangeFakes.h"

#include "exchange/Exchange.h"
#include "exchange/ExchangeTimer.h"
#include "util/RegistryStore.h"
#include "util/UserFolders.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// An exchange on a temporary program directory, export and import directories
// and settings store, with a recording window and a scripted mail session.
class ExchangeFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        ketra::util::SetRegistryStoreFile(tmp.filePath(QStringLiteral("conf/registry.ini")));
        appDir = Dir(QStringLiteral("app"));
        exportDir = Dir(QStringLiteral("export"));
        importDir = Dir(QStringLiteral("import"));
        setup.Jmeno = QStringLiteral("MUDr. Jana Nováková");
        setup.Username = QStringLiteral("practice@ketra.test");
        setup.Host = QStringLiteral("mail.ketra.test");
        setup.SMTP = 465;
        setup.POP3 = 995;
        setup.Password = QStringLiteral("secret");
        setup.Adr = exportDir;
        setup.AdrImp = importDir;
        setup.LogView = true;
        setup.SMTPpovolit = true;
        setup.POPpovolit = true;
        setup.LogFileName = QStringLiteral("Ketramail.log");
        Make();
    }
    void TearDown() override { ketra::util::SetRegistryStoreFile(QString()); }

    // A new exchange with these switches (the old one is dropped).
    void Make(const ketra::exchange::Switches& switches = {})
    {
        exchange = std::make_unique<ketra::exchange::Exchange>(
            switches, appDir, setup, mail, ui, timer, QStringLiteral("data@ketra.test"));
    }

    // A directory under the temporary one, created as the program creates its
    // directories (the owner's alone), with a trailing separator.
    QString Dir(const QString& relative)
    {
        const QString path = tmp.filePath(relative);
        ketra::util::MakeUserDirectory(path);
        return path + QLatin1Char('/');
    }

    static void WriteFile(const QString& path, const QByteArray& content = "data")
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
        f.write(content);
    }

    static QByteArray ReadBytes(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // `count` files named <prefix><n>.xml in the export subdirectory `sub`.
    void ExportFiles(const QString& sub, int count, const QString& prefix = QStringLiteral("f"))
    {
        const QString dir = Dir(QStringLiteral("export/") + sub);
        for (int i = 0; i < count; ++i)
            WriteFile(dir + prefix + QString::number(i) + QStringLiteral(".xml"));
    }

    // Every file left below the export directory, relative to it.
    QStringList ExportLeft() const
    {
        QStringList left;
        QDir root(exportDir);
        for (const QString& sub : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
            for (const QString& f : QDir(exportDir + sub).entryList(QDir::Files | QDir::Hidden))
                left << sub + QLatin1Char('/') + f;
        }
        return left;
    }

    QTemporaryDir tmp;
    QString appDir, exportDir, importDir;
    ketra::settings::TKetraMailSetup setup;
    RecordingUi ui;
    ScriptedMail mail;
    ketra::exchange::PlainTimer timer;
    std::unique_ptr<ketra::exchange::Exchange> exchange;
};
