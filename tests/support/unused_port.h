// A loopback port for tests that need one where nothing listens.
#ifndef ZXTEST_UNUSED_PORT_H
#define ZXTEST_UNUSED_PORT_H

namespace zxtest {

// A port on 127.0.0.1 where nothing listens (bound, then released).
int unusedPort();

}  // namespace zxtest

#endif
