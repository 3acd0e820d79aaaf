#pragma once

#include "util/CodePage.h"
#include "viewer/DataTree.h"
#include "viewer/ReaderState.h"
#include "viewer/Report.h"

#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace ketra::viewer::test {

// Windows-1250 bytes of a UTF-8 literal, and back.
inline std::string Cp(std::string_view utf8)
{
    return util::Utf8ToCp1250(utf8);
}

inline std::string Utf8(std::string_view cp1250)
{
    return util::FromCp1250(cp1250).toStdString();
}

inline QString TestData(const QString& relative)
{
    const char* root = std::getenv("KETRA_TEST_DATA");
    return QString::fromLocal8Bit(root ? root : "tests/data") + QStringLiteral("/viewer/") + relative;
}

// Compares an output with its checked-in file under expected/. With the
// environment variable KETRA_UPDATE_GOLDEN set, writes the output there instead
// (after a deliberate change of the readers or the report; review the diff).
inline void ExpectGolden(const QString& name, const QByteArray& actual)
{
    QFile file(TestData(QStringLiteral("expected/") + name));
    if (qEnvironmentVariableIsSet("KETRA_UPDATE_GOLDEN")) {
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << name.toStdString();
        file.write(actual);
        return;
    }
    const QByteArray expected
        = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing " + name.toUtf8() + ")");
    EXPECT_EQ(actual.toStdString(), expected.toStdString()) << name.toStdString();
}

// The tree and reader state of one viewer.
struct Viewer {
    DataTree tree;
    ReaderState state;

    // The tree listing in UTF-8, as ketra-cli prints it.
    std::string Listing() const { return Utf8(TreeListing(tree)); }
};

class CountingBeeper : public Beeper {
public:
    void Beep() override { ++count; }
    int count = 0;
};

} // namespace ketra::viewer::test
