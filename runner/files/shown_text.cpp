/*
 * Escapes terminal control characters, either in one string or in everything sent to std::cout and
 * std::cerr. Both ways run each byte through ShownTextBuffer::State, which remembers an unfinished
 * UTF-8 sequence from one write to the next. The stream buffer gathers the result in piece_ and
 * passes it on to next_, and a flush also releases a byte that the state holds back.
 */
#include "runner/files/shown_text.h"

#include <iostream>

namespace runner {
namespace {

const char kHex[] = "0123456789abcdef";

bool isControl(unsigned char c) { return (c < 0x20 && c != '\n' && c != '\t') || c == 0x7F; }

std::string hexEscape(const char* prefix, unsigned char c) {
    return std::string(prefix) + kHex[c >> 4] + kHex[c & 15];
}

}  // namespace

void ShownTextBuffer::State::take(unsigned char c, std::string& out) {
    if (heldC2) {
        heldC2 = false;
        expect = 0;
        if (c >= 0x80 && c <= 0x9F) {
            out += hexEscape("\\u00", c);
            return;
        }
        out += char(0xC2);
        if (c >= 0x80 && c <= 0xBF) {
            out += char(c);
            return;
        }
    }
    if (expect > 0 && c >= 0x80 && c <= 0xBF) {
        --expect;
        out += char(c);
        return;
    }
    expect = 0;
    if (c == 0xC2) {
        heldC2 = true;
        return;
    }
    if (c >= 0xC3 && c <= 0xDF) expect = 1;
    else if (c >= 0xE0 && c <= 0xEF) expect = 2;
    else if (c >= 0xF0 && c <= 0xF4) expect = 3;
    // A control, or a byte 0x80 to 0x9F outside any sequence, which an 8-bit terminal takes for C1.
    if (isControl(c) || (c >= 0x80 && c <= 0x9F)) out += hexEscape("\\x", c);
    else out += char(c);
}

void ShownTextBuffer::State::end(std::string& out) {
    // The held lead goes out; a sequence cut here goes on with the next write.
    if (heldC2) {
        // Without this, a text that ends in 0xC2 would lose its last byte.
        out += char(0xC2);
        heldC2 = false;
        expect = 1;
    }
}

std::string shownText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    ShownTextBuffer::State state;
    for (char c : text) state.take(static_cast<unsigned char>(c), out);
    state.end(out);
    return out;
}

bool ShownTextBuffer::send(const std::string& text) {
    // An empty piece, as after a held lead, counts as sent.
    return next_->sputn(text.data(), std::streamsize(text.size())) == std::streamsize(text.size());
}

ShownTextBuffer::int_type ShownTextBuffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    piece_.clear();
    state_.take(static_cast<unsigned char>(traits_type::to_char_type(c)), piece_);
    return send(piece_) ? c : traits_type::eof();
}

std::streamsize ShownTextBuffer::xsputn(const char* s, std::streamsize n) {
    piece_.clear();
    for (std::streamsize i = 0; i < n; ++i) state_.take(static_cast<unsigned char>(s[i]), piece_);
    return send(piece_) ? n : 0;
}

int ShownTextBuffer::sync() {
    piece_.clear();
    state_.end(piece_);
    if (!send(piece_)) return -1;
    return next_->pubsync();
}

// out_ and err_ are built from the saved buffers, so outBefore_ and errBefore_ must stay declared
// before them.
ShownStandardStreams::ShownStandardStreams()
    : outBefore_(std::cout.rdbuf()), errBefore_(std::cerr.rdbuf()), out_(outBefore_), err_(errBefore_) {
    std::cout.rdbuf(&out_);
    std::cerr.rdbuf(&err_);
}

ShownStandardStreams::~ShownStandardStreams() {
    // Flushed while the escaping buffers are still installed, so that sync passes on a held byte.
    // The former buffers must be back before out_ and err_ are destroyed.
    std::cout.flush();
    std::cerr.flush();
    std::cout.rdbuf(outBefore_);
    std::cerr.rdbuf(errBefore_);
}

}  // namespace runner
