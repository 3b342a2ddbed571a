// Whether the running program is one of the build tree it was built in.
// Such a program takes that build's module and connectors before the
// installed ones, so that a build under test never runs the older files an
// install left behind; an installed program takes the installed ones, which
// it finds from its own directory by the relative paths the install uses
// (bin/ -> ../lib/zxsrv), wherever the install was put.
#ifndef ZXHOST_BUILD_TREE_H
#define ZXHOST_BUILD_TREE_H

#include <string>

namespace zxhost {

// Whether path names something below directory, both taken as absolute
// paths with their links resolved; the directory itself is not below it.
bool isWithin(const std::string& path, const std::string& directory);

// Whether the running program, or the shared library that holds the
// stand-in host when it is linked into one, lives in this build's tree.
// Found out once, at the first call.
bool runsFromBuildTree();

// The path reached by relative from the directory of program, lexically
// normal (no "." or ".." left); relative itself when it is absolute; "" when
// either is empty.
std::string besideProgram(const std::string& program, const std::string& relative);

// besideProgram for the running program (/proc/self/exe, links resolved).
std::string besideRunningProgram(const std::string& relative);

}  // namespace zxhost

#endif
