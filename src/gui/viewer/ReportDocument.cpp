/*
 * Supplies the look and the text of reports in Qt's terms. AppendReport sets only colour, weight
 * and underline, so family and size come from the document's default font, which lets the same
 * runs serve screen and paper at different sizes.
 */
#include "viewer/ReportDocument.h"

#include "util/CodePage.h"

#include <QColor>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPalette>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QWidget>

namespace ketra::gui {

QFont ReportFont()
{
    // DejaVu Sans Mono where it is installed (the Debian package is a
    // dependency); elsewhere the system's own fixed-width font.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Families are tried in order, and the argument still reads the system font's family before it
    // is replaced.
    font.setFamilies({ QStringLiteral("DejaVu Sans Mono"), font.family() });
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPointSizeF(9);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    return font;
}

QFont ScreenReportFont()
{
    QFont font = ReportFont();
    const double system = QGuiApplication::font().pointSizeF();
    // A system font of 11 points gives 11, one of 8 leaves 9. A font sized in pixels reports -1
    // and also leaves 9.
    if (system > font.pointSizeF())
        font.setPointSizeF(system);
    return font;
}

void PaperPalette(QWidget& view)
{
    QPalette paper = view.palette();
    // All three groups are set, or the colours would change when the window loses focus or the
    // view is disabled.
    for (const QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
        paper.setColor(group, QPalette::Base, Qt::white);
        paper.setColor(group, QPalette::Text, Qt::black);
        paper.setColor(group, QPalette::Window, Qt::white);
        paper.setColor(group, QPalette::WindowText, Qt::black);
        paper.setColor(group, QPalette::Highlight, QColor(51, 153, 255));
        paper.setColor(group, QPalette::HighlightedText, Qt::white);
    }
    view.setPalette(paper);
}

void AppendReport(QTextDocument& document, const viewer::Report& report)
{
    QTextCursor cursor(&document);
    cursor.movePosition(QTextCursor::End);
    // Groups the insertions into one edit, so the document is not laid out anew after each run.
    cursor.beginEditBlock();
    for (const viewer::Run& run : report) {
        // A fresh format for each run keeps bold or underline from carrying over into the next.
        QTextCharFormat format;
        format.setForeground(QColor(run.Colour.r, run.Colour.g, run.Colour.b));
        format.setFontWeight(run.Style == viewer::RunStyle::Bold ? QFont::Bold : QFont::Normal);
        format.setFontUnderline(run.Style == viewer::RunStyle::Underlined);
        QString text = util::FromCp1250(run.Text);
        // A line end of the report is a paragraph of the document.
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        cursor.insertText(text, format);
    }
    cursor.endEditBlock();
}

} // namespace ketra::gui
