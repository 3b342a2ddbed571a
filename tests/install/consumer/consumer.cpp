// The public header included from C++, and an exported routine called;
// with the one the C file calls, what the module answered is printed.
#include <zxsrv.h>

#include <cstdio>

extern "C" int32_t supportedMajorVersion(void);

int main() {
    int32_t major = supportedMajorVersion();
    int32_t length = wzstlen("zxsrv");
    std::printf("supported major version %d, length of zxsrv %d\n", static_cast<int>(major), static_cast<int>(length));
    return major == 9 && length == 5 ? 0 : 1;
}
