#include "viewer/Report.h"

#include "util/Cache.h"
#include "util/CodePage.h"
#include "util/Text.h"
#include "util/common.h"
#include "viewer/DataTree.h"

#include <charconv>
#include <limits>
#include <optional>

namespace ketra::viewer {

namespace {

const std::string CrLf = "\r\n";

using util::Copy;
using util::WithoutBlanks;

// A limit as "<left part>.<right part>", the parts without blanks and padded.
std::string Limit(std::string_view limit, int leftWidth)
{
    return util::JustLeft(WithoutBlanks(util::Piece(limit, ".", 1)), leftWidth, ' ') + "."
        + util::JustRight(WithoutBlanks(util::Piece(limit, ".", 2)), 3, ' ');
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

std::optional<double> DecimalNumber(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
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
            if (!nonZeroSeen && text[i] == '0')
                ++fractionZeros;
            nonZeroSeen = nonZeroSeen || text[i] != '0';
            anyDigit = true;
            ++i;
        }
    }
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

std::string Cp1250(const char* utf8)
{
    return util::Utf8ToCp1250(utf8);
}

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
    const double low = DecimalNumber(lower).value_or(0.0);
    const double high = DecimalNumber(upper).value_or(999999999999999.0);
    if (*v < low)
        return -1;
    if (*v > high)
        return 1;
    return 0;
}

std::string PrevedSystem(std::string_view code)
{
    static const std::string urine = Cp1250("Moč");
    static const std::string serum = Cp1250("Sérum");
    static const std::string blood = Cp1250("Krev");
    if (code == "U")
        return urine;
    if (code == "S")
        return serum;
    if (code == "B" || util::Piece(code, "(", 1) == "B")
        return blood;
    return {};
}

void ReportComposer::Append(std::string text, RunStyle style, RunColour colour)
{
    view_.push_back(Run { std::move(text), style, colour });
}

void ReportComposer::VlozIde(const TreeNode& node)
{
    if (const TreeNode* patient = AncestorAt(node, 0))
        Append(std::string(patient->Text()) + CrLf, RunStyle::Underlined, colours::Red);
}

void ReportComposer::VlozTyp(const TreeNode& node)
{
    if (const TreeNode* type = AncestorAt(node, 1))
        Append("  " + std::string(type->Text()) + CrLf, RunStyle::None, colours::Grey);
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
    const std::string_view time = examination.Text();
    std::string header = "    ";
    header += util::DateRRRRMMDD(Copy(time, 1, 8));
    header += ' ';
    header += Copy(time, 9, 2);
    header += ':';
    header += Copy(time, 11, 2);
    header += CrLf;
    Append(std::move(header), RunStyle::None, colours::Green);
    for (const auto& child : examination.Children()) {
        if (TiskPacientu)
            break;
        const std::string_view record = child->Text();
        if (record.find("RTG") != std::string::npos)
            beeper_.Beep();
        const std::string kind = util::Piece(record, "|", 1);
        if (kind == "T")
            Append("      " + util::PieceM(record, "|", 2, 1000) + CrLf, RunStyle::None, colours::Blue);
        else if (kind == "P")
            ResultLine(record);
        else if (kind == "PT")
            Append("        " + util::PieceM(record, "|", 2, 1000) + CrLf, RunStyle::None, colours::Blue);
    }
    Append("    " + std::string(80, '-') + CrLf, RunStyle::None, colours::Black);
}

void ReportComposer::ResultLine(std::string_view record)
{
    const std::string component = util::Piece(record, "|", 2);
    const std::string value = util::Piece(record, "|", 3);
    const std::string unit = util::Piece(record, "|", 4);
    const std::string lower = util::Piece(record, "|", 5);
    const std::string upper = util::Piece(record, "|", 6);
    const std::string system = util::Piece(record, "|", 7);

    Append("      " + util::JustRight(component, 30, ' '), RunStyle::None, colours::Black);

    const int result = VyslVMezich(value, WithoutBlanks(lower), WithoutBlanks(upper));
    const char* flag = result > 0 ? " H" : result < 0 ? " L" : "";
    const RunColour colour = result > 0 ? colours::Red : result < 0 ? colours::LowGreen : colours::Blue;
    Append(util::JustRight(value + flag, 10, ' '), RunStyle::Bold, colour);

    Append(util::JustRight(unit, 10, ' ') + Limit(lower, 5) + "-" + Limit(upper, 3) + "   "
            + PrevedSystem(system) + CrLf,
        RunStyle::None, colours::Black);
}

} // namespace ketra::viewer
