// Generates an import directory of received files (both forms, realistic sizes,
// many patients, some with hundreds of examinations) and measures, each in a
// child process of its own so that peak memory is per step:
//   - xmllint --stream --noout over the XML files (the pure parse),
//   - reading the same XML files into the tree,
//   - reading the whole directory as the viewer does (ShowFile),
//   - composing every report the viewer can show, and the patient list.
// Usage: bench_viewer [--files N] [--dir DIR] [--keep]
#include "util/CodePage.h"
#include "viewer/ReceivedData.h"
#include "viewer/XmlReader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace ketra;
using Clock = std::chrono::steady_clock;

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

class Generator {
public:
    explicit Generator(int files)
        : files_(files)
        , random_(20240315)
    {
        const int patients = std::max(10, files / 4);
        for (int i = 0; i < patients; ++i) {
            Person p;
            p.surname = Surnames[Pick(std::size(Surnames))];
            p.name = Names[Pick(std::size(Names))];
            char number[64];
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
        for (int f = 0; f < files_; ++f) {
            const Person& p = Uniform() < 0.3 ? people_[Pick(heavy)] : people_[Pick(people_.size())];
            const bool xml = f % 2 == 0;
            const std::string content = xml ? Xml(p, f) : Text(p, f);
            char name[64];
            std::snprintf(name, sizeof name, xml ? "%06d.xml" : "%06d.11n", f);
            QFile file(dir + QLatin1Char('/') + QLatin1String(name));
            if (!file.open(QIODevice::WriteOnly))
                throw std::runtime_error("cannot write the bench directory");
            file.write(content.data(), static_cast<qint64>(content.size()));
            (xml ? xmlBytes : textBytes) += static_cast<qint64>(content.size());
        }
    }

private:
    size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
    int Pick(int n) { return static_cast<int>(Pick(static_cast<size_t>(n))); }
    double Uniform() { return std::uniform_real_distribution<double>(0, 1)(random_); }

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
                const Test& t = Tests[Pick(std::size(Tests))];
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
                if (Pick(8) == 0) {
                    line("@T");
                    line("Vzorek lehce hemolytický.");
                    line("@");
                }
                line("@");
            }
        }
        return util::Utf8ToCp1250(t);
    }

    int files_;
    std::mt19937 random_;
    std::vector<Person> people_;
};

struct Figures {
    double seconds = 0; // wall clock
    double cpu = 0; // user + system
    long peakKb = 0;
    long startKb = 0;
    long value = 0; // a count the step reports
};

double CpuSeconds(const rusage& usage)
{
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long StatusKb(const char* field)
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return 0;
    char line[256];
    long kb = 0;
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, field, n) == 0)
            kb = std::atol(line + n + 1);
    }
    std::fclose(f);
    return kb;
}

// Runs `step` in a child process; the child reports its time and memory.
Figures InChild(const std::function<long()>& step)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        throw std::runtime_error("pipe");
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        Figures f;
        f.startKb = StatusKb("VmRSS:");
        const auto start = Clock::now();
        f.value = step();
        f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        f.peakKb = StatusKb("VmHWM:");
        rusage usage {};
        getrusage(RUSAGE_SELF, &usage); // a forked child starts from zero
        f.cpu = CpuSeconds(usage);
        (void)!write(pipeFds[1], &f, sizeof f);
        _exit(0);
    }
    close(pipeFds[1]);
    Figures f;
    const bool got = read(pipeFds[0], &f, sizeof f) == static_cast<ssize_t>(sizeof f);
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("a measuring step failed");
    return f;
}

