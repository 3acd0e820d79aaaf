/*
 * Turns one row of the cumulative table into a painted chart. SetRow keeps the usable results as
 * points and fixes the value axis; pixel positions are not stored but worked out from that state
 * and the rectangle passed in. XOf and YOf map a time and a value into the plot, PointAt and Band
 * build on them, and Render draws with the same functions, so positions given to callers agree
 * with what is painted. paintEvent only picks the text scale before it calls Render.
 */
#include "viewer/TrendChart.h"

#include "util/CodePage.h"

#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace ketra::gui {

namespace {

// Room around the plot for the title, the values and the dates, in pixels of
// the area the chart is drawn into.
constexpr double LeftRoom = 64;
constexpr double RightRoom = 24;
constexpr double TopRoom = 34;
// Holds the 4 pixel date marks and the date texts, which end 24 pixels below the plot.
constexpr double BottomRoom = 44;
constexpr double PointRadius = 4;

QColor ColourOf(int flag)
{
    const viewer::RunColour c = viewer::FlagColour(flag);
    return { c.r, c.g, c.b };
}

// Reads twelve digits, year to minute: "202403051430" is 5 March 2024, 14:30. Text of another form
// gives an invalid time, and SetRow drops that result.
QDateTime TimeOf(const std::string& time)
{
    return QDateTime::fromString(QString::fromLatin1(time.data(), static_cast<qsizetype>(time.size())),
        QStringLiteral("yyyyMMddHHmm"));
}

// A tick step of 1, 2 or 5 times a power of ten that gives some five ticks.
double TickStep(double span)
{
    // The span must be above zero for the logarithm; SetRow's margin sees to it. A span of 7 gives
    // raw 1.4 and magnitude 1, so the step is 2.
    const double raw = span / 5;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : { 1.0, 2.0, 5.0 }) {
        if (m * magnitude >= raw)
            return m * magnitude;
    }
    // Reached when raw is above five magnitudes: a span of 35 gives raw 7 and a step of 10.
    return 10 * magnitude;
}

QFont ChartFont(double pixels, bool bold = false)
{
    QFont font;
    // Pixel sizes follow the painter's coordinates, so the texts keep their proportion to the plot
    // when a printed page scales the painter. The cast drops fractions.
    font.setPixelSize(static_cast<int>(pixels));
    font.setBold(bold);
    return font;
}

} // namespace

TrendChart::TrendChart(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("chTrend"));
    setMinimumSize(320, 200);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
}

// The patient stays. The axis goes back to 0 to 1, not to an empty range, because YOf divides by
// its length.
void TrendChart::Clear()
{
    title_.clear();
    points_.clear();
    lower_.reset();
    upper_.reset();
    low_ = 0;
    high_ = 1;
    update();
}

void TrendChart::SetRow(const viewer::CumulativeRow& row)
{
    // The points below are only appended, so the previous row's must go first.
    Clear();
    title_ = util::FromCp1250(row.Name);
    if (!row.Unit.empty())
        title_ += QStringLiteral(" [%1]").arg(util::FromCp1250(row.Unit));
    for (const viewer::SeriesResult& r : row.Results) {
        const QDateTime time = TimeOf(r.Time);
        // A value that is not finite would spoil the axis range, and a result without a valid time
        // has no place on the chart.
        if (r.Number && std::isfinite(*r.Number) && time.isValid())
            points_.push_back({ time, *r.Number, r.Flag,
                r.Qualifier == "<"       ? -1
                    : r.Qualifier == ">" ? 1
                                         : 0 });
    }
    lower_ = viewer::MeasuredNumber(row.Lower);
    upper_ = viewer::MeasuredNumber(row.Upper);

    // The axis spans the values and the limits, with a margin; a single value
    // or equal values get a span of their own around them.
    std::vector<double> spanned;
    for (const Point& p : points_)
        spanned.push_back(p.value);
    if (lower_)
        spanned.push_back(*lower_);
    if (upper_)
        spanned.push_back(*upper_);
    // With nothing to span, the axis keeps the 0 to 1 set by Clear.
    if (!spanned.empty()) {
        const auto [lo, hi] = std::minmax_element(spanned.begin(), spanned.end());
        low_ = *lo;
        high_ = *hi;
    }
    const double span = high_ - low_;
    // Keeps high_ above low_, which YOf and TickStep rely on. Values 4 and 6 give a margin of 0.16
    // and an axis from 3.84 to 6.16; a lone 5 gets 4 to 6, a lone 200 gets 180 to 220.
    const double margin = span > 0 ? span * 0.08 : std::max(std::abs(low_) * 0.1, 1.0);
    low_ -= margin;
    high_ += margin;
    update();
}

