/*
 * Turns bytes into handler calls in two stages: `decode` assembles UTF-8 characters, and `advance`
 * runs the state machine on them. Progress lives in the members, so both stages pick up where the
 * last byte left them. `enter` clears the collected data when an escape or control sequence opens,
 * `collect` and `parameterByte` fill it, and the final byte hands it to the handler. The parser is
 * back in ground state before a finished or cancelled sequence is reported.
 */
#include "platform/terminal/escape_parser.h"

#include <algorithm>

namespace {
constexpr char32_t kBel = 0x07;
constexpr char32_t kCan = 0x18;
constexpr char32_t kSub = 0x1a;
constexpr char32_t kEsc = 0x1b;
constexpr char32_t kDel = 0x7f;
constexpr char32_t kReplacement = 0xfffd;

// The states whose ASCII bytes, C0 controls and non-ASCII characters are dropped. The DCS header
// states belong here too, since nothing of that header is kept.
bool isStringState(EscapeParser::State state)
{
    using State = EscapeParser::State;
    return state == State::OscString || state == State::DcsEntry || state == State::DcsParam
           || state == State::DcsIntermediate || state == State::DcsPassthrough || state == State::DcsIgnore
           || state == State::SosPmApcString;
}
} // namespace

void EscapeParser::feed(QByteArrayView bytes, Handler &handler)
{
    for (const char byte : bytes)
        decode(uchar(byte), handler);
}

// UTF-8 with each malformed piece (the longest start of a valid sequence, else one
// byte) read as one U+FFFD, the way decoders agree on.
void EscapeParser::decode(uchar byte, Handler &handler)
{
    if (m_utf8Length > 0) {
        // Six more bits for each continuation byte: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        if (byte >= m_utf8Low && byte <= m_utf8High) {
            m_utf8Value = (m_utf8Value << 6) | (byte & 0x3f);
            ++m_utf8Length;
            // The tighter range holds for the second byte alone.
            m_utf8Low = 0x80;
            m_utf8High = 0xbf;
            if (m_utf8Length == m_utf8Needed) {
                m_utf8Length = 0;
                advance(m_utf8Value, handler);
            }
            return;
        }
        // The broken piece gives one U+FFFD, and the byte that broke it is then read afresh below:
        // E2 82 41 gives U+FFFD and 'A', so an ESC after a cut character still works.
        m_utf8Length = 0;
        advance(kReplacement, handler);
    }
    if (byte < 0x80) {
        advance(byte, handler);
        return;
    }
    m_utf8Low = 0x80;
    m_utf8High = 0xbf;
    if (byte >= 0xc2 && byte <= 0xdf) {
        m_utf8Needed = 2;
        m_utf8Value = byte & 0x1f;
    } else if (byte >= 0xe0 && byte <= 0xef) {
        m_utf8Needed = 3;
        m_utf8Value = byte & 0x0f;
        // A second byte out of range is refused at once, so the surrogate ED A0 80 gives three
        // U+FFFD, one for each byte.
        if (byte == 0xe0)
            m_utf8Low = 0xa0;
        else if (byte == 0xed)
            m_utf8High = 0x9f;
    } else if (byte >= 0xf0 && byte <= 0xf4) {
        m_utf8Needed = 4;
        m_utf8Value = byte & 0x07;
        if (byte == 0xf0)
            m_utf8Low = 0x90;
        else if (byte == 0xf4)
            m_utf8High = 0x8f;
    } else {
        // A stray continuation byte, or one that can start no valid character (C0, C1, F5 and up).
        // The length stays 0, so nothing is left waiting.
        advance(kReplacement, handler);
        return;
    }
    m_utf8Length = 1;
}

// For opening and leaving sequences; steps inside one set `m_state` directly. Entering ground
// clears nothing, which lets the dispatching code go there first and still pass on what was
// collected.
void EscapeParser::enter(State state)
{
    m_state = state;
    if (state == State::Escape) {
        m_escape = Escape{};
    } else if (state == State::CsiEntry) {
        m_sequence = ControlSequence{};
        m_parameterStarted = false;
    }
}

void EscapeParser::collect(char c)
{
    // The state tells which of the two records is being filled, so it must still belong to the
    // current sequence when this is called.
    const bool escape = m_state == State::Escape || m_state == State::EscapeIntermediate;
    int &count = escape ? m_escape.intermediateCount : m_sequence.intermediateCount;
    auto &into = escape ? m_escape.intermediates : m_sequence.intermediates;
    if (count < int(into.size()))
        into[size_t(count)] = c;
    // Counted past the two kept, so that such a sequence is known to be unknown.
    if (count < 3)
        ++count;
}

// A parameter is opened by the first byte and by each separator, then filled digit by digit:
// "1;;5" gives 1, Missing, 5, and a lone ";" gives two Missing.
void EscapeParser::parameterByte(char c)
{
    ControlSequence &s = m_sequence;
    auto startParameter = [&s](bool sub) {
        // `count` stays at the maximum, and the check before the digits keeps those of a dropped
        // parameter from running into the last one kept.
        if (s.count == ControlSequence::MaxParameters) {
            s.truncated = true;
            return;
        }
        s.values[size_t(s.count)] = ControlSequence::Missing;
        s.subParameter[size_t(s.count)] = sub;
        ++s.count;
    };
    if (!m_parameterStarted) {
        m_parameterStarted = true;
        startParameter(false);
    }
    if (c == ';' || c == ':') {
        if (c == ':')
            s.hasSubParameters = true;
        startParameter(c == ':');
        return;
    }
    if (s.truncated)
        return;
    int &value = s.values[size_t(s.count - 1)];
    // Clamping at each digit keeps the product far inside an int, however many digits come. A
    // written 0 becomes 0 and so stays distinct from Missing.
    value = std::min(ControlSequence::MaxValue, (value == ControlSequence::Missing ? 0 : value) * 10 + (c - '0'));
}

