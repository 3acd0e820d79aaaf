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
        { "..", "_.." },
        { ".", "_." },
        { "a/..", "_.." },
        { "...", "..." },
    };
    for (const auto& r : rows)
        EXPECT_EQ(CleanAttachmentName(QString::fromUtf8(r.declared)), QString::fromUtf8(r.stored))
            << r.declared;
}

} // namespace
} // namespace ketra::mail
