#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ketra::mail {

// Decodes the body of a POP3 multi-line reply as it arrives, in pieces of any size:
// a leading "." of a line is dropped (dot-stuffing undone: ".." becomes "."), and a
// line of a single "." ends the body. Line ends are kept as they came; CR LF and a
// lone LF both end a line. A ".", CR followed by anything but LF is no end: the dot
// is dropped and the CR kept.
//
// Pure: no input or output of its own, so every way the bytes can be cut into pieces
// is easy to try. One decoder per body.
class Pop3BodyDecoder {
public:
    struct Result {
        // Bytes of the piece that belonged to the body (its end line included); the
        // rest of the piece is the server's next reply.
        std::size_t consumed = 0;
        // The end line has been seen; further pieces are not looked at.
        bool ended = false;
    };

    // Appends the decoded bytes of `piece` to `out`. A "." (and a CR after it) at the
    // end of a piece is held back until the next piece tells what it is.
    Result Feed(std::string_view piece, std::string& out);

    bool Ended() const { return state_ == State::Ended; }

private:
    enum class State {
        LineStart, // at the first byte of a line
        InLine,
        AfterDot, // a line began with ".", not yet passed on
        AfterDotCr, // ... followed by CR
        Ended
    };
    State state_ = State::LineStart;
};

} // namespace ketra::mail
