#include "mail/MailTransport.h"

#include "mail/MailError.h"
#include "mail/Pop3BodyDecoder.h"

#include "util/CurlHandle.h"
#include "util/Secret.h"
#include "util/StopRequest.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <QByteArray>
#include <QScopeGuard>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#include <sys/socket.h>
#endif

namespace ketra::mail {

namespace {

// Longest reply line accepted from a server; a longer one is a broken server.
constexpr std::size_t MaxReplyLine = 64 * 1024;

// Why a message was not sent although the server answered: the account is never
// left out, whatever the server offers.
const char* const NoLoginText = "Server nenabízí přihlášení AUTH LOGIN; bez přihlášení se data neodesílají.";
const char* const NoAccountText = "Není zadán účet pro přihlášení; bez přihlášení se data neodesílají.";

using util::CurlHandle;

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Frees the whole list from its head, so the owning pointer must hold the head and not a later
// node.
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Compares ASCII letters without regard to case; the casts to unsigned char are needed because
// std::tolower is undefined for negative values, which bytes above 127 can be.
bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i]))
            != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

// Drops all trailing CR and LF characters, so "+OK\r\n" becomes "+OK". The result is a view into
// the caller's buffer and is valid only as long as that is.
std::string_view TrimLineEnd(std::string_view line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    return line;
}

std::string Base64(const std::string& text)
{
    return QByteArray::fromStdString(text).toBase64().toStdString();
}

// State shared by libcurl's callbacks for one connection: the notifications, the
// filter that keeps the login exchange out of the protocol log, and what the SMTP
// dialogue showed (offered mechanisms, how far it got, the reply to QUIT).
struct Connection {
    TransportEvents& events;
    std::vector<std::string> secrets; // a line holding one is never logged
    std::vector<std::string> masked; // the account name, as it stands and in base64
    std::string extraCaFile;
    // True from an AUTH command until the first reply that is not a 334 challenge; meanwhile
    // neither side's lines nor library information are logged.
    bool inAuth = false;
    bool connected = false;
    std::string lastTlsState;

    // SMTP
    bool authLoginOffered = false;
    bool greeting = false; // EHLO or HELO sent, its reply not yet complete
    bool noLogin = false; // the greeting ended without AUTH LOGIN on offer
    bool lastReplyFinal = false; // the last reply line received ended its reply
    bool lastReplyPositive = false; // and its code was 2xx
    // Set by the first login command or MAIL FROM. SmtpAttempt reads it to tell a Connect failure
    // from a Transmit failure.
    bool transmitStarted = false;
    bool quitSent = false;
    // The first three characters of the first reply line after QUIT; empty means that no such
    // reply came.
    std::string quitReply;

    Connection(TransportEvents& ev, const Endpoint& ep)
        : events(ev)
        , extraCaFile(ep.extraCaFile)
    {
        // Empty values are left out because an empty string is found in any text: an empty secret
        // would suppress the entire log, and an empty mask would match at each position.
        if (!ep.password.empty()) {
            secrets.push_back(ep.password);
            secrets.push_back(Base64(ep.password));
        }
        if (!ep.user.empty()) {
            masked.push_back(ep.user);
            masked.push_back(Base64(ep.user));
        }
    }

    ~Connection()
    {
        // The password copies made in the constructor are wiped here, before the vector releases
        // their memory.
        for (std::string& s : secrets)
            util::WipeSecret(s);
    }
    // Not copyable: libcurl and the TLS context hold the address of this object, and a copy would
    // duplicate the secrets.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool HoldsSecret(std::string_view line) const
    {
        for (const std::string& s : secrets) {
            if (line.find(s) != std::string_view::npos)
                return true;
        }
        return false;
    }

    // Writes a line to the protocol log, the account name masked as "***"; a line
    // with the password is left out.
    void Log(char direction, std::string_view line) const
    {
        if (HoldsSecret(line))
            return;
        std::string out(line);
        for (const std::string& m : masked) {
            // The search resumes three characters on, past the "***" just inserted, so an account
            // name that itself contains asterisks cannot make the loop run forever.
            for (std::size_t at = out.find(m); at != std::string::npos; at = out.find(m, at + 3))
                out.replace(at, m.size(), "***");
        }
        events.OnProtocol(direction, out);
    }

