/*
 * Checks the texts behind an about window and then the window itself. The formatting helpers get
 * fixed rows, so those results do not depend on the machine, while one test reads the running
 * system and can only ask for plausible facts. The last test hands the window its facts through a
 * callback and drives it from timers, because exec() blocks until the window closes.
 */
#include "about/About.h"
#include "about/SystemFacts.h"

#include <QApplication>
#include <QDate>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using ketra::gui::MemoryFigure;
using ketra::gui::SystemFacts;
using ketra::gui::SystemLine;
using ketra::gui::TfrmAbout;

namespace {

TEST(About, MemoryFigureIsWholeKilobytesWithoutSeparators)
{
    // Bytes are divided by 1024 and rounded down: 1000000 / 1024 is 976.56, shown as 976. The
    // largest input gives 2^54 - 1, so a rounding term added before the division would wrap
    // around.
    const std::pair<std::uint64_t, const char*> rows[] = {
        { 536870912, "524288 KB" },
        { 1000000, "976 KB" },
        { 1023, "0 KB" },
        { 0, "0 KB" },
        { 4294967296ull * 1024, "4294967296 KB" }, // 4 TiB: past the 32-bit count
        { 5ull << 40, "5368709120 KB" },
        { std::numeric_limits<std::uint64_t>::max(), "18014398509481983 KB" },
    };
    for (const auto& [bytes, figure] : rows)
        EXPECT_EQ(MemoryFigure(bytes), QString::fromUtf8(figure)) << bytes;
}

TEST(About, SystemLineNamesTheServicePackOnlyWhenThereIsOne)
{
    struct Row {
        SystemFacts facts;
        const char* line;
    };
    // The facts are filled by position, so reordering the members of SystemFacts would change
    // these rows. Memory stays 0 because the line does not show it.
    const Row rows[] = {
        { { QStringLiteral("Windows XP"), QStringLiteral("2600"), 3, QStringLiteral("Service Pack 3"), 0 },
            "Windows XP (Build 2600: Service Pack 3)" },
        { { QStringLiteral("Windows 10"), QStringLiteral("19045"), 0, QString(), 0 },
            "Windows 10 (Build 19045)" },
        // A text without a service-pack number is not shown.
        { { QStringLiteral("Windows 7"), QStringLiteral("7601"), 0, QStringLiteral("Service Pack 1"), 0 },
            "Windows 7 (Build 7601)" },
        // No build number: the kernel's version stands in.
        { { QStringLiteral("Debian GNU/Linux 12 (bookworm)"), QStringLiteral("6.1.0-18-amd64"), 0, QString(),
              0 },
            "Debian GNU/Linux 12 (bookworm) (Build 6.1.0-18-amd64)" },
    };
    for (const Row& row : rows)
        EXPECT_EQ(SystemLine(row.facts), QString::fromUtf8(row.line));
}

TEST(About, TheRunningSystemHasAName)
{
    const SystemFacts facts = ketra::gui::CurrentSystem();
    EXPECT_FALSE(facts.productName.isEmpty());
    EXPECT_FALSE(facts.build.isEmpty());
    EXPECT_GT(facts.memoryBytes, 0u);
}

TEST(About, TheWindowShowsItsLinesAndOkOrEscapeCloseIt)
{
    // 536870912 / 1024 gives the 524288 KB expected below.
    const SystemFacts facts { QStringLiteral("Testovací systém"), QStringLiteral("1234"), 0, QString(),
        536870912 };
    for (const bool escape : { false, true }) {
        SCOPED_TRACE(escape);
        TfrmAbout window(nullptr, [&facts] { return facts; });
        window.VersionText = QStringLiteral("01.008");
        // Queued before exec(), this runs once the window's own event loop turns. The checks are
        // EXPECT because an ASSERT would return before the key press or click that closes the
        // window.
        QTimer::singleShot(0, &window, [&window, escape] {
            EXPECT_EQ(window.windowTitle(), QStringLiteral("  O aplikaci"));
            EXPECT_EQ(window.lblVersion->text(), QStringLiteral("Verze: 01.008"));
            EXPECT_EQ(window.lblSystem->text(), QStringLiteral("Testovací systém (Build 1234)"));
            EXPECT_EQ(window.lblMemoryCaption->text(), QStringLiteral("Dostupná paměť Windows:"));
            EXPECT_EQ(window.lblMemory->text(), QStringLiteral("524288 KB"));
            EXPECT_TRUE(window.lblEmail->text().startsWith(QStringLiteral("E-mail: ")));
            EXPECT_TRUE(window.lblPhone->text().startsWith(QStringLiteral("Telefon: ")));
            EXPECT_FALSE(window.lblWeb->text().isEmpty());
            EXPECT_FALSE(window.lblWebHeading->text().isEmpty());
            EXPECT_TRUE(window.lblNotice->text().endsWith(QString::number(QDate::currentDate().year())));
            if (escape)
                QTest::keyClick(&window, Qt::Key_Escape);
            else
                QTest::mouseClick(window.btnOK, Qt::LeftButton);
        });
        // Ends a window that ignored its key or click, so the run cannot hang. With the window as
        // context, the timer dies with it after a normal close.
        QTimer::singleShot(20000, &window, [&window] {
            ADD_FAILURE() << "the window stayed open";
            window.done(QDialog::Rejected);
        });
        // Closes with OK either way.
        EXPECT_EQ(window.exec(), QDialog::Accepted);
    }
}

} // namespace
