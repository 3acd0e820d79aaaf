#pragma once

#include "viewer/Report.h"

#include <QLocale>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ketra::viewer {

class TreeNode;

// One measured result of a patient (a "P" record), as the cumulative table and
// the trend chart take it. Texts are Windows-1250.
struct SeriesResult {
    std::string Name; // the component, without the blanks around it
    std::string Unit; // likewise
    std::string Time; // the result's own time where it has one, else the examination's YYYYMMDDhhmm
    std::string Value; // as written, without the blanks around it; a culture's organisms
    std::optional<double> Number; // the value as a number, "," or "." as the decimal mark
    std::string Lower; // limits as written, without blanks
    std::string Upper;
    std::optional<double> LowerNumber;
    std::optional<double> UpperNumber;
    int Flag = 0; // QualifiedFlag of the record, as the report flags it: -1 L, 1 H
    std::string Qualifier; // "<" or ">": the value is a bound, not an exact value

    friend bool operator==(const SeriesResult&, const SeriesResult&) = default;
};

// Every result of every examination under a patient node (all types, all
// files), in tree order. Text records and records of other kinds are left out;
// a culture is a text result whose value is its organisms.
std::vector<SeriesResult> PatientSeries(const TreeNode& patient);

// A number written with "," or "." as the decimal mark (blanks around it
// allowed); none for a text such as "negativní" or "<5".
std::optional<double> MeasuredNumber(std::string_view text);

// One analyte: one name with one unit (units are never converted, so the same
// name in another unit is another row).
struct CumulativeRow {
    std::string Name;
    std::string Unit;
    std::vector<SeriesResult> Results; // oldest first; equal times in tree order
    // For each column of the table, the index into Results, -1 for none.
    std::vector<int> Cells;
    // The limits of the newest result that has any, as written.
    std::string Lower;
    std::string Upper;
};

// A patient's results over time: one row per analyte, one column per
// examination time, oldest first. A time has as many columns as the most
// results one analyte has at it, so that no result is hidden behind another.
struct CumulativeTable {
    std::string Patient; // the patient node's caption
    std::vector<std::string> Columns; // YYYYMMDDhhmm, ascending
    // Per column: how many identical copies of its examination were read (the
    // same file delivered twice gives 2); they make one column.
    std::vector<int> Copies;
    std::vector<CumulativeRow> Rows; // by name with the locale's collation, then unit
};

CumulativeTable BuildCumulative(const TreeNode& patient, const QLocale& locale = QLocale());

// "3.5 - 6.1", "- 6.1", "3.5 -" or empty.
std::string LimitsText(std::string_view lower, std::string_view upper);

// The value with its qualifier and flag as the report writes them: "7.0 H",
// "3.1 L", "5.2", "<0.2 L".
std::string FlaggedValue(const SeriesResult& result);

// The report's colour of a result: red above, low-value green below, blue inside.
RunColour FlagColour(int flag);

// The table as report runs in fixed-width columns: the patient line, two header
// lines (dates, then times), then one line per analyte with its values bold in
// the report's colours and the limits last. Lines end with CR LF.
Report CumulativeReport(const CumulativeTable& table);

// The CSV header and the lines of one patient (Windows-1250, CR LF, separated by
// semicolons; a field holding ";", a quote or a line end is quoted).
extern const char* const CumulativeCsvHeader;
std::string CumulativeCsv(const CumulativeTable& table);

// The patient caption split at its last blank: the birth number, and the name
// before it without trailing blanks.
struct PatientIdentity {
    std::string Name;
    std::string Number;
};
PatientIdentity SplitCaption(std::string_view caption);

// Whether a patient caption (Windows-1250) contains the searched text, ignoring
// letter case and diacritics ("novak" finds "Novák") and the blanks around the
// text; "/" in a searched birth number is ignored. An empty text matches all.
class PatientMatch {
public:
    explicit PatientMatch(std::string_view cp1250);
    bool Matches(std::string_view caption) const;
    bool MatchesAll() const { return needle_.empty(); }

private:
    std::string needle_;
};

// A Windows-1250 text in lower case without diacritics, byte for byte.
std::string FoldForSearch(std::string_view cp1250);

} // namespace ketra::viewer