    void Sent(std::string_view line)
    {
        if (StartsWithNoCase(line, "AUTH") || StartsWithNoCase(line, "USER ")
            || StartsWithNoCase(line, "PASS ") || StartsWithNoCase(line, "APOP ")) {
            inAuth = StartsWithNoCase(line, "AUTH");
            transmitStarted = true;
            return;
        }
        if (inAuth)
            return;
        if (StartsWithNoCase(line, "EHLO") || StartsWithNoCase(line, "HELO"))
            greeting = true;
        if (StartsWithNoCase(line, "MAIL FROM"))
            transmitStarted = true;
        if (StartsWithNoCase(line, "QUIT")) {
            quitSent = true;
            events.OnStatus("Odpojování.");
        }
        Log('C', line);
    }

    void Received(std::string_view line)
    {
        // "250-..." continues a reply, "250 ..." (or a bare code) ends it.
        lastReplyFinal = line.size() < 4 || line[3] != '-';
        lastReplyPositive = !line.empty() && line[0] == '2';
        if (inAuth) {
            // The exchange ends with the first reply that is not a challenge.
            if (!StartsWithNoCase(line, "334"))
                inAuth = false;
            return;
        }
        if (StartsWithNoCase(line, "250-AUTH") || StartsWithNoCase(line, "250 AUTH")) {
            std::string words(1, ' ');
            for (char c : line.substr(8))
                words += (c == '=' || c == '\t')
                    ? ' '
                    : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            words += ' ';
            if (words.find(" LOGIN ") != std::string::npos)
                authLoginOffered = true;
        }
        if (quitSent && quitReply.empty())
            quitReply = std::string(line.substr(0, 3));
        Log('S', line);
    }

    void TlsState(const char* state)
    {
        // The info callback can report the same state several times in a row; only a change is
        // passed on.
        if (!state || lastTlsState == state)
            return;
        lastTlsState = state;
        events.OnTlsState(lastTlsState);
    }

    void HandshakeDone()
    {
        // The handshake-done event can come more than once on a TLS 1.3 connection, so the flag
        // keeps the status to one report. It also decides later whether a disconnection is
        // reported.
        if (!connected) {
            connected = true;
            events.OnStatus("Připojeno.");
        }
    }
};

// Of the transfer library's own information, only the connection's facts go to the
// protocol log: the address, the TLS version and cipher, the certificate and its
// checks, and why a connection ended. Its internal trace would drown the dialogue.
bool WorthLogging(std::string_view line)
{
    static const char* const kept[]
        = { "Trying ", "Connected to ", "SSL connection using", "Server certificate",
              "subject:", "start date:", "expire date:", "subjectAltName", "issuer:", "SSL certificate",
              "certificate", "Closing connection", "Connection died", "Failed", "SSL_", "OpenSSL",
              "TLS alert", "Operation timed out", "Could not resolve", "Recv failure", "Send failure" };
    std::string_view text = line;
    while (!text.empty() && (text.front() == ' ' || text.front() == '*'))
        text.remove_prefix(1);
    if (text.empty())
        return false;
    // An entry must stand at the start of the text once leading blanks and asterisks are gone; a
    // match further inside the line does not count.
    for (const char* k : kept) {
        if (StartsWithNoCase(text, k))
            return true;
    }
    return false;
}

// Splits what libcurl hands over into lines and passes them on by direction. The data has a length
// but no terminating zero, and one call may hold several lines. Message contents come under other
// types and are dropped at the top, so they do not reach the log.
int DebugCallback(CURL*, curl_infotype type, char* data, size_t size, void* userp)
{
    auto* c = static_cast<Connection*>(userp);
    if (type != CURLINFO_TEXT && type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT)
        return 0;
    std::string_view all(data, size);
    while (!all.empty()) {
        std::size_t end = all.find('\n');
        std::string_view line
            = TrimLineEnd(all.substr(0, end == std::string_view::npos ? all.size() : end + 1));
        all.remove_prefix(end == std::string_view::npos ? all.size() : end + 1);
        if (type == CURLINFO_HEADER_OUT)
            c->Sent(line);
        else if (type == CURLINFO_HEADER_IN)
            c->Received(line);
        else if (!c->inAuth && WorthLogging(line))
            c->Log('I', line);
    }
    return 0;
}

