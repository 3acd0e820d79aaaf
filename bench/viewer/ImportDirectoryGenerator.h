/*
 * Builds synthetic laboratory result files in memory and writes them into a directory, some as XML
 * and some as line-based Windows-1250 text. The constructor draws a pool of people, and Write then
 * picks a person for each file and has Xml or Text compose the content from the constant tables
 * below. One fixed-seed random engine feeds all these draws, so their order is part of the output:
 * adding, removing or moving a draw changes everything generated after it.
 */
#pragma once

// The benchmark import directory: received files of both forms with realistic
// sizes, a few thousand patients, twenty of them with hundreds of examinations.
// Deterministic: the same count gives the same files. Shared by the viewer's
// benchmarks.
#include "util/CodePage.h"

#include <QFile>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace ketra::bench {

// One patient of the pool. Surname and name may repeat between people, and the birth number isn't
// checked for duplicates either.
struct Person {
    std::string surname; // UTF-8
    std::string name;
    std::string birthNumber;
};

const char* const Surnames[]
    = { "Novák", "Svoboda", "Dvořák", "Černý", "Procházka", "Kučera", "Veselý", "Horák", "Němec", "Pokorný",
          "Marek", "Pospíšil", "Hájek", "Jelínek", "Král", "Růžička", "Beneš", "Fiala", "Sedláček", "Doležal",
          "Zeman", "Kolář", "Navrátil", "Čermák", "Urban", "Vaněk", "Blažek", "Kříž", "Kovář", "Bartoš" };
const char* const Names[]
    = { "Jan", "Petr", "Jiří", "Josef", "Pavel", "Martin", "Tomáš", "Jaroslav", "Miroslav", "Zdeněk", "Marie",
          "Jana", "Eva", "Hana", "Anna", "Lenka", "Kateřina", "Věra", "Lucie", "Alena" };

// A laboratory test with its reference range. Equal limits mean there is no range, and Value then
// uses a span of 1. The strings go into the XML unescaped, so they must hold no markup characters.
struct Test {
    const char* name;
    const char* unit;
    double low;
    double high;
    const char* system;
};

const Test Tests[] = {
    { "Glukóza", "mmol/l", 3.5, 6.1, "S" },
    { "Sodík", "mmol/l", 136, 145, "S" },
    { "Draslík", "mmol/l", 3.8, 5.2, "S" },
    { "Chloridy", "mmol/l", 97, 108, "S" },
    { "Urea", "mmol/l", 2.8, 8.0, "S" },
    { "Kreatinin", "umol/l", 44, 104, "S" },
    { "Bilirubin celkový", "umol/l", 2, 17, "S" },
    { "ALT", "ukat/l", 0.1, 0.78, "S" },
    { "AST", "ukat/l", 0.1, 0.72, "S" },
    { "GMT", "ukat/l", 0.14, 0.84, "S" },
    { "Cholesterol", "mmol/l", 2.9, 5.0, "S" },
    { "Triacylglyceroly", "mmol/l", 0.45, 1.7, "S" },
    { "CRP", "mg/l", 0, 5, "S" },
    { "Leukocyty", "10^9/l", 4.0, 10.0, "B" },
    { "Erytrocyty", "10^12/l", 4.0, 5.8, "B" },
    { "Hemoglobin", "g/l", 135, 175, "B" },
    { "Hematokrit", "1", 0.4, 0.5, "B" },
    { "Trombocyty", "10^9/l", 150, 400, "B" },
    { "Glukóza v moči", "arb.j.", 0, 0, "U" },
    { "Bílkovina v moči", "arb.j.", 0, 0, "U" },
};

const char* const Departments[] = { "LB", "LH", "LM", "LI", "KK" };

// Construct it anew for each directory that must be reproducible: a second Write on the same
// object continues the random sequence and puts other content under the same file names.
class ImportDirectoryGenerator {
public:
    // Half XML, half text form, alternating.
    explicit ImportDirectoryGenerator(int files)
        : ImportDirectoryGenerator(files - files / 2, files / 2)
    {
    }

    // The text-form files spread evenly among the XML ones.
    ImportDirectoryGenerator(int xmlFiles, int textFiles)
        : files_(xmlFiles + textFiles)
        , textFiles_(textFiles)
        , random_(20240315)
    {
        // One patient for every four files, so 10000 files share 2500. The minimum of ten keeps
        // the pool from being empty, which Pick couldn't handle.
        const int patients = std::max(10, files_ / 4);
        for (int i = 0; i < patients; ++i) {
            Person p;
            p.surname = Surnames[Pick(std::size(Surnames))];
            p.name = Names[Pick(std::size(Names))];
            char number[64];
            // Ten digits: year 40 to 99, month, day, and a four-digit tail. Days stop at 28 so
            // that the date exists in every month.
            std::snprintf(number, sizeof number, "%02d%02d%02d%04d", 40 + Pick(60), 1 + Pick(12),
                1 + Pick(28), static_cast<int>(Pick(10000)));
            p.birthNumber = number;
            people_.push_back(p);
        }
    }

