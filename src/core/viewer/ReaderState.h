#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ketra::viewer {

class DataTree;
class TreeNode;

// Values gathered by the two readers between the points at which they make
// nodes. Nothing resets them between blocks, elements or files unless a reader
// rule says so: a value read from one file is still seen by the next.
// All texts are Windows-1250.
struct ReaderState {
    std::uint8_t CodePage = 0; // code page of the text-form files (0-6)
    std::string PacRodCis;
    std::string PacJmeno;
    std::string PacPrijmeni;
    std::string PacTitul;
    std::string PacTitulZa; // title after the name (XML "titul_za"); the text form has none
    std::string TypText;
    std::string OznSoub;
    std::string TypOdesm;
    std::string JmenoA;
    std::string DatumVysetreni;
    std::string Komponenta;
    std::string Hodnota;
    std::string Jednotka;
    std::string MezDolni;
    std::string MezHorni;
    std::string SystemKod;
    bool JeText = false;
    std::vector<std::string> TextRadky;
    // Point into the tree; none after the tree is emptied.
    TreeNode* UzelPacient = nullptr;
    TreeNode* UzelTyp = nullptr;
    TreeNode* UzelVysetreni = nullptr;
};

// Node-making steps that both readers share.

// UzelPacient := the patient node of the caption, UzelTyp := the type node of
// TypText under it; both made when missing.
void MakePatientAndType(DataTree& tree, ReaderState& state);

// Appends the result record "P" to UzelVysetreni and, when the gathered text
// lines belong to it, one "PT" record per line.
void AppendResult(DataTree& tree, ReaderState& state);

// Appends one "T" record per gathered line to UzelVysetreni when the lines
// belong to the text examination.
void AppendTextExamination(DataTree& tree, ReaderState& state);

} // namespace ketra::viewer