void EscapeParser::advance(char32_t c, Handler &handler)
{
    // Transitions from any state.
    if (c == kCan || c == kSub) {
        enter(State::Ground);
        handler.ended();
        return;
    }
    if (c == kEsc) {
        enter(State::Escape);
        return;
    }
    // Decoded characters, not raw bytes: C2 9B opens a control sequence, while a lone 9B has
    // already become U+FFFD. They act inside strings as well.
    if (c >= 0x80 && c < 0xa0) {
        switch (c) {
        case 0x90: enter(State::DcsEntry); return;
        case 0x98:
        case 0x9e:
        case 0x9f: enter(State::SosPmApcString); return;
        case 0x9b: enter(State::CsiEntry); return;
        case 0x9c: // ST
            enter(State::Ground);
            handler.ended();
            return;
        case 0x9d: enter(State::OscString); return;
        default:
            enter(State::Ground);
            handler.execute(c);
            return;
        }
    }
    // Must come before the state switch, where DEL would pass the `b >= 0x40` tests and count as a
    // final byte.
    if (c == 0 || c == kDel)
        return;

    // The state is left alone unless BEL ends an OSC string, so ESC [ 1 LF 2 H executes the line
    // feed and still reads the parameter 12.
    if (c < 0x20) {
        if (m_state == State::OscString && c == kBel) {
            enter(State::Ground);
            handler.ended();
        }
        else if (!isStringState(m_state))
            handler.execute(c); // inside an escape or control sequence, obeyed at once
        return;
    }
    if (c >= 0x80) {
        // A character where a sequence's ASCII bytes belong ends the sequence unread, as
        // in xterm; inside a string it is part of what is dropped.
        if (m_state == State::Ground) {
            handler.print(c);
        } else if (!isStringState(m_state)) {
            enter(State::Ground);
            handler.ended();
        }
        return;
    }

    // From here on c is 0x20 to 0x7E, so `b < 0x30` means an intermediate byte and `b >= 0x40` a
    // final one in control sequences.
    const char b = char(c);
    switch (m_state) {
    case State::Ground:
        handler.print(c);
        return;
    case State::Escape:
        if (b < 0x30) {
            collect(b);
            m_state = State::EscapeIntermediate;
            return;
        }
        switch (b) {
        case '[': enter(State::CsiEntry); return;
        case ']': enter(State::OscString); return;
        case 'P': enter(State::DcsEntry); return;
        case 'X':
        case '^':
        case '_': enter(State::SosPmApcString); return;
        default: break;
        }
        m_escape.final = b;
        enter(State::Ground);
        handler.escape(m_escape);
        return;
    case State::EscapeIntermediate:
        if (b < 0x30) {
            collect(b);
            return;
        }
        // ESC ( B ends here with '(' collected. The openers have no special meaning after an
        // intermediate, so ESC ( [ is an escape with the final '[' and opens no control sequence.
        m_escape.final = b;
        enter(State::Ground);
        handler.escape(m_escape);
        return;
    case State::CsiEntry:
        // A marker counts only as the first byte: ESC [ ? 25 h has the marker '?', but ESC [ 25 ?
        // h is ignored by the check further down.
        if (b >= 0x3c && b <= 0x3f) {
            m_sequence.marker = b;
            m_state = State::CsiParam;
            return;
        }
        [[fallthrough]];
    case State::CsiParam:
        if ((b >= '0' && b <= '9') || b == ';' || b == ':') {
            parameterByte(b);
            m_state = State::CsiParam;
            return;
        }
        if (b >= 0x3c && b <= 0x3f) {
            m_state = State::CsiIgnore;
            return;
        }
        [[fallthrough]];
    case State::CsiIntermediate:
        if (b < 0x30) {
            collect(b);
            m_state = State::CsiIntermediate;
            return;
        }
        // Reached only after an intermediate, as the parameter state has dealt with 0x30 to 0x3F
        // above. Parameters may not follow intermediates.
        if (b < 0x40) {
            m_state = State::CsiIgnore;
            return;
        }
        m_sequence.final = b;
        enter(State::Ground);
        // Passed by reference to the parser's own record, which the next control sequence to open
        // overwrites.
        handler.controlSequence(m_sequence);
        return;
    case State::CsiIgnore:
        // Reading on to the final byte keeps the rest of a bad sequence from being printed as
        // text.
        if (b >= 0x40) {
            enter(State::Ground);
            handler.ended();
        }
        return;
    case State::DcsEntry:
    case State::DcsParam:
    case State::DcsIntermediate:
        // The header is followed for the state alone, and its bytes are not stored. A byte from
        // 0x3C to 0x3F is accepted first in the header, but after a parameter it leads to
        // DcsIgnore.
        if (b >= 0x40)
            m_state = State::DcsPassthrough;
        else if (b < 0x30)
            m_state = State::DcsIntermediate;
        else if (m_state == State::DcsIntermediate || (b >= 0x3c && m_state == State::DcsParam))
            m_state = State::DcsIgnore;
        else
            m_state = State::DcsParam;
        return;
    // No printable byte ends these; the checks for CAN, SUB, ESC, C1 controls and BEL above do.
    case State::OscString:
    case State::DcsPassthrough:
    case State::DcsIgnore:
    case State::SosPmApcString:
        return;
    }
}