    // Writes the files; returns the bytes written by form.
    void Write(const QString& dir, qint64& xmlBytes, qint64& textBytes)
    {
        xmlBytes = textBytes = 0;
        // Twenty patients get three files in ten: hundreds of examinations each.
        const size_t heavy = std::min<size_t>(20, people_.size());
        // Having no files skips the loop, and with it the division by files_ below.
        for (int f = 0; f < files_; ++f) {
            // The other seven files in ten are drawn from the whole pool, the heavy patients
            // included. With 10000 files each heavy patient gets about 150 files from the first
            // draw and about 3 from the second, at one to three examinations a file.
            const Person& p = Uniform() < 0.3 ? people_[Pick(heavy)] : people_[Pick(people_.size())];
            // Of files 0..f, floor((f + 1) * text / files) are text form.
            const auto textUpTo = [this](long long n) { return n * textFiles_ / files_; };
            // A file is text where the running floor steps up. With 3 XML and 2 text files the
            // floors for n = 0 to 5 are 0, 0, 0, 1, 1, 2, so files 2 and 4 are text. The last
            // floor equals textFiles_, which makes the totals exact.
            const bool xml = textUpTo(f + 1) == textUpTo(f);
            const std::string content = xml ? Xml(p, f) : Text(p, f);
            char name[64];
            std::snprintf(name, sizeof name, xml ? "%06d.xml" : "%06d.11n", f);
            QFile file(dir + QLatin1Char('/') + QLatin1String(name));
            // Opening for writing only truncates a file of the same name, but files with higher
            // numbers left from a larger run stay in the directory.
            if (!file.open(QIODevice::WriteOnly))
                throw std::runtime_error("cannot write the bench directory");
            file.write(content.data(), static_cast<qint64>(content.size()));
            (xml ? xmlBytes : textBytes) += static_cast<qint64>(content.size());
        }
    }

private:
    // The distribution includes both bounds, hence n - 1. n must be at least 1, as 0 would wrap
    // round to the largest size_t.
    size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
    int Pick(int n) { return static_cast<int>(Pick(static_cast<size_t>(n))); }
    double Uniform() { return std::uniform_real_distribution<double>(0, 1)(random_); }

    // Spreads values evenly from 30 % of the span below the low limit to 30 % above the high one,
    // so over a third fall outside the range. For limits 3.5 and 6.1 the span is 2.6 and values
    // run from 2.72 to 6.88.
    std::string Value(const Test& t)
    {
        const double span = t.high > t.low ? t.high - t.low : 1;
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", t.low - span * 0.3 + Uniform() * span * 1.6);
        return text;
    }