// The slot number under which a TLS context stores its Connection. The static is initialised once,
// even with several threads, so all contexts use the same slot.
int ConnectionIndex()
{
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// OpenSSL passes no user pointer to this callback, so the Connection is fetched from the context
// where SslContextCallback stored it.
void TlsInfoCallback(const SSL* ssl, int where, int)
{
    auto* c = static_cast<Connection*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), ConnectionIndex()));
    if (!c)
        return;
    // `where` is a bit mask, so the end of a handshake passes both tests: its state text is
    // reported first, then the connected status.
    if (where & (SSL_CB_LOOP | SSL_CB_HANDSHAKE_START | SSL_CB_HANDSHAKE_DONE))
        c->TlsState(SSL_state_string_long(ssl));
    if (where & SSL_CB_HANDSHAKE_DONE)
        c->HandshakeDone();
}

// Runs for each new TLS connection: the handshake notifications, and the certificates
// of the extra CA file trusted next to the system's roots (libcurl has loaded those).
CURLcode SslContextCallback(CURL*, void* sslctx, void* userp)
{
    auto* ctx = static_cast<SSL_CTX*>(sslctx);
    auto* conn = static_cast<Connection*>(userp);
    SSL_CTX_set_ex_data(ctx, ConnectionIndex(), userp);
    SSL_CTX_set_info_callback(ctx, TlsInfoCallback);
    if (!conn->extraCaFile.empty()) {
        // A CA file that cannot be loaded fails the connection at once, rather than letting it go
        // on with the system's roots alone.
        if (X509_STORE_load_file(SSL_CTX_get_cert_store(ctx), conn->extraCaFile.c_str()) != 1)
            return CURLE_SSL_CACERT_BADFILE;
    }
    return CURLE_OK;
}

// For setting options only; the result of a transfer is examined by its caller, which also has the
// error buffer and the connection's flags.
void Check(CURLcode rc)
{
    if (rc != CURLE_OK)
        throw MailError(std::string("libcurl: ") + curl_easy_strerror(rc));
}

// The URL is assembled from its parts, so a host setting cannot smuggle in a path,
// credentials or another scheme.
UrlHandle MakeUrl(const char* scheme, const Endpoint& ep)
{
    UrlHandle url(curl_url());
    if (!url)
        throw MailError("libcurl: out of memory");
    const std::string port = std::to_string(ep.port);
    // libcurl validates each part as it is set, so a malformed host or a port out of range is
    // refused here, before any connection is tried.
    if (curl_url_set(url.get(), CURLUPART_SCHEME, scheme, 0) != CURLUE_OK
        || curl_url_set(url.get(), CURLUPART_HOST, ep.host.c_str(), 0) != CURLUE_OK
        || curl_url_set(url.get(), CURLUPART_PORT, port.c_str(), 0) != CURLUE_OK)
        throw MailError("Neplatná adresa serveru: " + ep.host + ":" + port);
    return url;
}

int StopCallback(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return util::StopRequested() ? 1 : 0;
}

CurlHandle MakeHandle(const Endpoint& ep, Connection& conn, CURLU* url, char* errorBuffer)
{
    util::CurlGlobalInit();
    CurlHandle h(curl_easy_init());
    if (!h)
        throw MailError("libcurl: out of memory");
    CURL* c = h.get();
    Check(curl_easy_setopt(c, CURLOPT_CURLU, url));
    Check(curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer));
    Check(curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L));
    // TLS: at least 1.2, the chain and the name always checked.
    Check(curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)));
    Check(curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L));
    Check(curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L));
    // The extra CA file is added to the store of each connection; a shared cached store
    // would carry it over to unrelated connections.
    Check(curl_easy_setopt(c, CURLOPT_CA_CACHE_TIMEOUT, 0L));
    Check(util::UseSystemRoots(c));
    Check(curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, SslContextCallback));
    Check(curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &conn));
    // Time-outs.
    Check(curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ep.timeouts.connect.count())));
    Check(curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT,
        static_cast<long>(std::max<long long>(1, ep.timeouts.reply.count() / 1000))));
    Check(curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L));
    Check(curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME,
        static_cast<long>(std::max<long long>(1, ep.timeouts.reply.count() / 1000))));
    // The dialogue, for the protocol log.
    Check(curl_easy_setopt(c, CURLOPT_VERBOSE, 1L));
    Check(curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, DebugCallback));
    Check(curl_easy_setopt(c, CURLOPT_DEBUGDATA, &conn));
    // A stop asked for by the system ends a connection or a transfer under way
    // (libcurl asks at least once a second): nothing it did not finish counts.
    Check(curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L));
    Check(curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, StopCallback));
    return h;
}

