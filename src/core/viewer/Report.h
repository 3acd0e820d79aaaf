#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ketra::viewer {

class TreeNode;

enum class RunStyle : std::uint8_t { None, Bold, Underlined };

struct RunColour {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    friend bool operator==(const RunColour&, const RunColour&) = default;
};

namespace colours {
inline constexpr RunColour Red { 255, 0, 0 };
inline constexpr RunColour Grey { 128, 128, 128 };
inline constexpr RunColour Green { 0, 128, 0 };
inline constexpr RunColour Blue { 0, 0, 255 };
inline constexpr RunColour Black { 0, 0, 0 };
inline constexpr RunColour LowGreen { 115, 169, 41 };
} // namespace colours

// One piece of the report: Windows-1250 text (lines end with CR LF), a font
// style and a colour. The report is its runs in order.
struct Run {
    std::string Text;
    RunStyle Style = RunStyle::None;
    RunColour Colour;
    friend bool operator==(const Run&, const Run&) = default;
};

using Report = std::vector<Run>;

// The texts of the runs joined (Windows-1250, CR LF kept).
std::string PlainText(const Report& report);

// Sounds the system's beep; the window beeps, tests count.
class Beeper {
public:
    virtual ~Beeper() = default;
    virtual void Beep() = 0;
};

// Appends the report of tree nodes to a run list, or only its text.
class ReportComposer {
public:
    ReportComposer(Report& view, Beeper& beeper)
        : view_(&view)
        , beeper_(beeper)
    {
    }

    // Appends the report's text alone to `text`: what PlainText gives of the
    // runs, without making them.
    ReportComposer(std::string& text, Beeper& beeper)
        : text_(&text)
        , beeper_(beeper)
    {
    }

    // The patient list is being composed: examinations leave out their records.
    bool TiskPacientu = false;

    // Lines (Windows-1250, without line ends) shown in grey under an examination's
    // time in a report, such as who sent its file; none by default, and never in
    // the patient list.
    using ExaminationNotes = std::function<std::vector<std::string>(const TreeNode& examination)>;
    ExaminationNotes Notes;

    // The patient line of the node's patient.
    void VlozIde(const TreeNode& node);
    // The type line of the node's type (nothing for a patient node).
    void VlozTyp(const TreeNode& node);
    void SestavIde(const TreeNode& patient);
    void SestavTyp(const TreeNode& type);
    void SestavVysetreni(const TreeNode& examination);

private:
    // The buffer for the next run's text, emptied; reused from run to run.
    std::string& NewLine();
    void Append(std::string_view text, RunStyle style, RunColour colour);
    void ResultLine(std::string_view record, std::string_view examinationTime);
    void OrganismLine(std::string_view record);
    void SusceptibilityLine(std::string_view record, bool first);

    Report* view_ = nullptr;
    std::string* text_ = nullptr;
    Beeper& beeper_;
    std::string line_;
};

// A decimal number as VyslVMezich reads it: optional leading blanks, an
// optional sign, digits with an optional "." and fraction, an optional exponent;
// none for anything else (a trailing blank, a comma, a letter, an empty text).
std::optional<double> DecimalNumber(std::string_view text);

// -1 when the value lies below the lower limit, 1 above the upper, 0 otherwise
// (also when the value is not a number). A lower limit that is not a number
// counts as 0, an upper one as 999999999999999.
int VyslVMezich(std::string_view value, std::string_view lower, std::string_view upper);

// The specimen name of a system code (Windows-1250), empty when unknown.
std::string PrevedSystem(std::string_view code);

// The specimen of a DS4 result's system code: its name where the viewer knows
// one, else the code as written (so that no specimen prints blank).
std::string SpecimenOf(std::string_view code);

// The H/L flag of a value that may be a bound: "<" (less than) or ">"
// (greater than) before it. Without one it is VyslVMezich. "< v" is L when v
// is at or below the lower limit, "> v" is H when v is at or above the upper
// one; a bound on the other side says nothing and is not flagged, nor is a
// bound against a limit that is not a number.
int QualifiedFlag(
    std::string_view qualifier, std::string_view value, std::string_view lower, std::string_view upper);

// A time stamp YYYYMMDDhhmm as "DD.MM.YYYY hh:mm", a date alone (YYYYMMDD) as
// "DD.MM.YYYY".
std::string StampText(std::string_view stamp);

// Records of a DS4 result (DataTree's record kinds beside P, PT and T):
//   P|component|value|unit|lower|upper|system|qualifier|own time|status
//     (the older forms' P records end after the system code);
//   PA|organism|quantity|unit: an organism of the culture above it;
//   PC|substance|S, I or R|MIC|breakpoint|second breakpoint: one line of the
//     susceptibility table of the organism above it.
// Whether a status (stav_vys) says that a result is not final.
bool IsPreliminary(std::string_view status);

} // namespace ketra::viewer
