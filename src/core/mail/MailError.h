#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace ketra::mail {

// A failure of the mail transport or of storing what it received: the error the
// session reports step by step, or lets pass to its caller (debug mode, file errors).
//
// `Cause` is what a user is told beside the direction's own error line, in Czech
// ("Na disku není místo: /data/import"); empty where the text says nothing a user
// can act on. `OwnMessage` marks a failure that belongs to the message being read
// (its content, its name), not to the directory or the connection: that message is
// left on the server and the receive goes on with the next.
class MailError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    MailError(const std::string& what, std::string cause, bool ownMessage = false)
        : std::runtime_error(what)
        , cause_(std::move(cause))
        , ownMessage_(ownMessage)
    {
    }

    // A failure of the system's call with error `err` at `path` (may be empty,
    // then the caller names the place): its cause, and whether it ends the receive.
    static MailError OfSystem(const std::string& what, int err, const std::string& path);

    // The same failure with its cause naming `path`.
    MailError At(const std::string& path) const;

    const std::string& Cause() const { return cause_; }
    bool OwnMessage() const { return ownMessage_; }
    // The system's error number of a failure made by OfSystem, else 0.
    int SystemError() const { return systemError_; }

private:
    std::string cause_;
    bool ownMessage_ = false;
    int systemError_ = 0;
};

// The text a user is told for the system's error `err` at `path` (UTF-8, Czech;
// without a path when it is empty).
std::string DiskCause(int err, const std::string& path);
// Whether the system's error `err` ends the whole receive (a full, missing,
// read-only or forbidden directory; no descriptors or memory left), rather than
// only the message being stored.
bool EndsTheReceive(int err);

inline const std::string ConnectionCutCause = "Spojení se serverem bylo přerušeno.";
inline const std::string StoppedCause = "Příjem byl přerušen: program končí.";

} // namespace ketra::mail
