/*
 * Runs a state machine whose state outlives each call, so an end line cut between two pieces
 * decodes as if it came whole. Only the first bytes of a line are examined singly; the rest is
 * copied in bulk.
 */
#include "mail/Pop3BodyDecoder.h"

namespace ketra::mail {

Pop3BodyDecoder::Result Pop3BodyDecoder::Feed(std::string_view piece, std::string& out)
{
    std::size_t i = 0;
    while (i < piece.size()) {
        switch (state_) {
        case State::Ended:
            return { i, true };
        case State::InLine: {
            // Most of a body is the inside of lines: copied a line at a time.
            const std::size_t lf = piece.find('\n', i);
            const std::size_t end = lf == std::string_view::npos ? piece.size() : lf + 1;
            out.append(piece.data() + i, end - i);
            i = end;
            if (lf != std::string_view::npos)
                state_ = State::LineStart;
            break;
        }
        case State::LineStart:
            if (piece[i] == '.') {
                ++i;
                state_ = State::AfterDot;
            } else {
                // The byte is not consumed: InLine copies it, so an empty line's LF still returns
                // the state to LineStart.
                state_ = State::InLine;
            }
            break;
        case State::AfterDot:
            if (piece[i] == '\n') {
                state_ = State::Ended;
                return { i + 1, true };
            }
            if (piece[i] == '\r') {
                ++i;
                state_ = State::AfterDotCr;
            } else {
                state_ = State::InLine; // the stuffed dot stays dropped
            }
            break;
        case State::AfterDotCr:
            if (piece[i] == '\n') {
                state_ = State::Ended;
                // Counts the LF too: for ".\r\n+OK" consumed is 3, leaving "+OK" to the caller.
                return { i + 1, true };
            }
            // The held CR was data after all; ".\rX" yields "\rX", with X copied by InLine.
            out += '\r';
            state_ = State::InLine;
            break;
        }
    }
    // Reached once the piece is used up; an empty piece after the end still reports ended.
    return { i, state_ == State::Ended };
}

} // namespace ketra::mail