// xmllint as a program of its own: wall time and its peak memory.
Figures Xmllint(const std::vector<std::string>& files)
{
    std::vector<char*> argv;
    std::string program = "xmllint", stream = "--stream", noout = "--noout";
    argv.push_back(program.data());
    argv.push_back(stream.data());
    argv.push_back(noout.data());
    for (const std::string& f : files)
        argv.push_back(const_cast<char*>(f.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execvp("xmllint", argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage {};
    wait4(pid, &status, 0, &usage);
    Figures f;
    f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    f.peakKb = usage.ru_maxrss;
    f.cpu = CpuSeconds(usage);
    f.value = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return f;
}

void Row(const char* what, const Figures& f)
{
    std::printf(
        "  %-44s %8.3f s %8.3f s %8.1f MB\n", what, f.seconds, f.cpu, static_cast<double>(f.peakKb) / 1024);
}

long Reports(const viewer::ReceivedData& data)
{
    viewer::SilentBeeper beeper;
    long runs = 0;
    for (const auto& patient : data.Tree().TopLevel()) {
        runs += static_cast<long>(data.ReportFor(*patient, beeper)->size());
        for (const auto& type : patient->Children()) {
            runs += static_cast<long>(data.ReportFor(*type, beeper)->size());
            for (const auto& exam : type->Children())
                runs += static_cast<long>(data.ReportFor(*exam, beeper)->size());
        }
    }
    runs += static_cast<long>(data.PatientList(beeper).size());
    return runs;
}

} // namespace

int main(int argc, char** argv)
{
    int files = 10000;
    QString dirArg;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--files" && i + 1 < argc)
            files = std::max(2, std::atoi(argv[++i]));
        else if (a == "--dir" && i + 1 < argc)
            dirArg = QString::fromLocal8Bit(argv[++i]);
        else if (a == "--keep")
            keep = true;
        else {
            std::fprintf(stderr, "usage: bench_viewer [--files N] [--dir DIR] [--keep]\n");
            return 2;
        }
    }
    std::optional<QTemporaryDir> temporary;
    if (dirArg.isEmpty()) {
        temporary.emplace();
        temporary->setAutoRemove(!keep);
    }
    const QString dir = temporary ? temporary->path() : dirArg;
    QDir().mkpath(dir);

    try {
        qint64 xmlBytes = 0, textBytes = 0;
        const auto generated = Clock::now();
        Generator(files).Write(dir, xmlBytes, textBytes);
        std::printf("Import directory %s: %d files, %.1f MB XML + %.1f MB text form (generated in %.1f s)\n",
            dir.toLocal8Bit().constData(), files, static_cast<double>(xmlBytes) / 1e6,
            static_cast<double>(textBytes) / 1e6,
            std::chrono::duration<double>(Clock::now() - generated).count());

        std::vector<std::string> xmlFiles;
        for (const QString& name : QDir(dir).entryList({ QStringLiteral("*.xml") }, QDir::Files, QDir::Name))
            xmlFiles.push_back((dir + QLatin1Char('/') + name).toStdString());

        // Both sides see warm file caches: the files were just written, and each
        // side reads them once before it is timed.
        Xmllint(xmlFiles);
        const Figures lint = Xmllint(xmlFiles);
        if (lint.value != 0)
            std::printf("  (xmllint exit status %ld)\n", lint.value);

        const Figures xmlRead = InChild([&] {
            viewer::ReceivedData data;
            for (const std::string& f : xmlFiles)
                viewer::CtiXML(QString::fromStdString(f), data.Tree(), data.State());
            return static_cast<long>(data.Tree().NodeCount());
        });
        const Figures fullRead = InChild([&] {
            viewer::ReceivedData data;
            data.ShowFile(dir, 0);
            return static_cast<long>(data.Tree().NodeCount());
        });
        viewer::ReceivedData shown;
        shown.ShowFile(dir, 0);
        size_t examinations = 0;
        for (const auto& p : shown.Tree().TopLevel()) {
            for (const auto& t : p->Children())
                examinations += t->Children().size();
        }
        size_t most = 0;
        for (const auto& p : shown.Tree().TopLevel()) {
            size_t e = 0;
            for (const auto& t : p->Children())
                e += t->Children().size();
            most = std::max(most, e);
        }
        const Figures compose = InChild([&] { return Reports(shown); });

        std::printf("Tree: %zu patients, %zu examinations (at most %zu for one patient), %ld nodes\n\n",
            shown.Tree().TopLevel().size(), examinations, most, fullRead.value);
        std::printf("  %-44s %10s %10s %11s\n", "step", "wall", "cpu", "peak RSS");
        Row("xmllint --stream --noout, XML files", lint);
        Row("CtiXML of the same XML files into the tree", xmlRead);
        Row("ShowFile of the whole directory", fullRead);
        Row("compose every report and the patient list", compose);
        std::printf("\n  reading XML / xmllint: %.2f (wall), %.2f (cpu)\n", xmlRead.seconds / lint.seconds,
            xmlRead.cpu / lint.cpu);
        std::printf("  process memory before reading: %.1f MB; reports composed: %ld runs\n",
            static_cast<double>(fullRead.startKb) / 1024, compose.value);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_viewer: %s\n", e.what());
        return 1;
    }
    return 0;
}
