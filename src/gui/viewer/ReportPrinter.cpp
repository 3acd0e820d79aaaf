#include "viewer/ReportPrinter.h"

#include "viewer/ReportDocument.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <optional>
#include <vector>

namespace ketra::gui {

namespace {

// Report lines laid out in one document at a time. Qt's text layout fails on a
// document taller than 2^23 device pixels (some 48,000 lines at 1200 dpi, a
// patient list of a full import directory): it no longer finishes.
constexpr int LinesPerPart = 1000;

// The smallest font a printout shrinks to before it turns to landscape.
constexpr double MinimumPoints = 7;

// Puts laid-out lines on pages: a page takes lines while they fit, so no line
// is cut or printed twice, and the next page begins with the first line that
// no longer fitted.
class Pages {
public:
    // Without a painter the pages are only counted. `footerHeight` is kept free
    // at the foot of each page for its line.
    Pages(QPrinter& printer, QPainter* painter, const std::optional<PageFooter>& footer, int pages)
        : printer_(printer)
        , painter_(painter)
        , footer_(footer)
        , pages_(pages)
        , area_(printer.pageRect(QPrinter::DevicePixel))
    {
        if (footer_) {
            footerFont_ = ReportFont();
            footerFont_.setPointSizeF(8);
            const double height = QFontMetricsF(footerFont_, &printer).height();
            footerArea_ = QRectF(0, area_.height() - height, area_.width(), height);
            area_.setHeight(area_.height() - 1.8 * height);
        }
    }

    double Width() const { return area_.width(); }
    QRectF Area() const { return QRectF(QPointF(0, 0), area_.size()); }
    int Count() const { return page_; }

    // Ends the current page with its foot line and begins the next one.
    bool NewPage()
    {
        DrawFooter();
        ++page_;
        used_ = 0;
        return !painter_ || printer_.newPage();
    }
    // After the last page.
    void Finish() { DrawFooter(); }

    // Prints the lines of `document`; false when the printer refused a new page.
    bool Print(QTextDocument& document)
    {
        // Laid out to its end (a large document may otherwise be laid out later).
        document.documentLayout()->blockBoundingRect(document.lastBlock());
        double from = 0; // the part of the document on the current page
        double to = 0;
        double at = used_; // where `from` stands on the page
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            const QTextLayout* layout = block.layout();
            for (int i = 0; i < layout->lineCount(); ++i) {
                const QTextLine line = layout->lineAt(i);
                const double top = layout->position().y() + line.y();
                const double height = line.height();
                if (used_ > 0 && used_ + height > area_.height()) {
                    Draw(document, from, to, at);
                    if (!NewPage())
                        return false;
                    from = top;
                    at = 0;
                }
                to = top + height;
                used_ += height;
            }
        }
        Draw(document, from, to, at);
        return true;
    }

private:
    void Draw(QTextDocument& document, double from, double to, double at)
    {
        if (to <= from || !painter_)
            return;
        painter_->save();
        painter_->translate(0, at - from);
        // Half a device pixel inside the first and last lines, so that the
        // lines touching them are not drawn here at all (a line outside the
        // clip would still be in a PDF's text).
        document.drawContents(painter_, QRectF(0, from + 0.5, area_.width(), std::max(to - from - 1, 0.5)));
        painter_->restore();
    }

    void DrawFooter()
    {
        if (!painter_ || !footer_)
            return;
        painter_->save();
        painter_->setFont(footerFont_);
        painter_->setPen(Qt::black);
        painter_->drawText(
            footerArea_, Qt::AlignLeft | Qt::AlignVCenter, FooterText(*footer_, page_, pages_));
        painter_->restore();
    }

