/*
 * Turns one patient's part of the data tree into results over time and writes them as coloured
 * report text or as CSV. PatientSeries flattens types, examinations and records into a list;
 * BuildCumulative groups that list by name and unit, drops repeated copies and gives each result a
 * column; CumulativeReport and CumulativeCsv just read the finished table. Texts stay in
 * Windows-1250, one byte per character, so byte counts serve as column widths. The patient search
 * compares a needle folded in advance with captions folded through the same table.
 */
#include "viewer/Cumulative.h"

#include "util/Cache.h"
#include "util/CodePage.h"
#include "util/Text.h"
#include "util/common.h"
#include "viewer/DataTree.h"

#include <QCollator>

#include <algorithm>
#include <array>
#include <map>

namespace ketra::viewer {

namespace {

const std::string CrLf = "\r\n";

std::string_view Trimmed(std::string_view text)
{
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    // The text holds a non-blank here, so the search from the end always finds one.
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string Cp1250(const char* utf8)
{
    return util::Utf8ToCp1250(utf8);
}

// "DD.MM.YYYY" and "hh:mm" of an examination time.
std::string DateOf(std::string_view time)
{
    return util::DateRRRRMMDD(util::Copy(time, 1, 8));
}

// Empty for a date without a time.
std::string ClockOf(std::string_view time)
{
    // Exactly eight characters count as a date alone; "202403150830" gives "08:30".
    if (time.size() == 8)
        return {};
    return std::string(util::Copy(time, 9, 2)) + ":" + std::string(util::Copy(time, 11, 2));
}

// Each byte of Windows-1250 folded to lower case without its diacritic.
const std::array<char, 256>& FoldTable()
{
    // Built once, on first use, because filling it takes several Qt conversions for each of the
    // 256 bytes.
    static const std::array<char, 256> table = [] {
        std::array<char, 256> t {};
        for (int b = 0; b < 256; ++b) {
            const char byte = static_cast<char>(b);
            const QString letter = util::FromCp1250(std::string_view(&byte, 1));
            // Canonical decomposition puts the base letter first and its mark after it, so left(1)
            // drops the mark: "Á" becomes "A" with a separate acute accent, and then "a".
            const QString base = letter.normalized(QString::NormalizationForm_D).left(1).toLower();
            if (!base.isEmpty() && base.front().unicode() < 128)
                t[static_cast<size_t>(b)] = static_cast<char>(base.front().unicode());
            else {
                // A letter without an ASCII base, such as "Ł", still gets its lower case. If that
                // does not come back as one byte, the original byte stays, so folding never
                // changes the length of a text.
                const std::string lower = util::ToCp1250(letter.toLower());
                t[static_cast<size_t>(b)] = lower.size() == 1 ? lower.front() : byte;
            }
        }
        return t;
    }();
    return table;
}

std::string CsvField(std::string_view text)
{
    if (text.find_first_of(";\"\r\n") == std::string_view::npos)
        return std::string(text);
    // Quotes inside are doubled, so a"b;c is written as "a""b;c".
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

} // namespace

std::optional<double> MeasuredNumber(std::string_view text)
{
    std::string number(Trimmed(text));
    // The decimal mark is made uniform before parsing, so "5,2" and "5.2" give the same number.
    std::replace(number.begin(), number.end(), ',', '.');
    if (number.empty())
        return std::nullopt;
    return DecimalNumber(number);
}

// Walks three levels below the patient: type, examination, record. The order of records within an
// examination matters, because organisms ("PA|") belong to the "P|" result read before them.
std::vector<SeriesResult> PatientSeries(const TreeNode& patient)
{
    std::vector<SeriesResult> series;
    for (const auto& type : patient.Children()) {
        for (const auto& examination : type->Children()) {
            // The result that a culture's organisms belong to.
            SeriesResult* culture = nullptr;
            // DS4 results of this examination (ten fields), by index.
            std::vector<size_t> ds4;
            for (const auto& record : examination->Children()) {
                const NodeText text = record->Text();
                if (text.View().starts_with("PA|")) {
                    // Organisms without a result to belong to are passed over. Several are joined
                    // in record order, as in "first, second".
                    if (culture) {
                        if (!culture->Value.empty())
                            culture->Value += ", ";
                        culture->Value += Trimmed(util::Piece(text, "|", 2));
                    }
                    continue;
                }
                // These records may stand between a culture and its organisms, so they leave the
                // current culture in place; any other kind ends it below.
                if (text.View().starts_with("PC|") || text.View().starts_with("PT|"))
                    continue;
                culture = nullptr;
                if (!text.View().starts_with("P|"))
                    continue;
                SeriesResult r;
                r.Name = Trimmed(util::Piece(text, "|", 2));
                // Kept as it stands in the record, because the flag rule below takes the untrimmed
                // field while the table shows the trimmed one.
                const std::string value = util::Piece(text, "|", 3);
                r.Value = Trimmed(value);
                r.Unit = Trimmed(util::Piece(text, "|", 4));
                r.Lower = util::WithoutBlanks(util::Piece(text, "|", 5));
                r.Upper = util::WithoutBlanks(util::Piece(text, "|", 6));
                // A DS4 result's qualifier and own time (fields 8 and 9).
                r.Qualifier = util::Piece(text, "|", 8);
                const std::string own = util::Piece(text, "|", 9);
                r.Time = own.empty() ? std::string(examination->Text().View()) : own;
                r.Number = MeasuredNumber(value);
                r.LowerNumber = MeasuredNumber(r.Lower);
                r.UpperNumber = MeasuredNumber(r.Upper);
                // The report's own rule, on the value exactly as the report sees it.
                r.Flag = QualifiedFlag(r.Qualifier, value, r.Lower, r.Upper);
                // Nine separators make ten fields. Indexes are noted instead of pointers, because
                // the vector may move its elements as it grows.
                if (std::count(text.View().begin(), text.View().end(), '|') == 9)
                    ds4.push_back(series.size());
                series.push_back(std::move(r));
                // The pointer holds until the next push_back, and before that happens it has been
                // set to null for the new record.
                culture = &series.back();
            }
            // A DS4 result of text lines alone (an interpretation, a report) has
            // no value for the table; a culture has its organisms.
            for (auto it = ds4.rbegin(); it != ds4.rend(); ++it) {
                // Goes from the back, so that an erase does not shift the indexes still to be
                // visited. The check has to wait until all records are read, since a culture's
                // value is filled by organisms that come after it.
                if (series[*it].Value.empty())
                    series.erase(series.begin() + static_cast<std::ptrdiff_t>(*it));
            }
        }
    }
    return series;
}

// Works in passes that depend on each other: results are grouped into rows and freed of copies,
// the rows then tell how many columns each time needs, and only when all columns are known can
// each result get its cell.
CumulativeTable BuildCumulative(const TreeNode& patient, const QLocale& locale)
{
    CumulativeTable table;
    table.Patient = patient.Text().View();

    // Rows by analyte, in the order of the locale's collation of the names.
    std::map<std::pair<std::string, std::string>, std::vector<SeriesResult>> byAnalyte;
    for (SeriesResult& r : PatientSeries(patient))
        byAnalyte[{ r.Name, r.Unit }].push_back(std::move(r));
    QCollator collator(locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Holds the Unicode forms for the collator, converted once per row instead of at each
    // comparison; the row itself keeps the Windows-1250 bytes.
    struct Keyed {
        QString name;
        QString unit;
        CumulativeRow row;
    };
    std::vector<Keyed> rows;
    rows.reserve(byAnalyte.size());
    std::map<std::string, int> copies; // by time: identical copies beyond one
    for (auto& [key, results] : byAnalyte) {
        Keyed k { util::FromCp1250(key.first), util::FromCp1250(key.second), {} };
        k.row.Name = key.first;
        k.row.Unit = key.second;
        // Times written as YYYYMMDDhhmm sort as text in order of time. The sort is stable, so
        // results with equal times stay in tree order.
        std::stable_sort(results.begin(), results.end(),
            [](const SeriesResult& a, const SeriesResult& b) { return a.Time < b.Time; });
        // A result equal in everything to one before it at the same time comes
        // from a second copy of the same examination: it is counted, not shown.
        std::vector<SeriesResult> distinct;
        for (size_t i = 0; i < results.size(); ++i) {
            int earlier = 0;
            // Equal times are neighbours after the sort, so the look back ends at the first
            // different time. For three equal results "earlier" is 0, 1 and 2: the first is kept
            // and the count for that time ends at 3. The count is shared by all analytes, and the
            // highest one stands.
            for (size_t j = i; j > 0 && results[j - 1].Time == results[i].Time; --j)
                earlier += results[j - 1] == results[i];
            if (earlier > 0)
                copies[results[i].Time] = std::max(copies[results[i].Time], earlier + 1);
            else
                distinct.push_back(results[i]);
        }
        k.row.Results = std::move(distinct);
        rows.push_back(std::move(k));
    }
    std::stable_sort(rows.begin(), rows.end(), [&collator](const Keyed& a, const Keyed& b) {
        if (const int c = collator.compare(a.name, b.name); c != 0)
            return c < 0;
        if (const int c = collator.compare(a.unit, b.unit); c != 0)
            return c < 0;
        // Names that the collator takes for equal, for example when they differ only in letter
        // case, are ordered by their bytes, so the order of rows does not depend on chance.
        return a.row.Name + '|' + a.row.Unit < b.row.Name + '|' + b.row.Unit;
    });

    // Columns: each time as often as one analyte has results at it.
    std::map<std::string, int> widths;
    for (const Keyed& k : rows) {
        // Counts this row's results at each time. If one analyte has two results at a time and the
        // others have one, that time becomes two columns wide.
        std::map<std::string_view, int> counts;
        for (const SeriesResult& r : k.row.Results)
            widths[r.Time] = std::max(widths[r.Time], ++counts[r.Time]);
    }
    std::map<std::string, int> firstColumn;
    // The map runs through the times in ascending order, so each first column is the sum of the
    // widths before it: widths 1, 2 and 1 start at columns 0, 1 and 3.
    for (const auto& [time, width] : widths) {
        firstColumn[time] = static_cast<int>(table.Columns.size());
        table.Columns.insert(table.Columns.end(), static_cast<size_t>(width), time);
        const auto copied = copies.find(time);
        table.Copies.insert(
            table.Copies.end(), static_cast<size_t>(width), copied == copies.end() ? 1 : copied->second);
    }

    for (Keyed& k : rows) {
        CumulativeRow& row = k.row;
        row.Cells.assign(table.Columns.size(), -1);
        std::map<std::string_view, int> used;
        for (size_t i = 0; i < row.Results.size(); ++i) {
            const SeriesResult& r = row.Results[i];
            // The second result of a row at a time that starts at column 1 goes to column 2. It
            // cannot run into the next time's columns, since the width is the largest count of any
            // row.
            const int column = firstColumn[r.Time] + used[r.Time]++;
            row.Cells[static_cast<size_t>(column)] = static_cast<int>(i);
            // Results run from the oldest, so the last assignment leaves the newest limits. Both
            // are replaced together, even when one is empty, so that limits of two results are
            // never mixed.
            if (!r.Lower.empty() || !r.Upper.empty()) {
                row.Lower = r.Lower;
                row.Upper = r.Upper;
            }
        }
        table.Rows.push_back(std::move(row));
    }
    return table;
}

std::string LimitsText(std::string_view lower, std::string_view upper)
{
    if (lower.empty() && upper.empty())
        return {};
    if (lower.empty())
        return "- " + std::string(upper);
    if (upper.empty())
        return std::string(lower) + " -";
    return std::string(lower) + " - " + std::string(upper);
}

std::string FlaggedValue(const SeriesResult& result)
{
    return result.Qualifier + result.Value + (result.Flag > 0 ? " H" : result.Flag < 0 ? " L" : "");
}

RunColour FlagColour(int flag)
{
    return flag > 0 ? colours::Red : flag < 0 ? colours::LowGreen : colours::Blue;
}

// Measures all rows first and then writes header and lines with the same widths, since a single
// long value widens its column everywhere. The two blanks between columns are not part of a width.
Report CumulativeReport(const CumulativeTable& table)
{
    static const std::string analyteTitle = Cp1250("Vyšetření");
    static const std::string unitTitle = Cp1250("Jednotka");
    static const std::string limitsTitle = Cp1250("Meze");
    const auto width = [](size_t w) { return static_cast<std::int32_t>(w); };

    size_t nameWidth = analyteTitle.size();
    size_t unitWidth = unitTitle.size();
    std::vector<size_t> columnWidths(table.Columns.size(), 10); // "DD.MM.YYYY"
    for (const CumulativeRow& row : table.Rows) {
        nameWidth = std::max(nameWidth, row.Name.size());
        unitWidth = std::max(unitWidth, row.Unit.size());
        for (size_t c = 0; c < row.Cells.size(); ++c) {
            if (row.Cells[c] >= 0)
                columnWidths[c] = std::max(
                    columnWidths[c], FlaggedValue(row.Results[static_cast<size_t>(row.Cells[c])]).size());
        }
    }

    Report report;
    report.push_back({ table.Patient + CrLf, RunStyle::Underlined, colours::Red });
    std::string dates = util::JustRight(analyteTitle, width(nameWidth), ' ') + "  "
        + util::JustRight(unitTitle, width(unitWidth), ' ');
    std::string clocks(dates.size(), ' ');
    for (size_t c = 0; c < table.Columns.size(); ++c) {
        dates += "  " + util::JustRight(DateOf(table.Columns[c]), width(columnWidths[c]), ' ');
        clocks += "  " + util::JustRight(ClockOf(table.Columns[c]), width(columnWidths[c]), ' ');
    }
    dates += "  " + limitsTitle;
    // If no column has a clock time the line is all blanks; find_last_not_of then gives npos, npos
    // + 1 wraps to 0, and the whole line is erased.
    clocks.erase(clocks.find_last_not_of(' ') + 1);
    report.push_back({ dates + CrLf, RunStyle::None, colours::Green });
    report.push_back({ clocks + CrLf, RunStyle::None, colours::Green });

    for (const CumulativeRow& row : table.Rows) {
        report.push_back({ util::JustRight(row.Name, width(nameWidth), ' ') + "  "
                + util::JustRight(row.Unit, width(unitWidth), ' '),
            RunStyle::None, colours::Black });
        // Collects separators and empty cells until a value needs a run of its own, so blanks go
        // into plain runs and only the value is bold and coloured.
        std::string gap;
        for (size_t c = 0; c < row.Cells.size(); ++c) {
            gap += "  ";
            if (row.Cells[c] < 0) {
                gap += std::string(columnWidths[c], ' ');
                continue;
            }
            const SeriesResult& r = row.Results[static_cast<size_t>(row.Cells[c])];
            report.push_back({ std::move(gap), RunStyle::None, colours::Black });
            // A string that was moved from has unspecified content, so it is emptied before the
            // next blanks are added.
            gap.clear();
            report.push_back({ util::JustRight(FlaggedValue(r), width(columnWidths[c]), ' '), RunStyle::Bold,
                FlagColour(r.Flag) });
        }
        const std::string limits = LimitsText(row.Lower, row.Upper);
        // Without limits, blanks of empty cells still waiting in "gap" are dropped, and the
        // padding of the last run is cut off before the line end.
        if (limits.empty()) {
            // No blanks at the line's end.
            std::string& last = report.back().Text;
            last.erase(last.find_last_not_of(' ') + 1);
            last += CrLf;
        } else {
            gap += "  ";
            gap += limits;
            gap += CrLf;
            report.push_back({ std::move(gap), RunStyle::None, colours::Black });
        }
    }
    return report;
}

const char* const CumulativeCsvHeader
    = "rodne_cislo;pacient;vysetreni;jednotka;datum;hodnota;priznak;dolni_mez;horni_mez";

// Writes one line per result, not per analyte, and repeats patient and analyte on each. The limits
// are those of the single result, while the report shows the newest ones of the row.
std::string CumulativeCsv(const CumulativeTable& table)
{
    const PatientIdentity patient = SplitCaption(table.Patient);
    const std::string lead = CsvField(patient.Number) + ";" + CsvField(patient.Name) + ";";
    std::string csv;
    for (const CumulativeRow& row : table.Rows) {
        const std::string analyte = CsvField(row.Name) + ";" + CsvField(row.Unit) + ";";
        for (const SeriesResult& r : row.Results) {
            const std::string_view t = r.Time;
            csv += lead + analyte;
            csv += std::string(util::Copy(t, 1, 4)) + "-" + std::string(util::Copy(t, 5, 2)) + "-"
                + std::string(util::Copy(t, 7, 2));
            // A date without a time has none.
            if (const std::string clock = ClockOf(t); !clock.empty())
                csv += " " + clock;
            csv += ";";
            csv += CsvField(r.Qualifier + r.Value) + ";";
            csv += r.Flag > 0 ? "H;" : r.Flag < 0 ? "L;" : ";";
            csv += CsvField(r.Lower) + ";" + CsvField(r.Upper) + CrLf;
        }
    }
    return csv;
}

// Without any blank the whole caption becomes the name. A caption that ends in a blank gives an
// empty number, which is how PatientCaption writes a patient who has none.
PatientIdentity SplitCaption(std::string_view caption)
{
    const size_t blank = caption.rfind(' ');
    if (blank == std::string_view::npos)
        return { std::string(caption), {} };
    std::string_view name = caption.substr(0, blank);
    while (!name.empty() && name.back() == ' ')
        name.remove_suffix(1);
    return { std::string(name), std::string(caption.substr(blank + 1)) };
}

std::string FoldForSearch(std::string_view cp1250)
{
    const std::array<char, 256>& table = FoldTable();
    std::string folded(cp1250.size(), ' ');
    // char may be signed; without the cast, bytes above 127 would give indexes outside the table.
    for (size_t i = 0; i < cp1250.size(); ++i)
        folded[i] = table[static_cast<unsigned char>(cp1250[i])];
    return folded;
}

// Slashes are removed only when the text consists of digits and slashes, so "1234/56" becomes
// "123456" while a slash next to letters is searched for as typed.
PatientMatch::PatientMatch(std::string_view cp1250)
    : needle_(FoldForSearch(Trimmed(cp1250)))
{
    // Birth numbers are often written with a slash; the files carry none.
    if (needle_.find_first_not_of("0123456789/") == std::string::npos)
        std::erase(needle_, '/');
}

bool PatientMatch::Matches(std::string_view caption) const
{
    if (needle_.empty())
        return true;
    // The needle was folded by the constructor, so only the caption's bytes go through the table
    // here.
    const std::array<char, 256>& table = FoldTable();
    // Folded as it is searched: no copy of the caption per keystroke.
    const auto equal = [&table](char c, char n) { return table[static_cast<unsigned char>(c)] == n; };
    return std::search(caption.begin(), caption.end(), needle_.begin(), needle_.end(), equal)
        != caption.end();
}

} // namespace ketra::viewer
