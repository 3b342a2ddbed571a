// xpmlog, xpmrlog and xpslog: numbered messages and free lines.
#include <cstdarg>

#include "host/routines.h"

namespace zxhost {

namespace {

// The one text of xpmrlog, then nothing.
class SingleText final : public FormatValues {
public:
    explicit SingleText(const char* text) : text_(text) {}
    int64_t nextInteger() override { return 0; }
    // Gives the text once and null afterwards, which formatLog shows as "(null)". Since integers
    // read as 0, a format with "%s on port %d" shows the text and port 0.
    const char* nextText() override {
        const char* text = text_;
        text_ = nullptr;
        return text;
    }

private:
    const char* text_;
};

// The format picks the type of each argument read, so integers must be passed as 64-bit values, in
// the order of the directives. The list is read inside logNumbered, hence va_end only after it.
int32_t xpmlog(int32_t set, int32_t number, ...) {
    std::va_list arguments;
    va_start(arguments, number);
    ArgumentValues inserts(&arguments);
    Host::active().log().logNumbered(set, number, inserts);
    va_end(arguments);
    return 0;
}

// The first parameter is ignored.
int32_t xpmrlog(void*, int32_t set, int32_t number, const char* text) {
    SingleText insert(text);
    Host::active().log().logNumbered(set, number, insert);
    return 0;
}

int32_t xpslog(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    ArgumentValues values(&arguments);
    Host::active().log().logLine(format, values);
    va_end(arguments);
    return 0;
}

}  // namespace

// The routines look up Host::active() on each call, so they log to the host active then, not
// necessarily to the one given here.
void installMessageRoutines(Host& host) {
    installRoutine<XpmlogFunction>(host, serviceVector, xpmlogSlot, xpmlog);
    installRoutine<XpmrlogFunction>(host, serviceVector, xpmrlogSlot, xpmrlog);
    installRoutine<XpslogFunction>(host, serviceVector, xpslogSlot, xpslog);
}

}  // namespace zxhost
