// The least a durable receive that stores attachments must do after the transfer,
// for the benchmark's tighter floor: for every message retrieved into a file of its
// own (by curl), the base64 text of its one attachment decoded into a file with a
// temporary name in the import directory, then one pass that makes all their data
// durable (syncfs), their final names, and a sync of the directory, so that a file
// under its final name is never partial, also across a power loss. Each message file
// is removed once read, before the sync, as a receive drops a message it has stored.
//
// Deliberately bare: no MIME parser, no name cleaning, no record of message ids, no
// text for a mail view; a plain table decoder; each message read in pieces of 1 MiB,
// so that its size does not matter. It
// knows the benchmark's messages: the attachment is the part headed by
// "Content-Transfer-Encoding: base64" with a `filename="..."`, ended by the first
// character that is neither of the alphabet nor a line end (the boundary's "-").
//
//   bench_mail_store MESSAGE_DIR IMPORT_DIR

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void Die(const std::string& what)
{
    std::fprintf(stderr, "bench_mail_store: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

// Up to `size` bytes of `fd`; fewer only at its end.
std::size_t Read(int fd, char* data, std::size_t size, const std::string& path)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, data + done, size - done);
        if (n < 0)
            Die(path);
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void WriteFile(int fd, const unsigned char* data, std::size_t size, const std::string& path)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0)
            Die(path);
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Each character's six bits already in their place of a quartet's 24, and the top
// bit set for a character outside the alphabet: a quartet is four lookups and ORs.
struct Table {
    std::int32_t value[256];
    std::uint32_t placed[4][256];
    Table()
    {
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int c = 0; c < 256; ++c) {
            value[c] = -1;
            for (auto& row : placed)
                row[c] = 0x80000000U;
        }
        for (int i = 0; i < 64; ++i) {
            const auto c = static_cast<unsigned char>(alphabet[i]);
            value[c] = i;
            for (int k = 0; k < 4; ++k)
                placed[k][c] = static_cast<std::uint32_t>(i) << (18 - 6 * k);
        }
    }
};
const Table Base64;

// Decodes base64 text piece by piece up to its first character that is neither of
// the alphabet nor a line end (the "-" of the boundary that follows it): whole
// quartets at a time where they stand, one character at a time around line ends and
// padding.
struct Decoder {
    unsigned bits = 0;
    int count = 0;
    bool ended = false;

    // Decodes `text` into `out` (room for size / 4 * 3 + 3); returns the bytes written.
    std::size_t Decode(const char* text, std::size_t size, unsigned char* out)
    {
        const auto* p = reinterpret_cast<const unsigned char*>(text);
        const auto* const stop = p + size;
        unsigned char* at = out;
        while (p < stop && !ended) {
            if (count == 0) {
                while (stop - p >= 4) {
                    const std::uint32_t v = Base64.placed[0][p[0]] | Base64.placed[1][p[1]]
                        | Base64.placed[2][p[2]] | Base64.placed[3][p[3]];
                    if (v & 0x80000000U)
                        break;
                    at[0] = static_cast<unsigned char>(v >> 16);
                    at[1] = static_cast<unsigned char>(v >> 8);
                    at[2] = static_cast<unsigned char>(v);
                    at += 3;
                    p += 4;
                }
                if (p == stop)
                    break;
            }
            const unsigned char ch = *p++;
            const int v = Base64.value[ch];
            if (v < 0) {
                ended = ch != '\r' && ch != '\n' && ch != '=';
                continue;
            }
            bits = (bits << 6) | static_cast<unsigned>(v);
            if (++count == 4) {
                *at++ = static_cast<unsigned char>(bits >> 16);
                *at++ = static_cast<unsigned char>(bits >> 8);
                *at++ = static_cast<unsigned char>(bits);
                bits = 0;
                count = 0;
            }
        }
        return static_cast<std::size_t>(at - out);
    }

    // The bytes of a last quartet cut short by its padding.
    std::size_t Finish(unsigned char* out) const
    {
        if (count == 2) {
            out[0] = static_cast<unsigned char>(bits >> 4);
            return 1;
        }
        if (count == 3) {
            out[0] = static_cast<unsigned char>(bits >> 10);
            out[1] = static_cast<unsigned char>(bits >> 2);
            return 2;
        }
        return 0;
    }
};

struct Stored {
    std::string temporary, final;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_mail_store MESSAGE_DIR IMPORT_DIR\n");
        return 2;
    }
    const std::string messages = argv[1];
    const std::string import = std::string(argv[2]) + '/';
    DIR* dir = ::opendir(messages.c_str());
    if (!dir)
        Die(messages);
    std::vector<Stored> stored;
    constexpr std::size_t Piece = 1024 * 1024;
    const auto in = std::make_unique_for_overwrite<char[]>(Piece);
    const auto out = std::make_unique_for_overwrite<unsigned char[]>(Piece / 4 * 3 + 3);
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string path = messages + '/' + entry->d_name;
        const int message = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (message < 0)
            Die(path);
        // Handled: gone before the sync, as a receive drops a message it has stored.
        ::unlink(path.c_str());
        // The attachment's headers lie in the first piece.
        std::size_t size = Read(message, in.get(), Piece, path);
        const std::string_view first(in.get(), size);
        const std::size_t encoding = first.find("Content-Transfer-Encoding: base64");
        const std::size_t nameAt = first.find("filename=\"", encoding);
        const std::size_t nameEnd = first.find('"', nameAt + 10);
        std::size_t body = first.find("\n\n", encoding);
        const std::size_t crlfBody = first.find("\r\n\r\n", encoding);
        if (encoding == std::string_view::npos || nameAt == std::string_view::npos
            || nameEnd == std::string_view::npos
            || (body == std::string_view::npos && crlfBody == std::string_view::npos)) {
            ::close(message);
            continue;
        }
        body = crlfBody < body ? crlfBody + 4 : body + 2;

        Stored s { import + ".store-" + entry->d_name + ".part",
            import + std::string(first.substr(nameAt + 10, nameEnd - nameAt - 10)) };
        const int fd = ::open(s.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0)
            Die(s.temporary);
        Decoder decoder;
        std::size_t from = body;
        while (size > from && !decoder.ended) {
            WriteFile(fd, out.get(), decoder.Decode(in.get() + from, size - from, out.get()), s.temporary);
            size = Read(message, in.get(), Piece, path);
            from = 0;
        }
        WriteFile(fd, out.get(), decoder.Finish(out.get()), s.temporary);
        ::close(fd);
        ::close(message);
        stored.push_back(std::move(s));
    }
    ::closedir(dir);

    // The data first, then the names, then the directory holding them.
    const int importFd = ::open(import.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (importFd < 0 || ::syncfs(importFd) != 0)
        Die(import);
    for (const Stored& s : stored) {
        if (::renameat2(AT_FDCWD, s.temporary.c_str(), AT_FDCWD, s.final.c_str(), RENAME_NOREPLACE) != 0)
            Die(s.final);
    }
    if (::fsync(importFd) != 0)
        Die(import);
    ::close(importFd);
    return 0;
}
