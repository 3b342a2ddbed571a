// A fixture for the tests that run zxrun once per case as a child process:
// "zxrun run" over an input to an output file of its own, with the module of
// this build and the flags of the case.
#ifndef ZXTEST_TOOLS_ZXRUN_SERVICE_RUN_H
#define ZXTEST_TOOLS_ZXRUN_SERVICE_RUN_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/tools/temp_directory.h"

namespace zxtest {

class ZxrunServiceRun : public ::testing::Test {
protected:
    ProcessOutcome run(const std::string& service, const std::string& input, std::vector<std::string> extra) {
        std::vector<std::string> arguments = {"run",      "--service", service, "--input", input,
                                              "--output", output,      "--module", ZXRUN_MODULE};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return runProcess(ZXRUN_PROGRAM, arguments);
    }

    static bool contains(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }

    TempDirectory files;
    std::string output = files.path("out.csv");
};

}  // namespace zxtest

#endif
