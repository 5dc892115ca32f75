/*
 * Draws a one-line live display on standard error and lets whole lines print without colliding
 * with it. stage() and frames() record what to show and draw() paints it, while shown_ remembers
 * whether there is anything for erase() to wipe. Lines printed meanwhile go through line() or
 * errorLine(), which erase, write and redraw in that order. After finish() draw() does nothing, so
 * later lines still print but no bar returns.
 */
#include "runner/run/progress.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace runner {

std::string formatDuration(double seconds) {
    // The negated test also turns NaN into 0, which the cast below could not convert.
    if (!(seconds > 0)) seconds = 0;
    const long long total = static_cast<long long>(seconds);
    // 3723 seconds give h = 1, m = 62 % 60 = 2 and s = 3, so "1:02:03".
    const long long h = total / 3600, m = (total / 60) % 60, s = total % 60;
    char buffer[48];
    if (h > 0) std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", h, m, s);
    else std::snprintf(buffer, sizeof buffer, "%lld:%02lld", m, s);
    return buffer;
}

Progress::Progress(bool live) : live_(live), start_(std::chrono::steady_clock::now()) {}

Progress::~Progress() { finish(); }

bool Progress::stderrIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    const char* term = std::getenv("TERM");
    return ::isatty(STDERR_FILENO) != 0 && !(term && std::strcmp(term, "dumb") == 0);
#endif
}

double Progress::elapsedSeconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void Progress::stage(const std::string& what) {
    stage_ = what;
    // A negative count tells draw() to show the stage text instead of the bar.
    done_ = -1;
    draw();
}

void Progress::frames(long long done, long long total) {
    stage_.clear();
    done_ = done;
    total_ = total;
    // A terminal redrawn for every frame of a fast run only slows it: ten times a second
    // is enough, and the last frame always shows.
    const auto now = std::chrono::steady_clock::now();
    // With shown_ false the bar is drawn at once, however recent the last drawing.
    if (done < total && shown_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    draw();
}

void Progress::line(std::ostream& out, const std::string& text) {
    erase();
    out << text << '\n';
    out.flush();
    draw();
}

void Progress::errorLine(const std::string& text) {
    erase();
    std::cerr << text << '\n';
    std::cerr.flush();
    draw();
}

void Progress::finish() {
    erase();
    live_ = false;
}

void Progress::erase() {
    if (!shown_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
}

void Progress::draw() {
    if (!live_) return;
    lastDraw_ = std::chrono::steady_clock::now();
    const double elapsed = elapsedSeconds();
    std::string text = "tenvik-run " + formatDuration(elapsed) + " ";
    if (done_ < 0) {
        text += stage_ + " ...";
    } else {
        constexpr int kWidth = 30;
        // 50 of 200 frames give 0.25, so 7 of the 30 cells are filled (7.5 cut down). A total of 0
        // shows a full bar. done_ must not exceed total_, or the count of dots would go negative.
        const double share = total_ > 0 ? static_cast<double>(done_) / static_cast<double>(total_) : 1.0;
        const int filled = static_cast<int>(share * kWidth);
        text += "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(kWidth - filled), '.') +
                "] frame " + std::to_string(done_) + "/" + std::to_string(total_);
    }
    // Clearing to the line's end after the text removes the tail of a longer earlier one.
    std::fputs(("\r" + text + "\033[K").c_str(), stderr);
    std::fflush(stderr);
    shown_ = true;
}

}  // namespace runner