std::pair<double, double> TrendChart::ValueRange() const
{
    return { low_, high_ };
}

QRectF TrendChart::PlotArea(const QRectF& area) const
{
    return area.adjusted(LeftRoom, TopRoom, -RightRoom, -BottomRoom);
}

// Takes the first and last points as the ends of the time axis, so the row's results must come
// oldest first.
double TrendChart::XOf(const QDateTime& time, const QRectF& plot) const
{
    // Two radii stay free at each side, so the outermost markers do not touch the frame.
    const double inner = plot.width() - 4 * PointRadius;
    if (points_.empty())
        return plot.center().x();
    const qint64 first = points_.front().time.toSecsSinceEpoch();
    const qint64 last = points_.back().time.toSecsSinceEpoch();
    // One point, or several at the same time, would mean a division by zero; they stand in the
    // middle.
    if (last == first)
        return plot.center().x();
    const double at
        = static_cast<double>(time.toSecsSinceEpoch() - first) / static_cast<double>(last - first);
    return plot.left() + 2 * PointRadius + at * inner;
}

double TrendChart::YOf(double value, const QRectF& plot) const
{
    // Pixel rows grow downwards, so low_ lies on the bottom edge and high_ on the top.
    return plot.bottom() - (value - low_) / (high_ - low_) * plot.height();
}

QPointF TrendChart::PointAt(size_t i, const QRectF& area) const
{
    const QRectF plot = PlotArea(area);
    // An index out of range throws std::out_of_range.
    const Point& p = points_.at(i);
    return { XOf(p.time, plot), YOf(p.value, plot) };
}

QRectF TrendChart::Band(const QRectF& area) const
{
    if (!lower_ && !upper_)
        return {};
    const QRectF plot = PlotArea(area);
    // An open side of the band reaches the plot's edge.
    const double top = upper_ ? YOf(*upper_, plot) : plot.top();
    const double bottom = lower_ ? YOf(*lower_, plot) : plot.bottom();
    // Normalizing turns the rectangle upright if the lower limit is above the upper one.
    return QRectF(QPointF(plot.left(), top), QPointF(plot.right(), bottom)).normalized().intersected(plot);
}

void TrendChart::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // On the screen the texts follow the system font's size (9 points by design).
    const QFont system = QApplication::font();
    // The point size is -1 for a font set in pixels, hence the fallback.
    const double points = system.pointSizeF() > 0 ? system.pointSizeF() : 9;
    Render(painter, rect(), std::max(1.0, points / 9));
}

QString TrendChart::Heading() const
{
    // Until a row gives a title the heading stays empty, even with a patient set.
    if (patient_.isEmpty() || title_.isEmpty())
        return title_;
    return patient_ + QStringLiteral(" – ") + title_;
}

void TrendChart::SetPatient(const QString& patient)
{
    patient_ = patient;
    update();
}