    QPrinter& printer_;
    QPainter* painter_;
    std::optional<PageFooter> footer_;
    int pages_; // of the whole job, for the foot lines
    int page_ = 1;
    QRectF area_;
    QFont footerFont_;
    QRectF footerArea_;
    double used_ = 0; // height taken on the current page
};

// The next part of the report from `begin`: whole lines, at most LinesPerPart,
// without the line end of its last line (the next part begins on a line of its own).
viewer::Report NextPart(viewer::Report::const_iterator& begin, viewer::Report::const_iterator end)
{
    viewer::Report part;
    int lines = 0;
    while (begin != end) {
        part.push_back(*begin++);
        const std::string& text = part.back().Text;
        lines += static_cast<int>(std::count(text.begin(), text.end(), '\n'));
        if (lines >= LinesPerPart && text.ends_with("\r\n"))
            break;
    }
    if (!part.empty() && part.back().Text.ends_with("\r\n"))
        part.back().Text.resize(part.back().Text.size() - 2);
    return part;
}

// Characters of the report's widest line (Windows-1250: one byte each).
size_t WidestLine(const viewer::Report& report)
{
    size_t widest = 0;
    size_t current = 0;
    for (const viewer::Run& run : report) {
        for (const char c : run.Text) {
            if (c == '\n') {
                widest = std::max(widest, current);
                current = 0;
            } else if (c != '\r') {
                ++current;
            }
        }
    }
    return std::max(widest, current);
}

// The report's font at the largest size, from its own 9 points down to 7, at
// which `characters` fit the printable width; none when not even 7 points do.
std::optional<QFont> FittingFont(size_t characters, QPrinter& printer)
{
    const double width = printer.pageRect(QPrinter::DevicePixel).width();
    QFont font = ReportFont();
    const double largest = font.pointSizeF();
    for (double size = largest; size >= MinimumPoints - 0.01; size -= 0.5) {
        font.setPointSizeF(size);
        // Measured as the printing lays it out (the layout's advances are not
        // the font metrics' at every size), with a device pixel to spare.
        QTextDocument probe;
        probe.documentLayout()->setPaintDevice(&printer);
        probe.setDefaultFont(font);
        probe.setDocumentMargin(0);
        probe.setPlainText(QString(static_cast<qsizetype>(characters), QLatin1Char('0')));
        if (probe.idealWidth() + 1 <= width)
            return font;
    }
    return std::nullopt;
}

// Keeps every line whole: a smaller font for a wide line, down to 7 points, and
// below that the page turned to landscape. Returns the font to print with.
QFont FitLines(const viewer::Report& report, QPrinter& printer)
{
    const size_t widest = WidestLine(report);
    if (std::optional<QFont> font = FittingFont(widest, printer))
        return *font;
    printer.setPageOrientation(QPageLayout::Landscape);
    if (std::optional<QFont> font = FittingFont(widest, printer))
        return *font;
    // Wider than a landscape page at 7 points: the longest lines wrap.
    QFont font = ReportFont();
    font.setPointSizeF(MinimumPoints);
    return font;
}

} // namespace

QString FooterText(const PageFooter& footer, int page, int pages)
{
    QString text = footer.practice.trimmed();
    if (!text.isEmpty())
        text += QStringLiteral("   ");
    return text
        + QStringLiteral("vytištěno %1   strana %2/%3")
              .arg(footer.date.toString(QStringLiteral("d. M. yyyy")))
              .arg(page)
              .arg(pages);
}

bool PrintReport(const viewer::Report& report, QPrinter& printer, const QString& title,
    const PageDrawer& lastPage, const std::optional<PageFooter>& footer)
{
    printer.setDocName(title);
    printer.setFullPage(false);
    const QFont font = FitLines(report, printer);
    // Once to count the pages (each foot line says how many), once to print.
    const auto run = [&](Pages& pages, QPainter* painter) {
        for (auto next = report.begin(); next != report.end();) {
            const viewer::Report part = NextPart(next, report.end());
            // Laid out in the printer's own metrics, so that the fonts' points are
            // points on paper.
            QTextDocument document;
            document.setUndoRedoEnabled(false);
            document.documentLayout()->setPaintDevice(&printer);
            document.setDefaultFont(font);
            document.setDocumentMargin(0);
            document.setTextWidth(pages.Width());
            AppendReport(document, part);
            if (!pages.Print(document))
                return false;
        }
        if (lastPage) {
            if (!pages.NewPage())
                return false;
            if (painter)
                lastPage(*painter, pages.Area());
        }
        pages.Finish();
        return true;
    };
    int count = 1;
    if (footer) {
        Pages counting(printer, nullptr, footer, 0);
        run(counting, nullptr);
        count = counting.Count();
    }
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    Pages pages(printer, &painter, footer, count);
    if (!run(pages, &painter)) {
        painter.end();
        return false;
    }
    return painter.end() && printer.printerState() != QPrinter::Error;
}

std::unique_ptr<QPrinter> CurrentPrinter()
{
    QPrinterInfo info = QPrinterInfo::defaultPrinter();
    if (info.isNull()) {
        const QList<QPrinterInfo> installed = QPrinterInfo::availablePrinters();
        if (installed.isEmpty())
            return nullptr;
        info = installed.front();
    }
    return std::make_unique<QPrinter>(info, QPrinter::HighResolution);
}

std::unique_ptr<QPrinter> PdfPrinter(const QString& path)
{
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(path);
    printer->setPageLayout(QPageLayout(
        QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter));
    return printer;
}

} // namespace ketra::gui