// Joins libcurl's general text for the code with the detail in the buffer, if there is one. POP3
// sends and receives pass null, as they use the general text alone.
std::string ErrorText(CURLcode rc, const char* errorBuffer)
{
    std::string text = curl_easy_strerror(rc);
    if (errorBuffer && *errorBuffer)
        text += std::string(": ") + errorBuffer;
    return text;
}

// Commands end at a line break, so a value holding one could add a command of its own to the
// dialogue.
bool HasLineBreak(const std::string& s)
{
    return s.find_first_of("\r\n") != std::string::npos;
}

// ---- SMTP

struct Upload {
    const SmtpMessage& message;
    TransportEvents& events;
    bool started = false;
    // Holds what `read` threw until the transfer is over, since an exception must not pass through
    // libcurl's C code.
    std::exception_ptr error;
};

// Called by libcurl when it wants more of the message. The first call reports the start of work, a
// call that yields data reports progress, and a return of 0 ends the message.
size_t ReadCallback(char* buffer, size_t size, size_t count, void* userp)
{
    auto* up = static_cast<Upload*>(userp);
    try {
        if (!up->started) {
            up->started = true;
            up->events.OnWorkBegin();
        }
        const size_t n = up->message.read(buffer, size * count);
        if (n > 0)
            up->events.OnWork();
        return n;
    } catch (...) {
        up->error = std::current_exception();
        return CURL_READFUNC_ABORT;
    }
}

// Every reply line of the SMTP dialogue. The greeting's last line decides: a server
// that offers no AUTH LOGIN (no AUTH at all, another mechanism only, or HELO) ends
// the connection there, before MAIL FROM, since libcurl would go on without
// authenticating.
size_t SmtpReplyCallback(char*, size_t size, size_t count, void* userp)
{
    auto* conn = static_cast<Connection*>(userp);
    // The debug callback has already seen this line (Received); what is needed here
    // is only whether it ended the greeting's reply.
    if (conn->greeting && conn->lastReplyFinal) {
        conn->greeting = false;
        if (conn->lastReplyPositive && !conn->authLoginOffered) {
            conn->noLogin = true;
            return 0;
        }
    }
    return size * count;
}

std::unique_ptr<SmtpFailure> SmtpAttempt(
    const Endpoint& ep, const SmtpMessage& message, TransportEvents& events)
{
    // Never an anonymous send: without an account there is nothing to log in with.
    if (ep.user.empty())
        return std::make_unique<SmtpFailure>(SmtpFailure { SmtpStage::Transmit, NoAccountText, {} });
    Connection conn(events, ep);
    UrlHandle url = MakeUrl("smtps", ep);
    char errorBuffer[CURL_ERROR_SIZE] = {};
    CurlHandle h = MakeHandle(ep, conn, url.get(), errorBuffer);
    CURL* c = h.get();

    for (const std::string& a : message.envelopeTo) {
        if (HasLineBreak(a))
            throw MailError("Neplatná adresa příjemce.");
    }
    if (HasLineBreak(message.envelopeFrom))
        throw MailError("Neplatná adresa odesílatele.");

    Slist rcpt;
    for (const std::string& a : message.envelopeTo) {
        curl_slist* next = curl_slist_append(rcpt.get(), a.c_str());
        if (!next)
            throw MailError("libcurl: out of memory");
        // The list's head, which stays the same once the list exists.
        if (!rcpt)
            rcpt.reset(next);
    }
    Upload up { message, events, false, {} };
    Check(curl_easy_setopt(c, CURLOPT_MAIL_FROM, message.envelopeFrom.c_str()));
    Check(curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get()));
    Check(curl_easy_setopt(c, CURLOPT_UPLOAD, 1L));
    Check(curl_easy_setopt(c, CURLOPT_READFUNCTION, ReadCallback));
    Check(curl_easy_setopt(c, CURLOPT_READDATA, &up));
    Check(curl_easy_setopt(c, CURLOPT_USERNAME, ep.user.c_str()));
    Check(curl_easy_setopt(c, CURLOPT_PASSWORD, ep.password.c_str()));
    Check(curl_easy_setopt(c, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN"));
    Check(curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, SmtpReplyCallback));
    Check(curl_easy_setopt(c, CURLOPT_HEADERDATA, &conn));
    // The connection ends with this transfer, so the QUIT and its reply pass through
    // this handle's callbacks.
    Check(curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L));

    events.OnStatus("Připojování k serveru " + ep.host + ", port " + std::to_string(ep.port) + ".");
    const CURLcode rc = curl_easy_perform(c);
    h.reset();
    if (conn.connected)
        events.OnStatus("Odpojeno.");

    if (rc != CURLE_OK) {
        if (up.error)
            return std::make_unique<SmtpFailure>(SmtpFailure { SmtpStage::Transmit, "", up.error });
        // Nothing of the account or the message was sent.
        if (conn.noLogin)
            return std::make_unique<SmtpFailure>(SmtpFailure { SmtpStage::Transmit, NoLoginText, {} });
        if (!conn.transmitStarted) {
            return std::make_unique<SmtpFailure>(
                SmtpFailure { SmtpStage::Connect, ErrorText(rc, errorBuffer), {} });
        }
        return std::make_unique<SmtpFailure>(
            SmtpFailure { SmtpStage::Transmit, ErrorText(rc, errorBuffer), {}, rc == CURLE_LOGIN_DENIED });
    }
    if (!conn.quitSent || conn.quitReply != "221") {
        std::string text = "QUIT: ";
        text += conn.quitReply.empty() ? std::string("bez odpovědi") : "odpověď " + conn.quitReply;
        return std::make_unique<SmtpFailure>(SmtpFailure { SmtpStage::Close, text, {} });
    }
    return nullptr;
}

} // namespace

