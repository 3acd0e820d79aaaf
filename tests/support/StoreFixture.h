#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Points the settings store at a fresh file in a temporary directory.
class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        storePath = dir.filePath(QStringLiteral("conf/registry.ini"));
        qputenv("KETRA_REGISTRY", QFile::encodeName(storePath));
    }
    void TearDown() override { qunsetenv("KETRA_REGISTRY"); }

    // Writes the store file by hand, as an administrator's editor would.
    void WriteStore(const QByteArray& ini)
    {
        QDir().mkpath(dir.filePath(QStringLiteral("conf")));
        QFile f(storePath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(ini);
    }

    QTemporaryDir dir;
    QString storePath;
};
