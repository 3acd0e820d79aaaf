#include "viewer/ReportDocument.h"

#include "util/CodePage.h"

#include <QColor>
#include <QFontDatabase>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

namespace ketra::gui {

QFont ReportFont()
{
    // DejaVu Sans Mono where it is installed (the Debian package is a
    // dependency); elsewhere the system's own fixed-width font.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setFamilies({ QStringLiteral("DejaVu Sans Mono"), font.family() });
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPointSizeF(9);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    return font;
}

void AppendReport(QTextDocument& document, const viewer::Report& report)
{
    QTextCursor cursor(&document);
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    for (const viewer::Run& run : report) {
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