void TrendChart::Render(QPainter& painter, const QRectF& area, double textScale) const
{
    // The painter is the caller's: both ways out of this method must restore it.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(area, Qt::white);
    const QRectF plot = PlotArea(area);

    painter.setPen(Qt::black);
    painter.setFont(ChartFont(15 * textScale, true));
    painter.drawText(QRectF(area.left() + 8, area.top(), area.width() - 16, TopRoom),
        Qt::AlignLeft | Qt::AlignVCenter, Heading());
    if (points_.empty()) {
        painter.setFont(ChartFont(13 * textScale));
        painter.setPen(Qt::darkGray);
        painter.drawText(plot, Qt::AlignCenter,
            title_.isEmpty() ? QStringLiteral("Vyberte řádek kumulativního nálezu.")
                             : QStringLiteral("Výsledky tohoto vyšetření nejsou čísla."));
        painter.restore();
        return;
    }

    // The reference band, then the value axis with its grid.
    const QRectF band = Band(area);
    // Equal limits give a band without height, and nothing is filled.
    if (!band.isEmpty())
        painter.fillRect(band, QColor(200, 230, 200));
    painter.setFont(ChartFont(12 * textScale));
    const double step = TickStep(high_ - low_);
    // Starts at the first multiple of the step inside the axis: 3.84 to 6.16 has step 0.5 and
    // ticks from 4 to 6. The small tolerance keeps a last tick that rounding pushes just past
    // high_.
    for (double v = std::ceil(low_ / step) * step; v <= high_ + step * 1e-9; v += step) {
        const double y = YOf(v, plot);
        // Width 0 is a cosmetic pen, one device pixel at any scale.
        painter.setPen(QPen(QColor(225, 225, 225), 0));
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        painter.setPen(Qt::black);
        // Adding steps can leave a tiny remainder where zero is meant; it would be printed as
        // such.
        const double shown = std::abs(v) < step * 1e-9 ? 0.0 : v;
        painter.drawText(QRectF(area.left(), y - 10, LeftRoom - 6, 20), Qt::AlignRight | Qt::AlignVCenter,
            QString::number(shown, 'g', 6));
    }
    painter.setPen(QPen(Qt::black, 0));
    painter.drawRect(plot);

    // Dates under their points, as many as fit side by side.
    double freeFrom = area.left();
    for (size_t i = 0; i < points_.size(); ++i) {
        const QPointF at = PointAt(i, area);
        painter.drawLine(QPointF(at.x(), plot.bottom()), QPointF(at.x(), plot.bottom() + 4));
        const QString date = points_[i].time.toString(QStringLiteral("dd.MM.yyyy"));
        const double width = painter.fontMetrics().horizontalAdvance(date) + 8;
        // Centred under the point, but pushed inwards at the edges of the area, which must be at
        // least one date wide.
        const double left = std::clamp(at.x() - width / 2, area.left(), area.right() - width);
        // The earlier date wins; a skipped one still has its mark. With dates 78 wide, one centred
        // at 100 ends at 139, so a point at 150 (left 111) gets none and one at 200 (left 161)
        // does.
        if (left < freeFrom)
            continue;
        painter.drawText(QRectF(left, plot.bottom() + 6, width, 18), Qt::AlignCenter, date);
        freeFrom = left + width;
    }

    // The values joined in time order, then the points in the report's colours.
    QPainterPath line;
    for (size_t i = 0; i < points_.size(); ++i) {
        if (i == 0)
            line.moveTo(PointAt(i, area));
        else
            line.lineTo(PointAt(i, area));
    }
    painter.setPen(QPen(QColor(90, 90, 90), 1.5));
    // Drawn before the marker loop sets a brush, which would fill the shape under the line.
    painter.drawPath(line);
    for (size_t i = 0; i < points_.size(); ++i) {
        const Point& p = points_[i];
        const QPointF at = PointAt(i, area);
        const double r = p.flag != 0 ? PointRadius + 1 : PointRadius;
        if (p.bound != 0) {
            // A bound: an open marker at the value and an arrow towards where
            // the true value lies, never a point like an exact value.
            const QColor colour = ColourOf(p.flag).darker(120);
            painter.setPen(QPen(colour, 1.5));
            painter.setBrush(Qt::white);
            painter.drawEllipse(at, r, r);
            const double dir = p.bound > 0 ? -1 : 1; // up for "greater than"
            // For "greater than" at height 100 with radius 4 the tip is at 84, and the arrowhead's
            // base 6 pixels back, at 90.
            const QPointF tip(at.x(), at.y() + dir * (r + 12));
            painter.drawLine(QPointF(at.x(), at.y() + dir * r), tip);
            painter.setBrush(colour);
            const QPointF head[]
                = { tip, QPointF(tip.x() - 4, tip.y() - dir * 6), QPointF(tip.x() + 4, tip.y() - dir * 6) };
            painter.drawPolygon(head, 3);
            continue;
        }
        painter.setPen(QPen(ColourOf(p.flag).darker(120), 1));
        painter.setBrush(ColourOf(p.flag));
        painter.drawEllipse(at, r, r);
    }
    painter.restore();
}

} // namespace ketra::gui
