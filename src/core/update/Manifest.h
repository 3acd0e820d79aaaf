#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

// The maker's word on one release, published beside its installer as
// "V/<installer>.manifest" and signed in "V/<installer>.manifest.sig". UTF-8 lines
// "name=value", each of these once (other names are left for later releases):
//
//   version=V            the release's version text
//   file=<installer>     the installer's file name
//   size=<bytes>         the installer's length
//   sha256=<64 hex>      its SHA-256
//   sequence=<decimal>   grows with every release the maker publishes
//
// A line ends with a line feed (a carriage return before it is dropped).
namespace ketra::update {

// Each of the two files is at most this long; a longer one is not one.
constexpr std::int64_t MaxManifestBytes = 4096;

struct Manifest {
    QString version;
    QString file;
    std::int64_t size = 0;
    QByteArray sha256; // the 32 raw bytes
    std::int64_t sequence = 0;
};

// The version texts a release may have: 1 to 32 characters of [0-9A-Za-z._-], and
// neither "." nor "..", since the text names a directory of the server. Anything
// else from a server is refused before it reaches a window, a log or a path.
bool IsVersionText(const QString& text);

// The manifest in `bytes`; nothing when a line is not "name=value", one of the
// five is missing, given twice or malformed (a version that is no version text,
// a number that is not plain decimal digits or does not fit, a digest that is
// not 64 hexadecimal digits).
std::optional<Manifest> ParseManifest(const QByteArray& bytes);

} // namespace ketra::update
