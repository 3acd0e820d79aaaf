#pragma once

#include "util/RegistryStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Points the settings store at a fresh file in a temporary directory.
class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        storePath = dir.filePath(QStringLiteral("conf/registry.ini"));
        // The same store for this process and, through its environment, for the
        // ketra-cli that a test runs.
        ketra::util::SetRegistryStoreFile(storePath);
        qputenv("KETRA_REGISTRY", QFile::encodeName(storePath));
    }
    void TearDown() override
    {
        ketra::util::SetRegistryStoreFile(QString());
        qunsetenv("KETRA_REGISTRY");
    }

    // Writes the store file by hand, as an administrator's editor would.
    void WriteStore(const QByteArray& ini) { WriteFile(storePath, ini); }

    // Writes any file, making its directory.
    static void WriteFile(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }

    // The bytes of a file as they are on disk (not as this process's QSettings
    // keeps them); empty when it cannot be read.
    static QByteArray ReadFile(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    QString storePath;
};
