#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The network side of the mail session: implicit-TLS connections made by libcurl,
// with the certificate checks, time-outs and notifications the session relies on.
// Internal to src/core/mail.

namespace ketra::mail {

// Finite waits for every step; an expired wait fails the step it happens in.
struct MailTimeouts {
    // TCP connection, TLS handshake and the server's greeting.
    std::chrono::milliseconds connect { 30'000 };
    // Any one server reply, and any pause while a message travels.
    std::chrono::milliseconds reply { 120'000 };
    // A message or listing that comes slower than `slowBytes` in `slowTime` ends
    // (1 KiB/s over a minute): a server that drips keeps no receive open for ever.
    std::chrono::milliseconds slowTime { 60'000 };
    std::int64_t slowBytes = 60 * 1024;
};

// What a connection reports while it works. Called on the caller's thread,
// from inside the transfer.
class TransportEvents {
public:
    // A status text (connecting, connected, closing).
    virtual void OnStatus(const std::string& text) = 0;
    // A TLS handshake state, as the TLS library describes it (long form).
    virtual void OnTlsState(const std::string& state) = 0;
    // A message starts to travel / a piece of it has travelled.
    virtual void OnWorkBegin() = 0;
    virtual void OnWork() = 0;
    // One line for the protocol log: 'C' sent by us, 'S' from the server, 'I' library
    // information. Never called with the login exchange or a line holding a secret.
    virtual void OnProtocol(char direction, std::string_view line) = 0;

protected:
    ~TransportEvents() = default;
};

// Where and as whom to connect.
struct Endpoint {
    std::string host;
    int port = 0;
    std::string user;
    std::string password;
    MailTimeouts timeouts;
    // A PEM file whose certificates are trusted beside the system's roots; empty: none.
    std::string extraCaFile;
};

// One message for SmtpSend. `read` is first called when the server is ready for the
// data (after DATA); each call fills up to `size` bytes of the message (CRLF line
// ends) and returns how many, 0 at its end. It may throw, which fails the
// transmission.
struct SmtpMessage {
    std::string envelopeFrom;
    std::vector<std::string> envelopeTo;
    std::function<std::size_t(char* buffer, std::size_t size)> read;
};

// How far an SMTP submission got before it failed.
enum class SmtpStage {
    Connect, // TCP, TLS, greeting, EHLO / HELO
    Transmit, // authentication, envelope, data, final reply
    Close // QUIT after an accepted message
};

struct SmtpFailure {
    SmtpStage stage;
    std::string message;
    std::exception_ptr cause; // an error of `read`, when that was the cause
    bool loginRefused = false; // the server refused the account name or password
};

// Sends one message over SMTP with implicit TLS: greeting, EHLO (HELO when refused),
// AUTH LOGIN, MAIL FROM, RCPT TO, DATA, QUIT. Never without authenticating: a server
// that offers no AUTH LOGIN, or an endpoint without a user, fails at the Transmit
// stage before anything of the message is sent. Returns nothing on success; the failure and its stage
// otherwise. The connection is always closed on return.
std::unique_ptr<SmtpFailure> SmtpSend(
    const Endpoint& endpoint, const SmtpMessage& message, TransportEvents& events);

// A POP3 session with implicit TLS. libcurl makes the connection (TCP, TLS,
// greeting); the commands go over it one at a time. libcurl's own POP3 commands are
// not used after the greeting because it ends the session (QUIT) on any "-ERR", which
// would commit the deletions made so far and renumber the mailbox in mid-download.
class Pop3Session {
public:
    struct Reply {
        bool ok = false; // "+OK"
        std::string text; // after "+OK" / "-ERR" and one blank
    };

    Pop3Session(const Endpoint& endpoint, TransportEvents& events);
    ~Pop3Session(); // closes the connection without QUIT when still open
    Pop3Session(const Pop3Session&) = delete;
    Pop3Session& operator=(const Pop3Session&) = delete;

    // TCP, TLS and a greeting beginning with "+OK". Throws MailError.
    void Connect();
    // USER and PASS; false when the server refused either. Throws on transport errors.
    bool Login();
    // One command with a one-line reply. Throws MailError on transport errors.
    Reply Command(const std::string& line);
    // RETR n: the message, dot-stuffing undone and without the final ".", goes to `sink`
    // piece by piece. False when the server refused. Throws on transport errors and
    // passes on what `sink` throws.
    bool Retrieve(int number, const std::function<void(const char*, std::size_t)>& sink);
    // A command with a multi-line reply (UIDL, LIST, TOP): the reply's lines as they
    // came, dot-stuffing undone. Nothing when the server refused. Throws on transport
    // errors and on a reply longer than `most` bytes.
    std::optional<std::string> Listing(const std::string& command, std::size_t most = 64 * 1024 * 1024);
    // QUIT, then the connection is closed. Returns the reply.
    Reply Quit();
    // Closes the connection without QUIT.
    void Close();
    // The connection is open and between replies, so a command can still be sent.
    bool Usable() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace ketra::mail
