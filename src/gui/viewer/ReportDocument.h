#pragma once

#include "viewer/Report.h"

#include <QFont>

class QTextDocument;

namespace ketra::gui {

// The report's font: its columns are aligned with blanks, so every character
// has the same width, and it has the Czech letters. 9 points are the 12-pixel
// characters of a 96-dpi screen, and print at the same size.
QFont ReportFont();

// Appends the runs of `report` at the end of `document`, each with its style
// and colour in the document's default font (Windows-1250 shown as Unicode).
void AppendReport(QTextDocument& document, const viewer::Report& report);

} // namespace ketra::gui
