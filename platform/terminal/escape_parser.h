#pragma once

#include <QByteArrayView>
#include <array>
#include <cstdint>

// The DEC/ANSI escape-sequence state machine of a VT500-class terminal, over UTF-8:
// ground, escape, control sequences (entry, parameters, intermediates, ignore), OSC,
// DCS (entry, parameters, intermediates, passthrough, ignore) and SOS/PM/APC strings,
// with CAN and SUB aborting and C1 controls spelt in UTF-8 acting like their ESC forms.
// An unfinished sequence or character waits for the next feed, however the bytes are
// split. Strings (OSC, DCS, SOS, PM, APC) are read to their end and dropped: nothing of
// them is kept, so no input grows the parser's memory.
class EscapeParser {
public:
    // One control sequence: CSI, an optional private marker, parameters (each maybe
    // followed by ':' sub-parameters), intermediates and the final byte.
    struct ControlSequence {
        static constexpr int MaxParameters = 32; // more are counted as `truncated`, not kept
        static constexpr int MaxValue = 65535;   // larger values are read as this, as xterm does
        static constexpr int Missing = -1;
        char marker = 0; // '<', '=', '>' or '?', or 0
        std::array<char, 2> intermediates{};
        int intermediateCount = 0; // more than two leave the sequence ignored
        std::array<int, MaxParameters> values{};
        std::array<bool, MaxParameters> subParameter{}; // the value came after ':'
        int count = 0;
        bool truncated = false;
        bool hasSubParameters = false;
        char final = 0;

        int value(int index, int fallback) const
        {
            return index < count && values[size_t(index)] != Missing ? values[size_t(index)] : fallback;
        }
    };

    struct Escape {
        std::array<char, 2> intermediates{};
        int intermediateCount = 0;
        char final = 0;
    };

    class Handler {
    public:
        virtual ~Handler() = default;
        // A graphic character (U+FFFD for malformed UTF-8).
        virtual void print(char32_t character) = 0;
        // A C0 control other than NUL, ESC, CAN and SUB, or a C1 control (0x80-0x9F)
        // that opens no sequence.
        virtual void execute(char32_t control) = 0;
        virtual void escape(const Escape &escape) = 0;
        virtual void controlSequence(const ControlSequence &sequence) = 0;
        // Back in ground state with nothing to dispatch: a sequence cancelled or ignored,
        // or a string read to its end.
        virtual void ended() {}
    };

    enum class State {
        Ground, Escape, EscapeIntermediate,
        CsiEntry, CsiParam, CsiIntermediate, CsiIgnore,
        OscString,
        DcsEntry, DcsParam, DcsIntermediate, DcsPassthrough, DcsIgnore,
        SosPmApcString,
    };

    void feed(QByteArrayView bytes, Handler &handler);
    State state() const { return m_state; }
    // Nothing held: no unfinished sequence, string or UTF-8 character.
    bool idle() const { return m_state == State::Ground && m_utf8Length == 0; }

private:
    void decode(uchar byte, Handler &handler);
    void advance(char32_t c, Handler &handler);
    void enter(State state);
    void collect(char c);
    void parameterByte(char c);

    State m_state = State::Ground;
    // The UTF-8 character being read: how many bytes came and it needs, and the range its
    // next byte must fall in (tighter after some lead bytes: no overlong forms, no
    // surrogates, nothing past U+10FFFF).
    int m_utf8Length = 0;
    int m_utf8Needed = 0;
    uchar m_utf8Low = 0x80;
    uchar m_utf8High = 0xbf;
    char32_t m_utf8Value = 0;

    ControlSequence m_sequence;
    Escape m_escape;
    bool m_parameterStarted = false; // digits of the current parameter have come
};