std::unique_ptr<SmtpFailure> SmtpSend(
    const Endpoint& endpoint, const SmtpMessage& message, TransportEvents& events)
{
    try {
        return SmtpAttempt(endpoint, message, events);
    } catch (const MailError& e) {
        // A host or address that cannot even be put into a request: nothing was sent.
        return std::make_unique<SmtpFailure>(SmtpFailure { SmtpStage::Connect, e.what(), {} });
    }
}

// ---- POP3

struct Pop3Session::Impl {
    Endpoint ep;
    TransportEvents& events;
    Connection conn;
    UrlHandle url;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    CurlHandle handle;
    curl_socket_t socket = CURL_SOCKET_BAD;
    bool usable = false;
    std::string in; // received, not yet consumed
    std::size_t pos = 0; // first unconsumed byte of `in`
    // While a multi-line body comes: since when, and how much in that time.
    bool inBody = false;
    std::chrono::steady_clock::time_point slowFrom;
    std::int64_t slowCount = 0;

    Impl(const Endpoint& e, TransportEvents& ev)
        : ep(e)
        , events(ev)
        , conn(ev, e)
    {
    }

    // A failure of the open connection: the user is told it was cut, whatever
    // the detail in the protocol log.
    [[noreturn]] void Fail(const std::string& text, const std::string& cause = ConnectionCutCause)
    {
        usable = false;
        throw MailError(text, cause);
    }

    // Waits for the socket in short steps, so that a stop request ends the wait
    // within a moment, whichever thread the signal came to.
    void Wait(short what)
    {
        pollfd p {};
        p.fd = socket;
        p.events = what;
        const auto deadline = std::chrono::steady_clock::now() + ep.timeouts.reply;
        for (;;) {
            if (util::StopRequested())
                Fail("Příjem přerušen.", StoppedCause);
            CheckSpeed();
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                Fail("Server neodpověděl včas.", "Server neodpověděl včas.");
            const int ms = static_cast<int>(std::min<long long>(left.count(), 250));
#ifdef _WIN32
            const int rc = ::WSAPoll(&p, 1, ms);
            if (rc < 0)
                Fail("WSAPoll: chyba Winsock " + std::to_string(::WSAGetLastError()));
#else
            const int rc = ::poll(&p, 1, ms);
            if (rc < 0 && errno != EINTR)
                Fail(std::string("poll: ") + std::strerror(errno));
#endif
            if (rc > 0)
                return;
        }
    }

