#include "viewer/XmlReader.h"

#include "util/Cache.h"
#include "util/CodePage.h"
#include "util/Text.h"
#include "viewer/DataTree.h"
#include "viewer/ReaderState.h"
#include "viewer/Report.h"

#include <QDir>
#include <QFile>

#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ketra::viewer {

namespace {

bool IsAscii(std::string_view text)
{
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

// The parser hands out UTF-8; the tree holds Windows-1250.
std::string ToTreeText(std::string_view utf8)
{
    return IsAscii(utf8) ? std::string(utf8) : util::Utf8ToCp1250(utf8);
}

// ToTreeText into a value that is read again and again, reusing its buffer.
void AssignTreeText(std::string& value, std::string_view utf8)
{
    if (IsAscii(utf8))
        value.assign(utf8);
    else
        value = util::Utf8ToCp1250(utf8);
}

// Strict UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool IsValidUtf8(std::string_view text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    while (p < end) {
        if (!util::NextUtf8(p, end))
            return false;
    }
    return true;
}

bool IsXmlBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Whether the document says its encoding itself: an XML declaration (after an
// optional UTF-8 byte order mark) that names one, or a UTF-16/UTF-32 byte order
// mark. A declaration without "encoding" means UTF-8, which older senders
// write in Windows-1250 all the same.
bool DeclaresEncoding(std::string_view doc)
{
    if (doc.starts_with("\xFE\xFF") || doc.starts_with("\xFF\xFE"))
        return true;
    if (doc.starts_with("\xEF\xBB\xBF"))
        doc.remove_prefix(3);
    if (doc.size() <= 5 || !doc.starts_with("<?xml") || !IsXmlBlank(doc[5]))
        return false;
    const std::string_view declaration = doc.substr(0, doc.find("?>"));
    return declaration.find("encoding") != std::string_view::npos;
}

// Whether Normalised would return the text as it stands: no blank at either
// end, and none inside but single spaces.
bool IsNormal(std::string_view text)
{
    if (text.empty())
        return true;
    if (IsXmlBlank(text.front()) || IsXmlBlank(text.back()))
        return false;
    for (size_t i = 1; i + 1 < text.size(); ++i) {
        if (IsXmlBlank(text[i]) && (text[i] != ' ' || IsXmlBlank(text[i + 1])))
            return false;
    }
    return true;
}

// Content outside "ptext": blanks at both ends removed, inner runs made one blank.
void Normalise(std::string_view text, std::string& result)
{
    result.clear();
    result.reserve(text.size());
    bool blank = false;
    for (char c : text) {
        if (IsXmlBlank(c)) {
            blank = !result.empty();
        } else {
            if (blank)
                result.push_back(' ');
            blank = false;
            result.push_back(c);
        }
    }
}

std::string LowerAZ(std::string_view text)
{
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

// The element names the rules act on. Names are compared whole and exactly;
// a prefixed name ("x:v") is one of them only when its prefix stands for a
// DS4 namespace (ElementOf below).
enum class Element : std::uint8_t {
    Other,
    dasta,
    ip,
    v,
    z,
    vr,
    nazvy,
    vrx,
    vrr,
    ptext,
    is,
    rodcis,
    jmeno,
    prijmeni,
    titul_pred,
    nazev_lclp,
    vrn,
    hodnota,
    s4,
    s5,
    hodnota_nt,
    a,
    // DS4 reports (ku_z) and their laboratory results (ku_z_lab)
    ku_z,
    ku_z_lab,
    dat_prov,
    dat_du,
    jednotka,
    p_pracoviste,
    nazev,
    text,
    titul_za,
    pozn,
    // DS4 result kinds beside vrn and vrx, and what they hold
    vrf,
    hodnota_text,
    hodnota_kod,
    vrs,
    vrs_h,
    vrd,
    dat_dv,
    vrc,
    vrb,
    vrz,
    vro,
    // microbiology
    vrk,
    vrkpa,
    vrac,
    vrav,
    vrmmn,
    vrmp,
    vrmlpn,
    vrmahn,
    vrmzhl,
    kvantita,
    bpoint,
    bpoint2,
    ttd,
    lopok,
    sdeleni_lab,
    doruceni,
};

constexpr std::pair<std::string_view, Element> ElementNames[] = {
    { "dasta", Element::dasta },
    { "ip", Element::ip },
    { "v", Element::v },
    { "z", Element::z },
    { "vr", Element::vr },
    { "nazvy", Element::nazvy },
    { "vrx", Element::vrx },
    { "vrr", Element::vrr },
    { "ptext", Element::ptext },
    { "is", Element::is },
    { "rodcis", Element::rodcis },
    { "jmeno", Element::jmeno },
    { "prijmeni", Element::prijmeni },
    { "titul_pred", Element::titul_pred },
    { "nazev_lclp", Element::nazev_lclp },
    { "vrn", Element::vrn },
    { "hodnota", Element::hodnota },
    { "s4", Element::s4 },
    { "s5", Element::s5 },
    { "hodnota_nt", Element::hodnota_nt },
    { "a", Element::a },
    { "ku_z", Element::ku_z },
    { "ku_z_lab", Element::ku_z_lab },
    { "dat_prov", Element::dat_prov },
    { "dat_du", Element::dat_du },
    { "jednotka", Element::jednotka },
    { "p_pracoviste", Element::p_pracoviste },
    { "nazev", Element::nazev },
    { "text", Element::text },
    { "titul_za", Element::titul_za },
    { "pozn", Element::pozn },
    { "vrf", Element::vrf },
    { "hodnota_text", Element::hodnota_text },
    { "hodnota_kod", Element::hodnota_kod },
    { "vrs", Element::vrs },
    { "vrs_h", Element::vrs_h },
    { "vrd", Element::vrd },
    { "dat_dv", Element::dat_dv },
    { "vrc", Element::vrc },
    { "vrb", Element::vrb },
    { "vrz", Element::vrz },
    { "vro", Element::vro },
    { "vrk", Element::vrk },
    { "vrkpa", Element::vrkpa },
    { "vrac", Element::vrac },
    { "vrav", Element::vrav },
    { "vrmmn", Element::vrmmn },
    { "vrmp", Element::vrmp },
    { "vrmlpn", Element::vrmlpn },
    { "vrmahn", Element::vrmahn },
    { "vrmzhl", Element::vrmzhl },
    { "kvantita", Element::kvantita },
    { "bpoint", Element::bpoint },
    { "bpoint2", Element::bpoint2 },
    { "ttd", Element::ttd },
    { "lopok", Element::lopok },
    { "sdeleni_lab", Element::sdeleni_lab },
    { "doruceni", Element::doruceni },
};

Element ElementOf(std::string_view name)
{
    // Looked up among the names of the same length only: this runs for every tag.
    constexpr size_t longest = 16;
    static const auto byLength = [] {
        std::array<std::vector<std::pair<std::string_view, Element>>, longest> table;
        for (const auto& entry : ElementNames)
            table.at(entry.first.size()).push_back(entry);
        return table;
    }();
    if (name.empty() || name.size() >= longest)
        return Element::Other;
    for (const auto& [text, element] : byLength[name.size()]) {
        if (text[0] == name[0] && text == name)
            return element;
    }
    return Element::Other;
}

// Whether the content rules (XmlReader::Content) read the content of this
// element when it is the innermost one; the content of any other is dropped as
// it comes.
bool ReadsContent(Element element)
{
    switch (element) {
    case Element::rodcis:
    case Element::jmeno:
    case Element::prijmeni:
    case Element::titul_pred:
    case Element::nazev_lclp:
    case Element::hodnota:
    case Element::jednotka:
    case Element::dat_du:
    case Element::dat_prov:
    case Element::nazev:
    case Element::s4:
    case Element::s5:
    case Element::hodnota_nt:
    case Element::ptext:
    case Element::titul_za:
    case Element::pozn:
    case Element::hodnota_text:
    case Element::hodnota_kod:
    case Element::dat_dv:
    case Element::vrmmn:
    case Element::vrmp:
    case Element::vrmlpn:
    case Element::vrmahn:
    case Element::vrmzhl:
    case Element::kvantita:
    case Element::bpoint:
    case Element::bpoint2:
    case Element::ttd:
    case Element::sdeleni_lab:
    case Element::doruceni:
        return true;
    default:
        return false;
    }
}

std::string_view Chars(const xmlChar* text)
{
    return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

// DS4 documents put their elements into namespaces under this one; DS3
// documents have none.
bool IsDs4Namespace(const xmlChar* uri)
{
    return Chars(uri).starts_with("urn:cz-mzcr:ns:dasta:ds4:");
}

// An unprefixed name is its local name, whatever default namespace it is in;
// a prefixed one only when the prefix stands for a DS4 namespace, so that
// "ds:dasta" reads as "dasta" does.

std::string Cp1250(const char* utf8)
{
    return util::Utf8ToCp1250(utf8);
}

// Width of a result's text lines: they stand eight blanks in, and end where the
// examination's closing rule does.
constexpr size_t TextWidth = 76;

// A line cut into pieces of at most `width` characters, at blanks where it has
// them; a word longer than the width is cut. The blanks at a cut are dropped;
// a line that fits stays as it is, blanks and all.
std::vector<std::string> WrapText(std::string_view line, size_t width)
{
    std::vector<std::string> lines;
    while (line.size() > width) {
        size_t cut = line.rfind(' ', width);
        const bool atBlank = cut != std::string_view::npos && cut > 0;
        if (!atBlank)
            cut = width;
        std::string_view head = line.substr(0, cut);
        while (!head.empty() && head.back() == ' ')
            head.remove_suffix(1);
        if (!head.empty())
            lines.emplace_back(head);
        line.remove_prefix(cut);
        while (!line.empty() && line.front() == ' ')
            line.remove_prefix(1);
    }
    if (!line.empty() || lines.empty())
        lines.emplace_back(line);
    return lines;
}

// "<" for "less than" (M) and ">" for "greater than" (V); an exact value (R)
// or anything else has none.
std::string Qualifier(std::string_view code)
{
    if (code == "M")
        return "<";
    if (code == "V")
        return ">";
    return {};
}

// A culture's specimen code ("U MECHYR": the system and its specification) as
// its name with the code after it.
std::string SpecimenText(std::string_view code)
{
    if (code.empty())
        return {};
    const std::string name = SpecimenOf(util::Piece(code, " ", 1));
    if (name == util::Piece(code, " ", 1))
        return std::string(code);
    return name + " (" + std::string(code) + ")";
}

// An examination time: "-", "T" and ":" removed, then the first 12 characters.
std::string ExaminationTime(std::string_view value)
{
    return util::CTranslate(value, "-T:", "").substr(0, 12);
}

// The attributes of one start tag as SAX2 delivers them: for each, local name,
// prefix, namespace, value start, value end.
class Attributes {
public:
    Attributes(const xmlChar** attributes, int count)
        : attributes_(attributes)
        , count_(count)
    {
    }

    // The value in Windows-1250, or nothing when the tag does not carry it.
    std::optional<std::string> Find(std::string_view name) const
    {
        for (int i = 0; i < count_; ++i) {
            const xmlChar** a = attributes_ + 5 * i;
            if (a[1] || Chars(a[0]) != name) // a prefixed name is another name
                continue;
            const std::string_view raw(reinterpret_cast<const char*>(a[3]), static_cast<size_t>(a[4] - a[3]));
            if (raw.find_first_of("&\t\r\n") == std::string_view::npos)
                return ToTreeText(raw);
            std::string value;
            value.reserve(raw.size());
            for (size_t at = 0; at < raw.size();) {
                // Without entity substitution the parser writes a literal "&" as "&#38;".
                if (raw.compare(at, 5, "&#38;") == 0) {
                    value += '&';
                    at += 5;
                    continue;
                }
                const char c = raw[at++];
                value += c == '\t' || c == '\r' || c == '\n' ? ' ' : c;
            }
            return ToTreeText(value);
        }
        return std::nullopt;
    }

    std::string Get(std::string_view name) const { return Find(name).value_or(std::string()); }

private:
    const xmlChar** attributes_;
    int count_;
};

// The parser reports some faults (such as bytes its converter rejects) through
// process-wide handlers that print to standard error; the reader keeps quiet
// while it parses and then restores whatever was set.
class QuietParserErrors {
public:
    QuietParserErrors()
        : generic_(xmlGenericError)
        , genericContext_(xmlGenericErrorContext)
        , structured_(xmlStructuredError)
        , structuredContext_(xmlStructuredErrorContext)
    {
        xmlSetGenericErrorFunc(nullptr, IgnoreGeneric);
        xmlSetStructuredErrorFunc(nullptr, IgnoreStructured);
    }
    ~QuietParserErrors()
    {
        xmlSetGenericErrorFunc(genericContext_, generic_);
        xmlSetStructuredErrorFunc(structuredContext_, structured_);
    }
    QuietParserErrors(const QuietParserErrors&) = delete;
    QuietParserErrors& operator=(const QuietParserErrors&) = delete;

private:
    static void IgnoreGeneric(void*, const char*, ...) { }
    static void IgnoreStructured(void*, xmlErrorPtr) { }

    xmlGenericErrorFunc generic_;
    void* genericContext_;
    xmlStructuredErrorFunc structured_;
    void* structuredContext_;
};

class XmlReader {
public:
    XmlReader(DataTree& tree, ReaderState& state)
        : tree_(tree)
        , state_(state)
    {
    }

    void Read(std::string_view doc)
    {
        if (doc.size() > static_cast<size_t>(INT_MAX))
            return;
        knownNames_.fill({});
        xmlSAXHandler sax {};
        sax.initialized = XML_SAX2_MAGIC;
        sax.startElementNs = OnStart;
        sax.endElementNs = OnEnd;
        sax.characters = OnCharacters;
        sax.ignorableWhitespace = OnCharacters;
        sax.cdataBlock = OnCdata;
        sax.comment = OnComment;
        sax.processingInstruction = OnProcessingInstruction;
        sax.serror = OnError;
        // No getEntity, externalSubset or resolveEntity: nothing outside the document
        // is loaded, and declared entities are never looked up (the parser's own
        // fallback lookup serves only a context that is its own user data), so
        // nothing is expanded.
        const QuietParserErrors quiet;
        const int head = static_cast<int>(std::min<size_t>(doc.size(), 4));
        const std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> ctxt(
            xmlCreatePushParserCtxt(&sax, this, doc.data(), head, nullptr), xmlFreeParserCtxt);
        if (!ctxt)
            return;
        ctxt_ = ctxt.get();
        xmlCtxtUseOptions(ctxt_, XML_PARSE_RECOVER | XML_PARSE_NONET);
        xmlParseChunk(ctxt_, doc.data() + head, static_cast<int>(doc.size()) - head, 1);
        // In SAX mode the parser keeps declared entities in a document of its own
        // (never consulted by a reader that is not the context itself); it is ours to free.
        if (ctxt_->myDoc) {
            xmlFreeDoc(ctxt_->myDoc);
            ctxt_->myDoc = nullptr;
        }
        Flush();
        ctxt_ = nullptr;
    }

private:
    enum class Pending { None, Text, Cdata };

    static XmlReader& Self(void* ctx) { return *static_cast<XmlReader*>(ctx); }

    // An unprefixed name is its local name, whatever default namespace it is in;
    // a prefixed one only when the prefix stands for a DS4 namespace, so that
    // "ds:dasta" reads as "dasta" does.
    Element ElementOf(const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri)
    {
        if (prefix && !IsDs4Namespace(uri))
            return Element::Other;
        // The parser hands out the names of a document from its dictionary, the
        // same name at the same address, so a name is looked up once by its text
        // and then known by its address. Only addresses the dictionary owns are
        // remembered: they hold their name as long as the parser lives.
        const auto address = reinterpret_cast<std::uintptr_t>(localname);
        KnownName& known = knownNames_[(address / alignof(std::max_align_t)) % knownNames_.size()];
        if (known.name == localname && localname)
            return known.element;
        const Element element = viewer::ElementOf(Chars(localname));
        if (localname && ctxt_ && ctxt_->dict && xmlDictOwns(ctxt_->dict, localname) == 1)
            known = { localname, element };
        return element;
    }

    static void OnStart(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri, int,
        const xmlChar**, int attributeCount, int, const xmlChar** attributes)
    {
        XmlReader& r = Self(ctx);
        r.Flush();
        r.endName_.reset();
        // SAX reports an empty-element tag as a start and an end; the parser still
        // stands on its "/>" here.
        const xmlParserInputPtr input = r.ctxt_->input;
        const bool empty = input && input->cur && input->cur[0] == '/' && input->cur[1] == '>';
        r.Start(r.ElementOf(localname, prefix, uri), Attributes(attributes, attributeCount), empty);
    }

    static void OnEnd(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri)
    {
        XmlReader& r = Self(ctx);
        r.FlushContent();
        if (r.skipEnd_) {
            r.skipEnd_ = false;
            return;
        }
        // The end action follows the name written in the end tag, also when the
        // tag closes an element of another name.
        const Element element
            = r.endName_ ? viewer::ElementOf(*r.endName_) : r.ElementOf(localname, prefix, uri);
        r.endName_.reset();
        r.End(element);
    }

    static void OnCharacters(void* ctx, const xmlChar* text, int length)
    {
        Self(ctx).Collect(Pending::Text, text, length);
    }

    static void OnCdata(void* ctx, const xmlChar* text, int length)
    {
        Self(ctx).Collect(Pending::Cdata, text, length);
    }

    static void OnComment(void* ctx, const xmlChar*) { Self(ctx).Flush(); }

    static void OnProcessingInstruction(void* ctx, const xmlChar*, const xmlChar*) { Self(ctx).Flush(); }

    // Every event but the end that follows an empty-element tag at once ends
    // the wait for it (a malformed tag may never get that end).
    void Flush()
    {
        skipEnd_ = false;
        FlushContent();
    }

    static void OnError(void* ctx, xmlErrorPtr error)
    {
        // A mismatched end tag is reported just before the parser closes the
        // innermost element; the error carries the name actually written.
        if (error && error->code == XML_ERR_TAG_NAME_MISMATCH && error->str2)
            Self(ctx).endName_ = std::string(error->str2);
    }

    // The parser splits content into pieces (at entity references and buffer
    // sizes); the rules see one content event per run of text.
    void Collect(Pending kind, const xmlChar* text, int length)
    {
        skipEnd_ = false;
        // Start and end tags flush, so the innermost element is the one the
        // content will be given to.
        if (!ReadsContent(OpenElement(0)))
            return;
        if (pending_ != kind)
            FlushContent();
        pending_ = kind;
        pendingText_.append(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
    }

    void FlushContent()
    {
        if (pending_ == Pending::None)
            return;
        const bool verbatim = pending_ == Pending::Cdata || !normalise_;
        pending_ = Pending::None;
        if (verbatim || IsNormal(pendingText_)) {
            if (verbatim || !pendingText_.empty())
                Content(pendingText_);
        } else {
            Normalise(pendingText_, normalised_);
            if (!normalised_.empty())
                Content(normalised_);
        }
        pendingText_.clear();
    }

    void Start(Element element, const Attributes& attributes, bool empty)
    {
        switch (element) {
        case Element::dasta:
            state_.TypOdesm = attributes.Get("typ_odesm");
            state_.OznSoub = attributes.Get("ozn_soub");
            break;
        case Element::ip:
            state_.PacJmeno.clear();
            state_.PacPrijmeni.clear();
            state_.PacTitul.clear();
            state_.PacTitulZa.clear();
            // The patient's number where the block gives no birth number; a
            // "rodcis" read later overwrites it.
            state_.PacRodCis = attributes.Get("id_pac");
            break;
        case Element::v:
            Examination(ExaminationTime(attributes.Get("dat_vb")), state_.JmenoA, true);
            break;
        case Element::z:
            Examination(ExaminationTime(attributes.Get("dat_ab")), state_.JmenoA, false);
            state_.JeText = true;
            break;
        case Element::vr:
            StartResult();
            break;
        case Element::ku_z:
            // Written as an empty-element tag it has nothing and no end.
            report_ = LabReport {};
            report_.open = !empty;
            break;
        case Element::ku_z_lab:
            StartResult();
            labResult_ = LabResult {};
            labResult_.open = report_.open && !empty;
            labResult_.status = attributes.Get("stav_vys");
            if (auto key = attributes.Find("syst_klic")) {
                state_.SystemKod = std::move(*key);
                labResult_.system = true;
            }
            break;
        case Element::nazvy:
            if (Inside(Element::ku_z_lab)) {
                LabResultNames(attributes);
                if (labResult_.open && OpenElement(0) == Element::vrk)
                    labResult_.procedure = attributes.Get("procedura");
                break;
            }
            // Current senders write "nazvy" after "nazev_lclp", often with the unit
            // alone: an attribute it does not carry leaves the value read before.
            if (auto v = attributes.Find("jednotka"))
                state_.Jednotka = std::move(*v);
            if (auto v = attributes.Find("komponenta"))
                state_.Komponenta = std::move(*v);
            if (auto v = attributes.Find("system"))
                state_.SystemKod = std::move(*v);
            break;
        case Element::vrx:
        case Element::vrr:
            state_.JeText = true;
            break;
        case Element::ptext:
            state_.TextRadky.clear();
            if (OpenElement(0) == Element::text && OpenElement(1) == Element::ku_z)
                report_.text.clear();
            if (!empty)
                normalise_ = false;
            break;
        case Element::is:
            state_.JmenoA.clear();
            sender_.clear();
            break;
        default:
            if (labResult_.open)
                LabStart(element, attributes, empty);
            break;
        }
        if (empty)
            skipEnd_ = true;
        else
            path_.push_back(element);
    }

    void End(Element element)
    {
        if (!path_.empty())
            path_.pop_back();
        switch (element) {
        case Element::ptext:
            normalise_ = true;
            break;
        case Element::vr:
            AppendResult(tree_, state_);
            break;
        case Element::z:
            state_.UzelVysetreni = tree_.NodeExist(state_.UzelTyp, state_.DatumVysetreni, true);
            AppendTextExamination(tree_, state_);
            break;
        case Element::ku_z_lab:
            // A result outside a report has no examination to belong to.
            if (report_.open) {
                ReportExamination();
                AppendLabResult();
            }
            labResult_ = LabResult {};
            break;
        case Element::vrac:
            if (labResult_.open)
                EndSusceptibility();
            break;
        case Element::vrkpa:
            if (labResult_.open)
                EndOrganism();
            break;
        case Element::ku_z:
            if (report_.open) {
                ReportExamination();
                state_.TextRadky = std::move(report_.text);
                state_.JeText = true;
                AppendTextExamination(tree_, state_);
                report_ = LabReport {};
            }
            break;
        default:
            break;
        }
    }

    // Start of "vr" and "ku_z_lab": the values of the previous result are gone.
    void StartResult()
    {
        state_.Hodnota.clear();
        state_.Jednotka.clear();
        state_.Komponenta.clear();
        state_.MezHorni.clear();
        state_.MezDolni.clear();
        state_.SystemKod.clear();
        state_.JeText = false;
        state_.TextRadky.clear();
    }

    // "nazvy" of a DS4 result names what the result's own elements and key do
    // not give, in whichever order they are written.
    void LabResultNames(const Attributes& attributes)
    {
        auto v = attributes.Find("jednotka");
        if (v && !labResult_.unit)
            state_.Jednotka = std::move(*v);
        v = attributes.Find("komponenta");
        if (v && !labResult_.component)
            state_.Komponenta = std::move(*v);
        v = attributes.Find("system");
        if (v && !labResult_.system)
            state_.SystemKod = std::move(*v);
    }

    // UzelVysetreni := the examination node of the open report, made with the
    // patient and type nodes the first time it is needed: when the report's
    // first result ends, or at the report's end when it has none. By then the
    // report's time and laboratory have been read.
    void ReportExamination()
    {
        if (!report_.examination) {
            const std::string time
                = report_.time ? *report_.time : report_.resultTime.value_or(std::string());
            // Named after the performing department, else the sender of the
            // file: never after an address of the patient or of someone else.
            Examination(time, report_.laboratory ? *report_.laboratory : sender_, true);
            report_.examination = state_.UzelVysetreni;
        }
        state_.UzelVysetreni = report_.examination;
    }

    // The examination time, the type caption with the sender's name, and the
    // three nodes made at the start of "v" and "z" and for a DS4 report.
    void Examination(std::string time, std::string_view name, bool forceNew)
    {
        state_.DatumVysetreni = std::move(time);
        std::string typ = state_.TypOdesm;
        typ += ' ';
        typ += name;
        typ += "   /r";
        typ += LowerAZ(state_.TypOdesm);
        typ += state_.OznSoub;
        typ += ".xml/";
        state_.TypText = std::move(typ);
        MakePatientAndType(tree_, state_);
        state_.UzelVysetreni = tree_.NodeExist(state_.UzelTyp, state_.DatumVysetreni, true, forceNew);
    }

    // Start of an element inside a DS4 result: the values its attributes carry.
    void LabStart(Element element, const Attributes& attributes, bool empty)
    {
        switch (element) {
        case Element::vrn:
            labResult_.qualifier = Qualifier(attributes.Get("priznak_kvant"));
            break;
        case Element::vrc:
            state_.Hodnota = attributes.Get("hodnota");
            if (auto unit = attributes.Find("jednotka")) {
                state_.Jednotka = std::move(*unit);
                labResult_.unit = true;
            }
            break;
        case Element::vrs_h: {
            // As the standard prints it: the text, the qualifier, the number.
            std::string part = attributes.Get("hodnota1_text");
            if (part.empty())
                part = attributes.Get("hodnota1_klic");
            for (const std::string& piece : { Qualifier(attributes.Get("priznak2_kvant")),
                     attributes.Get("hodnota2_cislo"), attributes.Get("hodnota2_text") }) {
                if (piece.empty())
                    continue;
                if (!part.empty())
                    part += ' ';
                part += piece;
            }
            if (!part.empty()) {
                if (!labResult_.structured.empty())
                    labResult_.structured += "; ";
                labResult_.structured += part;
            }
            break;
        }
        case Element::vrk: {
            std::string material = SpecimenText(attributes.Get("systspec_kod"));
            for (const char* name : { "spec_text", "subspec_text", "ziskmat_text", "lokal_mo" }) {
                const std::string part = attributes.Get(name);
                if (part.empty())
                    continue;
                if (!material.empty())
                    material += ", ";
                material += part;
            }
            labResult_.material = std::move(material);
            break;
        }
        case Element::lopok:
            labResult_.method = attributes.Get("obj_mv_text");
            break;
        case Element::vrkpa:
            labResult_.organism = Organism {};
            labResult_.organism->name = attributes.Get("agens_text");
            if (labResult_.organism->name.empty())
                labResult_.organism->name = attributes.Get("agens_kod");
            labResult_.organism->unit = attributes.Get("jednotka");
            if (empty)
                EndOrganism();
            break;
        case Element::kvantita:
            kvantitaQualifier_ = Qualifier(attributes.Get("priznak"));
            break;
        case Element::vrac:
            labResult_.susceptibility = Susceptibility {};
            labResult_.susceptibility->substance = attributes.Get("latka_text");
            if (labResult_.susceptibility->substance.empty())
                labResult_.susceptibility->substance = attributes.Get("latka_kod");
            labResult_.susceptibility->result = attributes.Get("hod_citlivosti");
            if (empty)
                EndSusceptibility();
            break;
        case Element::vrav:
            if (labResult_.organism) {
                std::string line = attributes.Get("vl_text");
                const std::string addition = attributes.Get("dodatek");
                if (!addition.empty())
                    line += " - " + addition;
                // Shown as it is written where it is not plainly "present".
                const std::string presence = attributes.Get("pritomnost");
                if (!presence.empty() && presence != "P")
                    line += Cp1250(" (přítomnost: ") + presence + ")";
                AddText(labResult_.organism->notes, "Mechanismus rezistence", line, false);
            }
            break;
        default:
            break;
        }
    }

    // Content of an element inside a DS4 result (ku_z_lab).
    void LabContent(Element e, Element p, std::string_view content)
    {
        switch (p) {
        case Element::ku_z_lab: // as "vr"
            if (e == Element::nazev_lclp) {
                AssignTreeText(state_.Komponenta, content);
                labResult_.component = true;
            } else if (e == Element::dat_du) {
                std::string time = ExaminationTime(ToTreeText(content));
                if (!report_.resultTime)
                    report_.resultTime = time;
                if (!labResult_.time)
                    labResult_.time = std::move(time);
            }
            return;
        case Element::vrn:
        case Element::vrf:
        case Element::vrx:
        case Element::vrd:
            if (e == Element::hodnota && p == Element::vrn) {
                AssignTreeText(state_.Hodnota, content);
            } else if (e == Element::jednotka && p == Element::vrn && OpenElement(2) == Element::ku_z_lab) {
                AssignTreeText(state_.Jednotka, content);
                labResult_.unit = true;
            } else if (e == Element::hodnota_text) {
                AssignTreeText(labResult_.codedText, content);
            } else if (e == Element::hodnota_kod) {
                AssignTreeText(labResult_.codedKey, content);
            } else if (e == Element::hodnota_nt && p == Element::vrx) {
                state_.TextRadky.push_back(ToTreeText(content));
            } else if (e == Element::dat_dv) {
                state_.Hodnota = StampText(ExaminationTime(ToTreeText(content)));
            } else if (e == Element::pozn) {
                AddText(labResult_.records, "Poznámka", content);
            } else {
                break;
            }
            return;
        case Element::vrk:
            if (e == Element::ttd) {
                if (!labResult_.time)
                    labResult_.time = ExaminationTime(ToTreeText(content));
            } else if (const char* label = NoteLabel(e)) {
                AddText(labResult_.records, label, content);
            }
            return;
        case Element::vrkpa:
            if (!labResult_.organism)
                return;
            if (e == Element::kvantita)
                labResult_.organism->quantity = kvantitaQualifier_ + ToTreeText(content);
            else if (const char* label = NoteLabel(e))
                AddText(labResult_.organism->notes, label, content);
            return;
        case Element::vrac:
            if (!labResult_.susceptibility)
                return;
            if (e == Element::kvantita) {
                labResult_.susceptibility->mic = kvantitaQualifier_ + ToTreeText(content);
            } else if (e == Element::bpoint) {
                labResult_.susceptibility->breakpoint = ToTreeText(content);
            } else if (e == Element::bpoint2) {
                labResult_.susceptibility->breakpoint2 = ToTreeText(content);
            } else if (e == Element::sdeleni_lab && labResult_.organism) {
                AddText(labResult_.organism->notes, nullptr,
                    labResult_.susceptibility->substance + ": " + ToTreeText(content), false);
            }
            return;
        case Element::text:
            if (e == Element::ptext) {
                switch (OpenElement(2)) {
                case Element::vrx: {
                    const std::string lines = ToTreeText(content);
                    const std::vector<std::string_view> split = util::SplitLines(lines);
                    state_.TextRadky.assign(split.begin(), split.end());
                    break;
                }
                case Element::ku_z_lab: // the result's own remark
                    AddText(labResult_.records, "Poznámka", content);
                    break;
                case Element::vrb:
                case Element::vrz:
                case Element::vro:
                case Element::vrr:
                    AddText(labResult_.records, nullptr, content);
                    break;
                default:
                    break;
                }
            }
            return;
        default:
            break;
        }
        if (e == Element::s4)
            AssignTreeText(state_.MezDolni, content);
        else if (e == Element::s5)
            AssignTreeText(state_.MezHorni, content);
    }

    // The label of a culture's remark, none for other elements.
    static const char* NoteLabel(Element e)
    {
        switch (e) {
        case Element::vrmp:
            return "Sdělení";
        case Element::vrmmn:
            return "Mikroskopie";
        case Element::vrmlpn:
            return "Laboratorní poznámka";
        case Element::vrmahn:
            return "Automatické hodnocení";
        case Element::vrmzhl:
            return "Závěr";
        case Element::doruceni:
            return "Dourčení";
        default:
            return nullptr;
        }
    }

    // "Label: " in Windows-1250.
    static std::string Label(const char* utf8) { return Cp1250(utf8) + ": "; }

    // Text lines of a remark: the label before its first line, the text
    // normalised and wrapped to the report's width. `convert` is false for a
    // text that is Windows-1250 already.
    static void AddText(std::vector<std::string>& into, const char* label, std::string_view text,
        bool convert = true, bool normalise = true)
    {
        std::string line = label ? Label(label) : std::string();
        std::string normal;
        if (normalise)
            Normalise(convert ? std::string_view(ToTreeText(text)) : text, normal);
        else
            normal = convert ? ToTreeText(text) : std::string(text);
        if (normal.empty() && normalise)
            return;
        line += normal;
        for (std::string& piece : WrapText(line, TextWidth)) {
            piece.insert(0, "PT|");
            into.push_back(std::move(piece));
        }
    }

    void EndSusceptibility()
    {
        if (!labResult_.susceptibility)
            return;
        const Susceptibility& s = *labResult_.susceptibility;
        std::string record = "PC|";
        for (const std::string* field : { &s.substance, &s.result, &s.mic, &s.breakpoint }) {
            record += *field;
            record += '|';
        }
        record += s.breakpoint2;
        if (labResult_.organism)
            labResult_.organism->susceptibility.push_back(std::move(record));
        else
            labResult_.records.push_back(std::move(record));
        labResult_.susceptibility.reset();
    }

    void EndOrganism()
    {
        if (!labResult_.organism)
            return;
        Organism& o = *labResult_.organism;
        labResult_.records.push_back("PA|" + o.name + "|" + o.quantity + "|" + o.unit);
        for (std::string& record : o.susceptibility)
            labResult_.records.push_back(std::move(record));
        for (std::string& record : o.notes)
            labResult_.records.push_back(std::move(record));
        labResult_.organism.reset();
    }

    // The record "P" of a DS4 result with its qualifier, own time and status,
    // then its text lines and the rest of what it holds.
    void AppendLabResult()
    {
        EndOrganism();
        if (!labResult_.codedText.empty())
            state_.Hodnota = labResult_.codedText;
        else if (!labResult_.codedKey.empty())
            state_.Hodnota = labResult_.codedKey;
        else if (!labResult_.structured.empty())
            state_.Hodnota = labResult_.structured;
        std::string record = "P";
        for (const std::string* value : { &state_.Komponenta, &state_.Hodnota, &state_.Jednotka,
                 &state_.MezDolni, &state_.MezHorni, &state_.SystemKod, &labResult_.qualifier }) {
            record += '|';
            record += *value;
        }
        record += '|';
        record += labResult_.time.value_or(std::string());
        record += '|';
        record += labResult_.status;
        tree_.AppendRecord(state_.UzelVysetreni, record);
        std::vector<std::string> lines;
        if (state_.JeText) {
            for (const std::string& line : state_.TextRadky)
                AddText(lines, nullptr, line, false, false);
        }
        if (!labResult_.material.empty())
            AddText(lines, "Materiál", labResult_.material, false);
        std::string test = labResult_.procedure;
        if (!labResult_.method.empty())
            test += (test.empty() ? "" : ", ") + labResult_.method;
        if (!test.empty())
            AddText(lines, "Vyšetření", test, false);
        for (const auto* part : { &lines, &labResult_.records }) {
            for (const std::string& line : *part)
                tree_.AppendRecord(state_.UzelVysetreni, line);
        }
    }

    // Content C of the innermost element E, with P the element around it. The
    // rows are tried in order; the first that matches both decides.
    void Content(std::string_view text)
    {
        const Element e = OpenElement(0);
        const Element p = OpenElement(1);
        if (labResult_.open) {
            LabContent(e, p, text);
            return;
        }
        switch (p) {
        case Element::ip:
            if (e == Element::rodcis)
                AssignTreeText(state_.PacRodCis, text);
            else if (e == Element::jmeno)
                AssignTreeText(state_.PacJmeno, text);
            else if (e == Element::prijmeni)
                AssignTreeText(state_.PacPrijmeni, text);
            else if (e == Element::titul_pred)
                AssignTreeText(state_.PacTitul, text);
            else if (e == Element::titul_za)
                AssignTreeText(state_.PacTitulZa, text);
            return;
        case Element::vr:
            if (e == Element::nazev_lclp)
                AssignTreeText(state_.Komponenta, text);
            return;
        case Element::vrn:
            if (e == Element::hodnota)
                AssignTreeText(state_.Hodnota, text);
            return;
        case Element::ku_z:
            if (e == Element::dat_prov) {
                report_.time = ExaminationTime(ToTreeText(text));
                return;
            }
            break;
        case Element::p_pracoviste:
            // The report's own performing department; one named inside a part
            // of the report (a procedure's) does not name the report.
            if (e == Element::nazev) {
                if (OpenElement(2) == Element::ku_z)
                    report_.laboratory = ToTreeText(text);
                return;
            }
            break;
        default:
            break;
        }
        if (e == Element::s4) {
            AssignTreeText(state_.MezDolni, text);
        } else if (e == Element::s5) {
            AssignTreeText(state_.MezHorni, text);
        } else if (p == Element::vrx) {
            if (e == Element::hodnota_nt)
                state_.TextRadky.push_back(ToTreeText(text));
        } else if (e == Element::ptext) {
            const std::string content = ToTreeText(text);
            const std::vector<std::string_view> lines = util::SplitLines(content);
            // A DS4 report's own text waits for the report's end; its results
            // gather theirs meanwhile.
            std::vector<std::string>& into
                = p == Element::text && OpenElement(2) == Element::ku_z ? report_.text : state_.TextRadky;
            into.assign(lines.begin(), lines.end());
        } else if (p == Element::a && e == Element::jmeno) {
            AssignTreeText(state_.JmenoA, text);
            if (OpenElement(2) == Element::is)
                sender_ = state_.JmenoA;
        }
    }

    // The open element `up` levels above the innermost one (0: the innermost),
    // Other above the root.
    Element OpenElement(size_t up) const
    {
        return up < path_.size() ? path_[path_.size() - 1 - up] : Element::Other;
    }

    bool Inside(Element element) const
    {
        return std::find(path_.begin(), path_.end(), element) != path_.end();
    }

    // The DS4 report (ku_z) being read. Its values are its own: they never
    // carry into the next report or file.
    struct LabReport {
        bool open = false;
        std::optional<std::string> time; // dat_prov
        std::optional<std::string> resultTime; // the first dat_du of its results
        std::optional<std::string> laboratory; // p_pracoviste/nazev
        std::vector<std::string> text; // text/ptext, the report as printed
        TreeNode* examination = nullptr; // made once (ReportExamination)
    };

    // One organism of a culture (vrkpa): its lines wait for its end, so that
    // the name and quantity stand above its susceptibility table.
    struct Organism {
        std::string name;
        std::string unit;
        std::string quantity;
        std::vector<std::string> susceptibility; // records "PC"
        std::vector<std::string> notes; // mechanisms and remarks, as text lines
    };

    // One line of a susceptibility table (vrac) being read.
    struct Susceptibility {
        std::string substance;
        std::string result; // S, I or R
        std::string mic;
        std::string breakpoint;
        std::string breakpoint2;
    };

    // The current DS4 result (ku_z_lab): which values came from its own
    // elements and key rather than from "nazvy", and what it holds beside its
    // value, in the order it is to be shown.
    struct LabResult {
        bool open = false; // inside a report: the result will be appended
        bool component = false; // nazev_lclp
        bool unit = false; // vrn/jednotka
        bool system = false; // syst_klic
        std::string qualifier; // "<" or ">" before the value
        std::optional<std::string> time; // its own time (dat_du, else a culture's ttd)
        std::string status; // stav_vys
        std::string codedText; // vrf: hodnota_text, else hodnota_kod
        std::string codedKey;
        std::string structured; // vrs, as printed
        std::string material; // a culture's specimen and test
        std::string procedure;
        std::string method;
        std::vector<std::string> records; // further records after the result's own
        std::optional<Organism> organism;
        std::optional<Susceptibility> susceptibility;
    };

    DataTree& tree_;
    ReaderState& state_;
    std::string sender_; // name of the sender's own address (is/a)
    LabReport report_;
    LabResult labResult_;
    xmlParserCtxtPtr ctxt_ = nullptr;
    std::vector<Element> path_; // Cesta: the open elements from the root down
    bool normalise_ = true;
    bool skipEnd_ = false; // the end that SAX reports for an empty-element tag
    std::optional<std::string> endName_; // name written in a mismatched end tag
    std::string kvantitaQualifier_; // of the "kvantita" being read
    Pending pending_ = Pending::None;
    std::string pendingText_;
    std::string normalised_;
    struct KnownName {
        const xmlChar* name = nullptr;
        Element element = Element::Other;
    };
    std::array<KnownName, 64> knownNames_ {}; // for this document's parser only
};

} // namespace

XmlEncoding ReadXmlDocument(std::string_view bytes, DataTree& tree, ReaderState& state)
{
    std::string converted;
    XmlEncoding encoding = XmlEncoding::AsDeclared;
    if (!DeclaresEncoding(bytes) && !IsValidUtf8(bytes)) {
        // Older senders write Windows-1250 without saying so.
        converted = util::FromCp1250(bytes).toStdString();
        bytes = converted;
        encoding = XmlEncoding::GuessedCp1250;
    }
    XmlReader(tree, state).Read(bytes);
    return encoding;
}

QString GuessedEncodingNotice(const QString& path)
{
    return QStringLiteral("%1: kódování neuvedeno a text není v UTF-8, čteno jako windows-1250")
        .arg(QDir::toNativeSeparators(path));
}

XmlFileRead ReadXmlFile(
    const QString& path, DataTree& tree, ReaderState& state, std::optional<util::FileIdentity>* read)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return XmlFileRead::Unreadable;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return XmlFileRead::Unreadable;
    if (read)
        *read = util::IdentityOf(file.handle());
    const XmlEncoding encoding = ReadXmlDocument(
        std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), tree, state);
    return encoding == XmlEncoding::GuessedCp1250 ? XmlFileRead::GuessedCp1250 : XmlFileRead::Read;
}

void CtiXML(const QString& path, DataTree& tree, ReaderState& state, const XmlNotice& notice)
{
    if (ReadXmlFile(path, tree, state) == XmlFileRead::GuessedCp1250 && notice)
        notice(GuessedEncodingNotice(path));
}

} // namespace ketra::viewer
