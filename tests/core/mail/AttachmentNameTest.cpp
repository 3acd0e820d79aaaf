#include "mail/AttachmentName.h"

#include <gtest/gtest.h>

namespace ketra::mail {
namespace {

TEST(CleanAttachmentName, Table)
{
    const struct {
        const char* declared;
        const char* stored;
    } rows[] = {
        { "lab.xml", "lab.xml" },
        { "výsledky 1.xml", "v_sledky_1.xml" },
        { "../report.xml", "report.xml" },
        { "..\\..\\report.xml", "report.xml" },
        { "C:\\lab\\out/mixed\\name.11n", "name.11n" },
        { "/etc/passwd", "passwd" },
        { "dir/", "" },
        { "", "" },
        { "^&'@{}[],$=!-#()%.+~_", "^&'@{}[],$=!-#()%.+~_" },
        { "a b\tc;d:e*f?g\"h<i>j|k", "a_b_c_d_e_f_g_h_i_j_k" },
        { "žluťoučký kůň.dat", "_lu_ou_k__k__.dat" },
        { "\xF0\x9F\x93\x84.pdf", "_.pdf" }, // one character outside the BMP, one "_"
        // Names that address a device on some systems keep the data apart from it.
        { "CON", "_CON" },
        { "con.xml", "_con.xml" },
        { "Nul.tar.gz", "_Nul.tar.gz" },
        { "aux", "_aux" },
        { "PRN.txt", "_PRN.txt" },
        { "COM1", "_COM1" },
        { "lpt9.11n", "_lpt9.11n" },
        { "COM0", "COM0" },
        { "COM10.xml", "COM10.xml" },
        { "CONSOLE.xml", "CONSOLE.xml" },
        { "x/CON", "_CON" },
        // Leading dots would make hidden files that listings of received files skip.
        { "..", "__" },
        { ".", "_" },
        { "a/..", "__" },
        { "...", "___" },
        { ".lab.xml", "_lab.xml" },
        { "..\\.hidden", "_hidden" },
        { "a.b.", "a.b." },
        { ".con.xml", "_con.xml" },
    };
    for (const auto& r : rows)
        EXPECT_EQ(CleanAttachmentName(QString::fromUtf8(r.declared)), QString::fromUtf8(r.stored))
            << r.declared;
}

TEST(CleanAttachmentName, LongNamesAreCutBeforeTheirExtension)
{
    const QString stem(300, QLatin1Char('a'));
    const struct {
        QString declared;
        QString stored;
    } rows[] = {
        { QString(236, QLatin1Char('a')) + QStringLiteral(".xml"),
            QString(236, QLatin1Char('a')) + QStringLiteral(".xml") },
        { QString(237, QLatin1Char('a')) + QStringLiteral(".xml"),
            QString(236, QLatin1Char('a')) + QStringLiteral(".xml") },
        { QString(251, QLatin1Char('a')) + QStringLiteral(".11n"),
            QString(236, QLatin1Char('a')) + QStringLiteral(".11n") },
        { stem + QStringLiteral(".xml"), QString(236, QLatin1Char('a')) + QStringLiteral(".xml") },
        // An "extension" that is itself long is no extension: the name is just cut.
        { QStringLiteral("a.") + stem, QStringLiteral("a.") + QString(238, QLatin1Char('a')) },
        { stem, QString(240, QLatin1Char('a')) },
        // Each character outside the allowed set counts once, as the "_" it becomes.
        { QString(300, QChar(0x17E)) + QStringLiteral(".xml"),
            QString(236, QLatin1Char('_')) + QStringLiteral(".xml") },
        { QStringLiteral("CON.") + QString(300, QLatin1Char('x')),
            QStringLiteral("_CON.") + QString(236, QLatin1Char('x')) },
    };
    for (const auto& r : rows) {
        const QString name = CleanAttachmentName(r.declared);
        EXPECT_EQ(name, r.stored) << r.declared.size();
        // The name, a counter and the limit of the file system fit together.
        EXPECT_LE(name.toUtf8().size() + QByteArrayLiteral("_2147483647").size(), 255);
    }
}

} // namespace
} // namespace ketra::mail