    // A body that comes slower than the floor ends, however steadily it drips.
    void CheckSpeed()
    {
        if (!inBody)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (now - slowFrom < ep.timeouts.slowTime)
            return;
        if (slowCount < ep.timeouts.slowBytes) {
            Fail("Přenos je příliš pomalý.",
                "Server posílá data příliš pomalu (" + std::to_string(slowCount) + " bajtů za "
                    + std::to_string(
                        std::chrono::duration_cast<std::chrono::seconds>(ep.timeouts.slowTime).count())
                    + " s).");
        }
        slowFrom = now;
        slowCount = 0;
    }

    // libcurl may take only part of the data, so the loop goes on from the first unsent byte and
    // waits for the socket when it cannot take more.
    void Send(const std::string& data)
    {
        std::size_t done = 0;
        while (done < data.size()) {
            size_t n = 0;
            const CURLcode rc = curl_easy_send(handle.get(), data.data() + done, data.size() - done, &n);
            if (rc == CURLE_AGAIN) {
                Wait(POLLOUT);
                continue;
            }
            if (rc != CURLE_OK)
                Fail(ErrorText(rc, nullptr));
            done += n;
        }
    }

    // Appends what the server sends next to `in`.
    void Fill()
    {
        if (pos > 0 && pos == in.size()) {
            in.clear();
            pos = 0;
        }
        char buffer[64 * 1024];
        for (;;) {
            size_t n = 0;
            const CURLcode rc = curl_easy_recv(handle.get(), buffer, sizeof buffer, &n);
            if (rc == CURLE_AGAIN) {
                Wait(POLLIN);
                continue;
            }
            if (rc != CURLE_OK)
                Fail(ErrorText(rc, nullptr));
            if (n == 0)
                Fail("Server ukončil spojení.");
            in.append(buffer, n);
            slowCount += static_cast<std::int64_t>(n);
            CheckSpeed();
            return;
        }
    }

    std::string ReadLine()
    {
        for (;;) {
            const std::size_t end = in.find('\n', pos);
            if (end != std::string::npos) {
                // Copied out of the buffer, as a later Fill may clear or move it. Bytes after the
                // line end stay for the next read.
                std::string line(TrimLineEnd(std::string_view(in).substr(pos, end + 1 - pos)));
                pos = end + 1;
                return line;
            }
            if (in.size() - pos > MaxReplyLine)
                Fail("Příliš dlouhá odpověď serveru.");
            Fill();
        }
    }

    // Sends one command and reads its one-line reply; "-ERR" is returned as a normal result, not
    // thrown. With `secret` set, neither the command nor the reply is logged.
    Reply Exchange(const std::string& line, bool secret)
    {
        if (!usable)
            throw MailError("Spojení se serverem není otevřené.");
        // Thrown without Fail: nothing has been sent yet, so the session stays usable.
        if (HasLineBreak(line))
            throw MailError("Neplatný příkaz.");
        if (!secret)
            conn.Log('C', line);
        usable = false; // until the whole reply has been read
        Send(line + "\r\n");
        const std::string reply = ReadLine();
        if (!secret)
            conn.Log('S', reply);
        Reply r;
        if (reply.rfind("+OK", 0) == 0)
            r.ok = true;
        else if (reply.rfind("-ERR", 0) != 0)
            Fail("Neočekávaná odpověď serveru.");
        // The text starts after the first blank: "+OK 2 320" gives "2 320", and a bare "+OK" gives
        // an empty text.
        const std::size_t blank = reply.find(' ');
        r.text = blank == std::string::npos ? std::string() : reply.substr(blank + 1);
        usable = true;
        return r;
    }

    // Reads a multi-line body up to its final "." line, undoing dot-stuffing; what
    // follows the end line stays in `in` for the next reply.
    void ReadBody(const std::function<void(const char*, std::size_t)>& sink, bool work)
    {
        inBody = true;
        slowFrom = std::chrono::steady_clock::now();
        slowCount = 0;
        const auto over = qScopeGuard([this] { inBody = false; });
        Pop3BodyDecoder decoder;
        std::string out;
        out.reserve(64 * 1024);
        for (;;) {
            if (pos == in.size())
                Fill();
            const Pop3BodyDecoder::Result r = decoder.Feed(std::string_view(in).substr(pos), out);
            pos += r.consumed;
            if (r.ended)
                break;
            if (out.size() >= 48 * 1024) {
                sink(out.data(), out.size());
                out.clear();
            }
            if (work)
                events.OnWork();
        }
        if (!out.empty())
            sink(out.data(), out.size());
    }

