#pragma once

#include "viewer/Report.h"

#include <QDate>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QPainter;
class QPrinter;
class QRectF;

namespace ketra::gui {

// What stands at the foot of every printed page: the practice's name, the
// print date and "strana N/M".
struct PageFooter {
    QString practice;
    QDate date;
};

// The foot line of page `page` of `pages`.
QString FooterText(const PageFooter& footer, int page, int pages);

// Prints `report` into `printer` as one job named `title`: the text fills the
// printable area of each page above its foot line from the top and goes on over
// as many pages as it needs, with its colours and styles. With a footer, each
// page ends with its line (the chart's page too). An empty report gives one empty page. Every
// line stays whole: when the widest one does not fit the page, the font gets
// smaller, down to 7 points, and below that the page turns to landscape.
// False when the printer could not start, continue or finish the job.
// `lastPage`, when given, draws a page of its own after the text (a chart), in
// the printable area's device pixels.
using PageDrawer = std::function<void(QPainter& painter, const QRectF& area)>;
[[nodiscard]] bool PrintReport(const viewer::Report& report, QPrinter& printer, const QString& title,
    const PageDrawer& lastPage = {}, const std::optional<PageFooter>& footer = std::nullopt);

// The current printer: the system's default printer, else the first one
// installed; none when no printer is installed.
std::unique_ptr<QPrinter> CurrentPrinter();

// A printer that writes the PDF file `path`, A4 with margins of 15 mm.
std::unique_ptr<QPrinter> PdfPrinter(const QString& path);

} // namespace ketra::gui
