/*
 * Turns the raw bytes of a release manifest into a Manifest, or into nothing at the first flaw.
 * ParseManifest walks the lines once and passes each known value to a strict check of its own, so
 * a returned Manifest has all five fields in valid form. It knows nothing of signatures; the
 * caller must verify the bytes first.
 */
#include "update/Manifest.h"

#include <QList>

#include <algorithm>
#include <utility>

namespace ketra::update {

namespace {

// The ranges are spelled out because QChar's own letter and digit tests also accept characters
// outside ASCII, such as "č".
bool IsVersionCharacter(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
        || (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || c == QLatin1Char('.') || c == QLatin1Char('_')
        || c == QLatin1Char('-');
}

// Plain decimal digits that fit a signed 64-bit number (18 digits always do).
std::optional<std::int64_t> Decimal(const QByteArray& text)
{
    // The limit on length comes before the arithmetic: the largest accepted value, eighteen nines,
    // is below the type's maximum of about 9.22e18, so the loop cannot overflow. A sign or a space
    // is refused as a non-digit.
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::optional<QByteArray> Sha256(const QByteArray& text)
{
    if (text.size() != 64)
        return std::nullopt;
    // Needed because QByteArray::fromHex skips invalid characters silently and would return a
    // shorter digest.
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return std::nullopt;
    }
    return QByteArray::fromHex(text);
}

} // namespace

bool IsVersionText(const QString& text)
{
    if (text.isEmpty() || text.size() > 32 || text == QLatin1String(".") || text == QLatin1String(".."))
        return false;
    return std::all_of(text.begin(), text.end(), IsVersionCharacter);
}

std::optional<Manifest> ParseManifest(const QByteArray& bytes)
{
    Manifest m;
    bool version = false, file = false, size = false, sha256 = false, sequence = false;
    // True the first time a flag is passed and false from then on, so a repeated name fails the
    // parse.
    const auto once = [](bool& seen) { return !std::exchange(seen, true); };
    QList<QByteArray> lines = bytes.split('\n');
    // "a=1\n" splits into "a=1" and an empty piece, which is dropped. Any further empty line stays
    // and is refused below for having no equals sign. Empty input leaves no lines and fails the
    // final check.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast(); // the last line's line feed
    for (QByteArray line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        const qsizetype equals = line.indexOf('=');
        // Refuses both a missing sign (-1) and an empty name (0). The split is at the first sign,
        // so a value may itself contain "=".
        if (equals <= 0)
            return std::nullopt;
        const QByteArray name = line.left(equals);
        const QByteArray value = line.mid(equals + 1);
        if (name == "version") {
            m.version = QString::fromUtf8(value);
            if (!once(version) || !IsVersionText(m.version))
                return std::nullopt;
        } else if (name == "file") {
            m.file = QString::fromUtf8(value);
            if (!once(file) || m.file.isEmpty())
                return std::nullopt;
        } else if (name == "size") {
            const auto n = Decimal(value);
            if (!once(size) || !n)
                return std::nullopt;
            m.size = *n;
        } else if (name == "sha256") {
            const auto digest = Sha256(value);
            if (!once(sha256) || !digest)
                return std::nullopt;
            m.sha256 = *digest;
        } else if (name == "sequence") {
            const auto n = Decimal(value);
            if (!once(sequence) || !n)
                return std::nullopt;
            m.sequence = *n;
        }
    }
    if (!(version && file && size && sha256 && sequence))
        return std::nullopt;
    return m;
}

} // namespace ketra::update