    void Disconnect()
    {
        usable = false;
        if (!handle)
            return;
        // Shutting the socket down first keeps libcurl's own farewell from waiting on a
        // server that has gone quiet.
        if (socket != CURL_SOCKET_BAD) {
#ifdef _WIN32
            ::shutdown(socket, SD_BOTH);
#else
            ::shutdown(socket, SHUT_RDWR);
#endif
        }
        handle.reset();
        socket = CURL_SOCKET_BAD;
        if (conn.connected)
            events.OnStatus("Odpojeno.");
    }
};

// Opens nothing yet; until Connect succeeds, commands are refused as not usable.
Pop3Session::Pop3Session(const Endpoint& endpoint, TransportEvents& events)
    : d(std::make_unique<Impl>(endpoint, events))
{
}

Pop3Session::~Pop3Session()
{
    d->Disconnect();
    // Wipes the endpoint's copy of the password; the copies held for the log filter are wiped by
    // the Connection's own destructor.
    util::WipeSecret(d->ep.password);
}

void Pop3Session::Connect()
{
    d->url = MakeUrl("pop3s", d->ep);
    d->handle = MakeHandle(d->ep, d->conn, d->url.get(), d->errorBuffer);
    // Makes curl_easy_perform stop once the connection stands and leave it open for curl_easy_send
    // and curl_easy_recv.
    Check(curl_easy_setopt(d->handle.get(), CURLOPT_CONNECT_ONLY, 1L));
    d->events.OnStatus("Připojování k serveru " + d->ep.host + ", port " + std::to_string(d->ep.port) + ".");
    const CURLcode rc = curl_easy_perform(d->handle.get());
    if (rc != CURLE_OK) {
        // The text is built before the handle is released and is then thrown as a MailError.
        const std::string text = ErrorText(rc, d->errorBuffer);
        d->Disconnect();
        throw MailError(text);
    }
    // The socket is needed for poll while sending and receiving, and for the shutdown in
    // Disconnect.
    curl_socket_t s = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(d->handle.get(), CURLINFO_ACTIVESOCKET, &s) != CURLE_OK || s == CURL_SOCKET_BAD) {
        d->Disconnect();
        throw MailError("Spojení se serverem se nepodařilo otevřít.");
    }
    d->socket = s;
    d->usable = true;
}

bool Pop3Session::Login()
{
    // Both values are checked before USER goes out, so a bad password does not leave a login half
    // done.
    if (HasLineBreak(d->ep.user) || HasLineBreak(d->ep.password))
        throw MailError("Neplatné přihlašovací údaje.");
    if (!d->Exchange("USER " + d->ep.user, true).ok)
        return false;
    return d->Exchange("PASS " + d->ep.password, true).ok;
}

Pop3Session::Reply Pop3Session::Command(const std::string& line)
{
    return d->Exchange(line, false);
}

// The usable flag is down while the body is read. If the sink or the transport throws, part of the
// message is still unread and would be taken for the next reply, so the session stays unusable.
bool Pop3Session::Retrieve(int number, const std::function<void(const char*, std::size_t)>& sink)
{
    const Reply r = d->Exchange("RETR " + std::to_string(number), false);
    if (!r.ok)
        return false;
    d->usable = false;
    d->events.OnWorkBegin();
    d->ReadBody(sink, true);
    d->usable = true;
    return true;
}

std::optional<std::string> Pop3Session::Listing(const std::string& command, std::size_t most)
{
    const Reply r = d->Exchange(command, false);
    if (!r.ok)
        return std::nullopt;
    d->usable = false;
    std::string all;
    d->ReadBody(
        [&all, most](const char* data, std::size_t size) {
            // A listing is a few dozen bytes a message; a larger one is a broken server.
            if (all.size() + size > most)
                throw MailError("Příliš dlouhá odpověď serveru.");
            all.append(data, size);
        },
        false);
    d->usable = true;
    return all;
}

Pop3Session::Reply Pop3Session::Quit()
{
    // If this throws, Disconnect is not reached here; Close or the destructor then ends the
    // connection.
    Reply r = d->Exchange("QUIT", false);
    d->Disconnect();
    return r;
}

void Pop3Session::Close()
{
    d->Disconnect();
}

bool Pop3Session::Usable() const
{
    return d->usable;
}

} // namespace ketra::mail
