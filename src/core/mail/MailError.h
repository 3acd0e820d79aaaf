#pragma once

#include <stdexcept>
#include <string>

namespace ketra::mail {

// A failure of the mail transport or of storing what it received: the error the
// session reports step by step, or lets pass to its caller (debug mode, file errors).
class MailError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace ketra::mail
