#pragma once

#include "viewer/Report.h"

#include <QFont>

class QTextDocument;
class QWidget;

namespace ketra::gui {

// The report's font: its columns are aligned with blanks, so every character
// has the same width, and it has the Czech letters. 9 points are the 12-pixel
// characters of a 96-dpi screen, and print at the same size.
QFont ReportFont();
// The report's font on the screen: the same family, as large as the system's
// font where that is larger than the report's 9 points (printouts keep 9).
QFont ScreenReportFont();

// Makes `view` show the report as on paper: black on white with the report's
// own colours, whatever the desktop's palette (a dark one left the report's
// black, blue and green text on a dark base).
void PaperPalette(QWidget& view);

// Appends the runs of `report` at the end of `document`, each with its style
// and colour in the document's default font (Windows-1250 shown as Unicode).
void AppendReport(QTextDocument& document, const viewer::Report& report);

} // namespace ketra::gui
