/*
 * Runs one write through a ReceivedRecord at three paths, one writable and two not, and checks
 * that usability, membership and the problem text agree in every case.
 */
#include "mail/ImportDirectory.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using ketra::mail::ReceivedRecord;

// The record keeps a receive exactly-once across a crash; when it cannot be kept,
// the caller must learn why instead of losing it quietly.
TEST(ReceivedRecord, ARecordThatCannotBeWrittenSaysWhy)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Row {
        const char* name;
        QString path;
        bool usable;
    };
    const Row rows[] = {
        { "a writable folder", dir.filePath(QStringLiteral("Ketramail.uidl")), true },
        { "a folder that is not there", dir.filePath(QStringLiteral("missing/Ketramail.uidl")), false },
        { "a directory where the record belongs", dir.filePath(QStringLiteral("isdir")), false },
    };
    // The third row's path must already be a directory when the loop reaches it, so that it cannot
    // be opened as a file.
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("isdir")));
    for (const Row& row : rows) {
        ReceivedRecord record(row.path, "mailbox");
        record.Load({ "a", "b" });
        record.Add({ { "a" } });
        EXPECT_EQ(record.Usable(), row.usable) << row.name;
        // An unusable record must not claim "a", even though it was just added.
        EXPECT_EQ(record.Contains("a"), row.usable) << row.name;
        if (row.usable) {
            EXPECT_EQ(record.Problem(), QString()) << row.name;
        } else {
            // Only the fixed text and the native path are compared; the reason after the last
            // colon is left open.
            EXPECT_TRUE(record.Problem().startsWith(QStringLiteral("Záznam přijatých zpráv nelze zapsat: ")
                + QDir::toNativeSeparators(row.path) + QStringLiteral(": ")))
                << row.name << ": " << record.Problem().toStdString();
        }
    }
}
