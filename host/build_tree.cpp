#include "host/build_tree.h"

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace zxhost {

namespace {

namespace fs = std::filesystem;

// The path made absolute, its links resolved as far as it exists, without a
// trailing separator; empty when it cannot be made so.
fs::path resolved(const fs::path& path) {
    std::error_code failed;
    fs::path absolute = fs::weakly_canonical(fs::absolute(path, failed), failed);
    if (failed) return {};
    if (absolute.has_relative_path() && !absolute.has_filename()) absolute = absolute.parent_path();
    return absolute;
}

std::string runningProgram() {
    std::error_code failed;
    fs::path program = fs::read_symlink("/proc/self/exe", failed);
    return failed ? std::string() : program.string();
}

// The file that holds this code: the program itself, or a shared library.
// Only an absolute name is taken: for the program, the loader may give the
// name it was started by, which says nothing once the directory changed.
std::string fileHoldingTheHost() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&runsFromBuildTree), &info) == 0 || info.dli_fname == nullptr) return {};
    std::string file = info.dli_fname;
    return file.starts_with('/') ? file : std::string();
}

}  // namespace

bool isWithin(const std::string& path, const std::string& directory) {
    if (path.empty() || directory.empty()) return false;
    fs::path inner = resolved(path);
    fs::path outer = resolved(directory);
    if (inner.empty() || outer.empty()) return false;
    auto [outerEnd, innerAt] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return outerEnd == outer.end() && innerAt != inner.end();
}

std::string besideProgram(const std::string& program, const std::string& relative) {
    if (program.empty() || relative.empty()) return {};
    fs::path path = (fs::path(program).parent_path() / relative).lexically_normal();
    if (path.has_relative_path() && !path.has_filename()) path = path.parent_path();
    return path.string();
}

std::string besideRunningProgram(const std::string& relative) { return besideProgram(runningProgram(), relative); }

bool runsFromBuildTree() {
#ifdef ZXSRV_BUILD_TREE
    static const bool fromBuildTree =
        isWithin(runningProgram(), ZXSRV_BUILD_TREE) || isWithin(fileHoldingTheHost(), ZXSRV_BUILD_TREE);
    return fromBuildTree;
#else
    return false;
#endif
}

}  // namespace zxhost