    static std::string Limit(double v)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", v);
        return text;
    }

    // Day and time of an examination, as YYYY-MM-DDThh:mm:00.
    std::string When(int file, int exam)
    {
        // The year follows from the file number, 2010 to 2023, and the hour from the
        // examination's, so only month, day and minute are random. File 15, examination 0 falls in
        // 2011 at six o'clock.
        char text[64];
        std::snprintf(text, sizeof text, "20%02d-%02d-%02dT%02d:%02d:00", 10 + file % 14, 1 + Pick(12),
            1 + Pick(28), 6 + exam % 12, Pick(60));
        return text;
    }

    std::string Xml(const Person& p, int file)
    {
        const char* dept = Departments[Pick(std::size(Departments))];
        std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        x += "<dasta id_soubor=\"LAB_" + std::to_string(file)
            + "\" verze_ds=\"03.13.04\" ur=\"R\" typ_odesm=\"" + dept + "\" ozn_soub=\""
            + std::to_string(10000 + file % 90000) + "\" potvrzeni=\"N\">\n";
        x += "  <zdroj_is kod_firmy=\"LAB\" kod_prog=\"LIS\" verze_prog=\"5.2\"/>\n";
        x += "  <pm icz=\"54603000\"><a typ=\"P\"><jmeno>MUDr. Pavel Mladý</jmeno><adr>Praktický lékař</adr>"
             "<dop2>Tř. 1. máje 60</dop2><psc>46001</psc><mesto>Liberec</mesto></a></pm>\n";
        x += "  <is ico=\"74259613\" icz=\"01000004\">\n    <a typ=\"O\"><jmeno>Laboratoř Letovice</jmeno>"
             "<adr>Kyslíková 8</adr><psc>67961</psc><mesto>Letovice</mesto></a>\n";
        x += "    <ip id_pac=\"" + p.birthNumber + "\">\n      <rodcis>" + p.birthNumber
            + "</rodcis>\n      <jmeno>" + p.name + "</jmeno>\n      <prijmeni>" + p.surname
            + "</prijmeni>\n";
        x += "      <dat_dn format=\"D\">1960-01-01</dat_dn><sex>M</sex>\n";
        const int exams = 1 + Pick(3);
        for (int e = 0; e < exams; ++e) {
            x += "      <v dat_vb=\"" + When(file, e) + "\" typ_v=\"L\">\n";
            const int results = 8 + Pick(20);
            for (int r = 0; r < results; ++r) {
                // Drawn with replacement, so one examination can hold the same test twice.
                const Test& t = Tests[Pick(std::size(Tests))];
                // The key counts the result's position, 01000 to 01026, and doesn't identify the
                // test.
                x += "        <vr klic_nclp=\"0" + std::to_string(1000 + r) + "\" typ=\"N\">\n";
                x += std::string("          <nazev_lclp>") + t.name + "</nazev_lclp>\n";
                x += std::string("          <nazvy jednotka=\"") + t.unit + "\" system=\"" + t.system
                    + "\"/>\n";
                x += "          <vrn><hodnota>" + Value(t) + "</hodnota><skala><s4>" + Limit(t.low)
                    + "</s4><s5>" + Limit(t.high) + "</s5></skala></vrn>\n";
                if (Pick(8) == 0)
                    x += "          <vrx><hodnota_nt>Vzorek lehce hemolytický, výsledek "
                         "orientační.</hodnota_nt></vrx>\n";
                x += "        </vr>\n";
            }
            x += "      </v>\n";
        }
        if (Pick(3) == 0) {
            // Index 9 gives the summary the hour 15, later than the examinations' 6 to 8, though
            // its date is drawn separately.
            x += "      <z dat_ab=\"" + When(file, 9)
                + "\">\n        <text><ptext>Souhrnné hodnocení:\n"
                  "Výsledky odpovídají klinickému obrazu. Doporučena kontrola za 3 měsíce.\n"
                  "Vyšetřil: MUDr. Bohumil Hromada</ptext></text>\n      </z>\n";
        }
        x += "    </ip>\n  </is>\n</dasta>\n";
        return x;
    }

    // A text-form file in Windows-1250 with CR LF line ends.
    std::string Text(const Person& p, int file)
    {
        const char* dept = Departments[Pick(std::size(Departments))];
        std::string t;
        const auto line = [&t](const std::string& s) { t += s + "\r\n"; };
        line("@PM");
        line("0");
        line(std::string("0") + dept + std::to_string(10000 + file % 90000));
        line("@");
        line("@IS");
        line("@A");
        line("0");
        line("Laboratoř Letovice");
        line("@");
        line("@");
        line("@IP");
        line(p.birthNumber);
        line(p.name);
        line(p.surname);
        line("");
        line("@");
        const int exams = 1 + Pick(3);
        for (int e = 0; e < exams; ++e) {
            const std::string when = When(file, e); // YYYY-MM-DDThh:mm
            // Reorders the date to DDMMYYYYhhmm and drops the seconds: 2011-03-07T06:45:00 becomes
            // 070320110645.
            const std::string stamp = when.substr(8, 2) + when.substr(5, 2) + when.substr(0, 4)
                + when.substr(11, 2) + when.substr(14, 2);
            const int results = 8 + Pick(20);
            for (int r = 0; r < results; ++r) {
                const Test& test = Tests[Pick(std::size(Tests))];
                char limits[64];
                std::snprintf(limits, sizeof limits, "%8.2f%8.2f", test.low, test.high);
                char components[96];
                std::snprintf(
                    components, sizeof components, "%-8s%-24s%-12s", test.system, test.name, test.unit);
                line("@VR");
                line(stamp);
                line(Value(test));
                line("0");
                line(limits);
                line(components);
                // The remark is a block nested in the result: its own "@" closes it, and the "@"
                // after it closes the "@VR".
                if (Pick(8) == 0) {
                    line("@T");
                    line("Vzorek lehce hemolytický.");
                    line("@");
                }
                line("@");
            }
        }
        // Converted once as a whole, so everything above must stay UTF-8. Write counts the bytes
        // after this conversion.
        return util::Utf8ToCp1250(t);
    }

    int files_;
    int textFiles_;
    std::mt19937 random_;
    std::vector<Person> people_;
};

} // namespace ketra::bench
