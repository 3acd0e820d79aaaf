// The least a durable receive that stores attachments must do after the transfer,
// for the benchmark's tighter floor: for every message retrieved into a file of its
// own (by curl), the base64 text of its one attachment decoded into a file with a
// temporary name in the import directory, then one pass that makes all their data
// durable (syncfs), their final names, and a sync of the directory, so that a file
// under its final name is never partial, also across a power loss. Each message file
// is removed once read, before the sync, as a receive drops a message it has stored.
//
// Deliberately bare: no MIME parser, no name cleaning, no record of message ids, no
// text for a mail view; a plain table decoder; the whole message read at once. It
// knows the benchmark's messages: the attachment is the part headed by
// "Content-Transfer-Encoding: base64" with a `filename="..."`, ended by a line that
// starts with "--".
//
//   bench_mail_store MESSAGE_DIR IMPORT_DIR

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

std::string ReadFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st { };
    if (fd < 0 || ::fstat(fd, &st) != 0)
        Die(path);
    std::string data(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::read(fd, data.data() + done, data.size() - done);
        if (n <= 0)
            Die(path);
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return data;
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

struct Table {
    signed char value[256];
    Table()
    {
        std::memset(value, -1, sizeof value);
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            value[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    }
};
const Table Base64;

// Decodes the base64 characters of `text` (line ends and padding skipped) into `out`.
std::size_t Decode(std::string_view text, unsigned char* out)
{
    unsigned char* at = out;
    unsigned bits = 0;
    int count = 0;
    for (const char c : text) {
        const int v = Base64.value[static_cast<unsigned char>(c)];
        if (v < 0)
            continue;
        bits = (bits << 6) | static_cast<unsigned>(v);
        if (++count == 4) {
            *at++ = static_cast<unsigned char>(bits >> 16);
            *at++ = static_cast<unsigned char>(bits >> 8);
            *at++ = static_cast<unsigned char>(bits);
            bits = 0;
            count = 0;
        }
    }
    if (count == 2)
        *at++ = static_cast<unsigned char>(bits >> 4);
    else if (count == 3) {
        *at++ = static_cast<unsigned char>(bits >> 10);
        *at++ = static_cast<unsigned char>(bits >> 2);
    }
    return static_cast<std::size_t>(at - out);
}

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
    std::vector<unsigned char> buffer;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string path = messages + '/' + entry->d_name;
        const std::string message = ReadFile(path);
        // Handled: gone before the sync, as a receive drops a message it has stored.
        ::unlink(path.c_str());
        const std::string_view all = message;
        const std::size_t encoding = all.find("Content-Transfer-Encoding: base64");
        if (encoding == std::string_view::npos)
            continue;
        const std::size_t nameAt = all.find("filename=\"", encoding);
        const std::size_t nameEnd = all.find('"', nameAt + 10);
        std::size_t body = all.find("\n\n", encoding);
        const std::size_t crlfBody = all.find("\r\n\r\n", encoding);
        if (nameAt == std::string_view::npos || nameEnd == std::string_view::npos
            || (body == std::string_view::npos && crlfBody == std::string_view::npos))
            continue;
        body = crlfBody < body ? crlfBody + 4 : body + 2;
        std::size_t end = all.find("\n--", body - 1);
        if (end == std::string_view::npos)
            end = all.size();
        const std::string_view text = all.substr(body, end - body);
        buffer.resize(text.size() / 4 * 3 + 3);
        const std::size_t size = Decode(text, buffer.data());

        Stored s { import + ".store-" + entry->d_name + ".part",
            import + std::string(all.substr(nameAt + 10, nameEnd - nameAt - 10)) };
        const int fd = ::open(s.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0)
            Die(s.temporary);
        WriteFile(fd, buffer.data(), size, s.temporary);
        ::close(fd);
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
