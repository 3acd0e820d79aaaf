/*
 * Composes the report of tree nodes as coloured runs of Windows-1250 text, or as that text alone.
 * SestavIde goes down through SestavTyp to SestavVysetreni, which looks at the first piece of each
 * record and hands it to ResultLine, OrganismLine or SusceptibilityLine. These cut the record into
 * views, build a run's text in the shared buffer line_ and copy it out with Append before the next
 * NewLine empties it. The H and L flags come from QualifiedFlag, which falls back on VyslVMezich;
 * both read numbers through DecimalNumber. Column widths are counted in bytes, one per character
 * in this code page.
 */
#include "viewer/Report.h"

#include "util/Cache.h"
#include "util/CodePage.h"
#include "util/Text.h"
#include "util/common.h"
#include "viewer/DataTree.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <optional>

namespace ketra::viewer {

namespace {

const std::string CrLf = "\r\n";

using util::Copy;

// The report is made of many short pieces; these append them to the text of a
// run in place instead of making a string for each.

// The text padded with blanks on the right (JustRight).
void AppendPaddedRight(std::string& out, std::string_view text, size_t width)
{
    // A text wider than the column is kept whole: what follows moves right, but nothing is lost.
    out += text;
    if (text.size() < width)
        out.append(width - text.size(), ' ');
}

size_t CountNonBlanks(std::string_view text)
{
    size_t count = 0;
    for (const char c : text)
        count += c != ' ' ? 1 : 0;
    return count;
}

void AppendWithoutBlanks(std::string& out, std::string_view text)
{
    for (const char c : text) {
        if (c != ' ')
            out += c;
    }
}

// Piece `n` (from 1) of `text` cut at `delimiter`, empty when there are fewer (util::Piece).
std::string_view PieceOf(std::string_view text, char delimiter, int n)
{
    // For "a|b|c" and n = 3, two rounds drop "a|" and "b|" and leave "c". The last piece has no
    // delimiter after it, and substr up to npos then takes the rest.
    for (int i = 1; i < n; ++i) {
        const size_t at = text.find(delimiter);
        if (at == std::string_view::npos)
            return {};
        text.remove_prefix(at + 1);
    }
    return text.substr(0, text.find(delimiter));
}

// A limit as "<left part>.<right part>", the parts without blanks, the left
// one padded on the left to `leftWidth`, the right one on the right to 3.
void AppendLimit(std::string& out, std::string_view limit, size_t leftWidth)
{
    // "3.5" with a left width of 5 becomes four blanks, "3.5" and two blanks. An empty limit still
    // gives its point, with 5 blanks before it and 3 after, so the columns hold. A second "." and
    // what follows it are left out.
    const std::string_view left = PieceOf(limit, '.', 1);
    const std::string_view right = PieceOf(limit, '.', 2);
    const size_t leftSize = CountNonBlanks(left);
    if (leftSize < leftWidth)
        out.append(leftWidth - leftSize, ' ');
    AppendWithoutBlanks(out, left);
    out += '.';
    AppendWithoutBlanks(out, right);
    const size_t rightSize = CountNonBlanks(right);
    if (rightSize < 3)
        out.append(3 - rightSize, ' ');
}

// Everything after the kind of a text record: pieces 2 to 1000 (util::PieceM).
std::string_view TextOfRecord(std::string_view record)
{
    const size_t bar = record.find('|');
    if (bar == std::string_view::npos)
        return {};
    const std::string_view rest = record.substr(bar + 1);
    // Beyond piece 1000 the rest is cut off.
    size_t pieces = 1;
    // The count is of the record's finished pieces, the kind being the first. The bar that brings
    // it to 1000 ends piece 1000, so the text stops before that bar.
    for (size_t at = 0; at < rest.size(); ++at) {
        if (rest[at] == '|' && ++pieces == 1000)
            return rest.substr(0, at);
    }
    return rest;
}

// Compared directly because std::isdigit is undefined for the negative values that a char above
// 127 may have.
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

std::optional<double> DecimalNumber(std::string_view text)
{
    // The whole text is checked here before std::from_chars sees it, which would also take "inf"
    // or "nan" and would stop without an error at a trailing letter.
    size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    // The sign is kept apart because from_chars accepts no "+"; it is applied to the finished
    // value.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const size_t mantissa = i;
    size_t intDigits = 0; // without leading zeros
    size_t fractionZeros = 0; // zeros after "." before the first other digit
    bool anyDigit = false;
    bool nonZeroSeen = false;
    while (i < text.size() && IsDigit(text[i])) {
        nonZeroSeen = nonZeroSeen || text[i] != '0';
        if (nonZeroSeen)
            ++intDigits;
        anyDigit = true;
        ++i;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && IsDigit(text[i])) {
            // Tested before nonZeroSeen is updated, so zeros count just as long as no other digit
            // has come: "0.0012" gives 2, "1.0012" gives 0.
            if (!nonZeroSeen && text[i] == '0')
                ++fractionZeros;
            nonZeroSeen = nonZeroSeen || text[i] != '0';
            anyDigit = true;
            ++i;
        }
    }
    // "5." and ".5" pass; a lone "." or "-" does not.
    if (!anyDigit)
        return std::nullopt;
    long long exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            negativeExponent = text[i] == '-';
            ++i;
        }
        if (i == text.size() || !IsDigit(text[i]))
            return std::nullopt;
        while (i < text.size() && IsDigit(text[i])) {
            // The exponent stops growing at ten digits, so it cannot overflow. Further digits are
            // still stepped over, or the check for leftover text below would refuse the number.
            if (exponent < 1000000000)
                exponent = exponent * 10 + (text[i] - '0');
            ++i;
        }
        if (negativeExponent)
            exponent = -exponent;
    }
    if (i != text.size())
        return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data() + mantissa, text.data() + i, value);
    // The estimate is the power of ten of the first digit other than 0. "1e400" gives 1 - 1 + 400
    // = 400, hence infinity; "0.001e-400" gives -400 - 2 - 1 = -403, hence 0.
    if (error == std::errc::result_out_of_range) {
        // Too large or too small for a double: the order of magnitude decides.
        const long long magnitude = intDigits > 0 ? static_cast<long long>(intDigits) - 1 + exponent
                                                  : exponent - static_cast<long long>(fractionZeros) - 1;
        value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (error != std::errc() || end != text.data() + i) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

namespace {

// The literals here are UTF-8 while the report is Windows-1250, so one with accented letters must
// pass through this before it is appended.
std::string Cp1250(const char* utf8)
{
    return util::Utf8ToCp1250(utf8);
}

// Climbs from the node itself, so a node already at `level` is its own answer. A node above that
// level gives null, which is why VlozTyp adds nothing for a patient.
const TreeNode* AncestorAt(const TreeNode& node, int level)
{
    const TreeNode* n = &node;
    for (int l = node.Level(); l > level && n; --l)
        n = n->Parent();
    return n && n->Level() == level ? n : nullptr;
}

} // namespace

std::string PlainText(const Report& report)
{
    std::string text;
    for (const Run& run : report)
        text += run.Text;
    return text;
}

int VyslVMezich(std::string_view value, std::string_view lower, std::string_view upper)
{
    const std::optional<double> v = DecimalNumber(value);
    if (!v)
        return 0;
    // The limits themselves are within range: 5.0 against 3.5 and 5.0 gives 0. With no lower limit
    // the bound is 0, so a value of -1 counts as below it.
    const double low = DecimalNumber(lower).value_or(0.0);
    const double high = DecimalNumber(upper).value_or(999999999999999.0);
    if (*v < low)
        return -1;
    if (*v > high)
        return 1;
    return 0;
}

namespace {

// The names are converted once and live in statics, so the returned view stays valid after the
// call.
std::string_view SpecimenName(std::string_view code)
{
    static const std::string urine = Cp1250("Moč");
    static const std::string serum = Cp1250("Sérum");
    static const std::string blood = Cp1250("Krev");
    if (code == "U")
        return urine;
    if (code == "S")
        return serum;
    // Blood is also known with a bracket after the code, such as "B(x)"; urine and serum must
    // match exactly.
    if (code == "B" || PieceOf(code, '(', 1) == "B")
        return blood;
    return {};
}

} // namespace

std::string PrevedSystem(std::string_view code)
{
    return std::string(SpecimenName(code));
}

std::string SpecimenOf(std::string_view code)
{
    struct Specimen {
        const char* code;
        const char* name; // UTF-8
    };
    static const Specimen known[] = { { "P", "Plazma" }, { "CSF", "Likvor" }, { "F", "Stolice" },
        { "Ery", "Erytrocyty" }, { "Lkc", "Leukocyty" }, { "Trc", "Trombocyty" } };
    if (const std::string_view name = SpecimenName(code); !name.empty())
        return std::string(name);
    // The table is searched by the part before "(", so "P(x)" is found as "P". Letter case counts.
    // A code found nowhere is returned whole, its bracket included.
    const std::string_view system = PieceOf(code, '(', 1);
    for (const Specimen& s : known) {
        if (system == s.code)
            return Cp1250(s.name);
    }
    return std::string(code);
}

int QualifiedFlag(
    std::string_view qualifier, std::string_view value, std::string_view lower, std::string_view upper)
{
    if (qualifier.empty())
        return VyslVMezich(value, lower, upper);
    const std::optional<double> v = DecimalNumber(value);
    if (!v)
        return 0;
    // A result "< 0.5" with a lower limit of 0.5 is surely below it, so equality flags too, unlike
    // in VyslVMezich. No default stands in for a missing limit here.
    if (qualifier == "<") {
        const std::optional<double> low = DecimalNumber(lower);
        return low && *v <= *low ? -1 : 0;
    }
    if (qualifier == ">") {
        const std::optional<double> high = DecimalNumber(upper);
        return high && *v >= *high ? 1 : 0;
    }
    // Any other qualifier leaves the value without a flag, however far out it lies.
    return 0;
}

std::string StampText(std::string_view stamp)
{
    // Copy counts positions from 1: in "202401311405" the date is 1 to 8, the hour 9 and 10, the
    // minutes 11 and 12, giving "31.01.2024 14:05".
    std::string text = util::DateRRRRMMDD(Copy(stamp, 1, 8));
    if (stamp.size() > 8) {
        text += ' ';
        text += Copy(stamp, 9, 2);
        text += ':';
        text += Copy(stamp, 11, 2);
    }
    return text;
}

bool IsPreliminary(std::string_view status)
{
    // "A": the result is authorised, final.
    return !status.empty() && status != "A";
}

std::string& ReportComposer::NewLine()
{
    // The same string is handed out each time, so a reference from an earlier call is emptied as
    // well.
    line_.clear();
    return line_;
}

void ReportComposer::Append(std::string_view text, RunStyle style, RunColour colour)
{
    // The constructor sets either text_ or view_, and text_ decides. In text mode style and colour
    // are dropped. Both ways copy `text`, which frees line_ for the next run.
    if (text_)
        text_->append(text);
    else
        view_->push_back(Run { std::string(text), style, colour });
}

void ReportComposer::VlozIde(const TreeNode& node)
{
    if (const TreeNode* patient = AncestorAt(node, 0)) {
        std::string& line = NewLine();
        line += patient->Text().View();
        line += CrLf;
        Append(line, RunStyle::Underlined, colours::Red);
    }
}

void ReportComposer::VlozTyp(const TreeNode& node)
{
    if (const TreeNode* type = AncestorAt(node, 1)) {
        std::string& line = NewLine();
        line += "  ";
        line += type->Text().View();
        line += CrLf;
        Append(line, RunStyle::None, colours::Grey);
    }
}

void ReportComposer::SestavIde(const TreeNode& patient)
{
    VlozIde(patient);
    for (const auto& type : patient.Children())
        SestavTyp(*type);
}

void ReportComposer::SestavTyp(const TreeNode& type)
{
    VlozTyp(type);
    for (const auto& examination : type.Children())
        SestavVysetreni(*examination);
}

void ReportComposer::SestavVysetreni(const TreeNode& examination)
{
    const NodeText time = examination.Text();
    std::string& header = NewLine();
    header += "    ";
    // A date without a time has no ":" after it.
    if (time.View().size() == 8) {
        header += StampText(time);
    } else {
        // Other lengths get the blank and the colon whatever follows the date, where StampText
        // leaves them out up to 8 characters.
        header += util::DateRRRRMMDD(Copy(time, 1, 8));
        header += ' ';
        header += Copy(time, 9, 2);
        header += ':';
        header += Copy(time, 11, 2);
    }
    header += CrLf;
    Append(header, RunStyle::None, colours::Green);
    if (Notes && !TiskPacientu) {
        for (const std::string& note : Notes(examination)) {
            std::string& line = NewLine();
            line += "      ";
            line += note;
            line += CrLf;
            Append(line, RunStyle::None, colours::Grey);
        }
    }
    const std::string examinationTime(time.View());
    // A susceptibility table's heading stands above its first line.
    bool inTable = false;
    for (const auto& child : examination.Children()) {
        // The patient list stops here, before any record is read or beeped for, but the
        // examination keeps its time line and its rule.
        if (TiskPacientu)
            break;
        const NodeText text = child->Text();
        const std::string_view record = text;
        // The letters may stand in any piece of a record of any kind, and each such record beeps
        // once.
        if (record.find("RTG") != std::string::npos)
            beeper_.Beep();
        const std::string_view kind = PieceOf(record, '|', 1);
        // Must be worked out before inTable changes. In the order PA, PC, PC, PA, PC the first and
        // the last PC get a heading, since the PA between them ends the table.
        const bool firstOfTable = kind == "PC" && !inTable;
        inTable = kind == "PC";

        if (kind == "P") {
            ResultLine(record, examinationTime);
        } else if (kind == "PA") {
            OrganismLine(record);
        } else if (kind == "PC") {
            SusceptibilityLine(record, firstOfTable);
        } else if (kind == "T" || kind == "PT") {
            std::string& line = NewLine();
            // Free text is indented like the results (6), text of kind "PT" like the organisms
            // (8).
            line.append(kind == "T" ? 6 : 8, ' ');
            line += TextOfRecord(record);
            line += CrLf;
            Append(line, RunStyle::None, colours::Blue);
        }
    }
    std::string& rule = NewLine();
    rule.append(4, ' ');
    rule.append(80, '-');
    rule += CrLf;
    Append(rule, RunStyle::None, colours::Black);
}

void ReportComposer::ResultLine(std::string_view record, std::string_view examinationTime)
{
    // Pieces 2 to 10 of the record, cut once; an older form's record has 7.
    std::array<std::string_view, 9> pieces {};
    size_t count = 0;
    std::string_view rest = record;
    size_t bar = rest.find('|');
    for (std::string_view& piece : pieces) {
        // Pieces the record lacks stay empty views. "P|a|1|u|2|3|S" stops with a count of 6, so it
        // is not taken as a DS4 result; ten pieces make 9 even when the last ones are empty.
        if (bar == std::string_view::npos)
            break;
        rest.remove_prefix(bar + 1);
        bar = rest.find('|');
        piece = rest.substr(0, bar);
        ++count;
    }
    const auto [component, value, unit, lower, upper, system, qualifier, own, status] = pieces;
    // A DS4 result: a long name stands on a line of its own so that the
    // columns stay; qualifier, own time and status come with it.
    const bool ds4 = count == pieces.size();

    std::string& name = NewLine();
    name.append(6, ' ');
    if (ds4 && component.size() > 30) {
        name += component;
        name += CrLf;
        // 36 is the indent of 6 plus the name column of 30, so the value starts where it does
        // after a short name.
        name.append(36, ' ');
    } else {
        AppendPaddedRight(name, component, 30);
    }
    Append(name, RunStyle::None, colours::Black);

    // DecimalNumber refuses a trailing blank, so a padded limit such as "3.5  " would otherwise
    // count as no number and be replaced by the default.
    std::string lowerLimit;
    AppendWithoutBlanks(lowerLimit, lower);
    std::string upperLimit;
    AppendWithoutBlanks(upperLimit, upper);
    const int result = QualifiedFlag(qualifier, value, lowerLimit, upperLimit);
    const std::string_view flag = result > 0 ? " H" : result < 0 ? " L" : "";
    const RunColour colour = result > 0 ? colours::Red : result < 0 ? colours::LowGreen : colours::Blue;
    std::string& flagged = NewLine();
    flagged += qualifier;
    flagged += value;
    flagged += flag;
    // A value of 6.1 above its limit gives "6.1 H" and 5 blanks. When the text already fills the
    // 10 places, a DS4 line gets one blank to part it from the unit.
    if (flagged.size() < 10)
        flagged.append(10 - flagged.size(), ' ');
    else if (ds4)
        flagged += ' ';
    Append(flagged, RunStyle::Bold, colour);

    std::string& tail = NewLine();
    AppendPaddedRight(tail, unit, 10);
    if (ds4 && unit.size() >= 10)
        tail += ' ';
    AppendLimit(tail, lower, 5);
    tail += '-';
    AppendLimit(tail, upper, 3);
    tail += "   ";
    if (!ds4) {
        // An unknown system code prints nothing in an older record, whereas SpecimenOf below
        // prints the code itself.
        tail += SpecimenName(system);
    } else {
        const bool showTime = !own.empty() && own != examinationTime;
        const bool preliminary = IsPreliminary(status);
        const std::string specimen = SpecimenOf(system);
        // The specimen is padded when something follows it, so a line that ends with the specimen
        // has no padding.
        if (showTime || preliminary)
            AppendPaddedRight(tail, specimen, 11);
        else
            tail += specimen;
        if (showTime) {
            tail += ' ';
            tail += StampText(own);
        }
        if (preliminary)
            tail += Cp1250(" (předběžný)");
    }
    tail += CrLf;
    Append(tail, RunStyle::None, colours::Black);
}

void ReportComposer::OrganismLine(std::string_view record)
{
    const std::string_view organism = PieceOf(record, '|', 2);
    const std::string_view quantity = PieceOf(record, '|', 3);
    const std::string_view unit = PieceOf(record, '|', 4);
    std::string& name = NewLine();
    name.append(8, ' ');
    name += organism;
    // The line end belongs to whichever run is last: the bold name when it stands alone, else the
    // amount.
    if (quantity.empty() && unit.empty())
        name += CrLf;
    Append(name, RunStyle::Bold, colours::Black);
    if (quantity.empty() && unit.empty())
        return;
    std::string& amount = NewLine();
    amount += "   ";
    amount += quantity;
    if (!quantity.empty() && !unit.empty())
        amount += ' ';
    amount += unit;
    amount += CrLf;
    Append(amount, RunStyle::None, colours::Black);
}

void ReportComposer::SusceptibilityLine(std::string_view record, bool first)
{
    if (first) {
        // Built at the first table and then reused. Its columns begin at 40, 49 and 60, which the
        // rows must match: 10 + 29 + 1, then 8 + 1, then 10 + 1. Change a width there and the
        // heading must change too.
        static const std::string title = [] {
            std::string t(10, ' ');
            AppendPaddedRight(t, "Antibiotikum", 30);
            t += "Citl.    MIC        ";
            t += Cp1250("Hraniční hodnoty");
            t += CrLf;
            return t;
        }();
        Append(title, RunStyle::None, colours::Grey);
    }
    const std::string_view substance = PieceOf(record, '|', 2);
    const std::string_view result = PieceOf(record, '|', 3);
    const std::string_view mic = PieceOf(record, '|', 4);
    const std::string_view breakpoint = PieceOf(record, '|', 5);
    const std::string_view breakpoint2 = PieceOf(record, '|', 6);
    std::string& name = NewLine();
    name.append(10, ' ');
    AppendPaddedRight(name, substance, 29);
    // The separate blank keeps a substance name of 29 or more characters from touching the result.
    name += ' ';
    Append(name, RunStyle::None, colours::Black);
    // A resistant line is flagged as a value out of its limits is.
    const bool resistant = result == "R";
    std::string& flagged = NewLine();
    flagged += result;
    if (resistant)
        flagged += " !";
    if (flagged.size() < 8)
        flagged.append(8 - flagged.size(), ' ');
    flagged += ' ';
    Append(flagged, RunStyle::Bold, resistant ? colours::Red : colours::Blue);
    std::string& tail = NewLine();
    AppendPaddedRight(tail, mic, 10);
    tail += ' ';
    tail += breakpoint;
    if (!breakpoint2.empty()) {
        // Two breakpoints print as "8 - 16", the second alone as "- 16".
        tail += breakpoint.empty() ? "- " : " - ";
        tail += breakpoint2;
    }
    // Removes the padding of a MIC with no breakpoint after it. With all three empty the tail
    // shrinks to nothing, hence the test for empty before back().
    while (!tail.empty() && tail.back() == ' ')
        tail.pop_back();
    tail += CrLf;
    Append(tail, RunStyle::None, colours::Black);
}

} // namespace ketra::viewer
