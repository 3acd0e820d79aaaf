#pragma once

#include "viewer/Cumulative.h"

#include <QDateTime>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

class QPainter;

namespace ketra::gui {

// One analyte's values over time against its reference limits: the values that
// are numbers, in time order, joined by a line; the band between the limits
// shaded; points out of limits in the report's colours; dates on the axis.
// Drawn by itself, on the screen and on paper alike.
class TrendChart : public QWidget {
    Q_OBJECT
public:
    struct Point {
        QDateTime time;
        double value = 0;
        int flag = 0; // the report's H / L: 1 above, -1 below
        int bound = 0; // a bound, not an exact value: -1 "less than", 1 "greater than"
    };

    explicit TrendChart(QWidget* parent = nullptr);

    // The numeric results of a row of the cumulative table (texts never enter),
    // and its newest limits as the band.
    void SetRow(const viewer::CumulativeRow& row);
    void Clear();

    const std::vector<Point>& Points() const { return points_; }
    const QString& Title() const { return title_; }
    // Whose values the chart shows ("NOVÁK JAN 8001011234"): it heads the chart
    // before the analyte. Kept when the row changes.
    void SetPatient(const QString& patient);
    // The chart's title line: the patient and the analyte.
    QString Heading() const;

    // The chart's geometry inside `area` (the widget's own rectangle by
    // default): the plotting rectangle, where each point stands, the shaded
    // band (empty without limits) and the values the vertical axis spans.
    QRectF PlotArea(const QRectF& area) const;
    QRectF PlotArea() const { return PlotArea(rect()); }
    QPointF PointAt(size_t i, const QRectF& area) const;
    QPointF PointAt(size_t i) const { return PointAt(i, rect()); }
    QRectF Band(const QRectF& area) const;
    QRectF Band() const { return Band(rect()); }
    std::pair<double, double> ValueRange() const;

    // Draws the chart into `area` of any painter (the widget, a printed page).
    // `textScale` enlarges the texts (the screen's larger system fonts).
    void Render(QPainter& painter, const QRectF& area, double textScale = 1) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double XOf(const QDateTime& time, const QRectF& plot) const;
    double YOf(double value, const QRectF& plot) const;

    QString title_;
    QString patient_;
    std::vector<Point> points_;
    std::optional<double> lower_;
    std::optional<double> upper_;
    double low_ = 0; // the vertical axis
    double high_ = 1;
};

} // namespace ketra::gui
