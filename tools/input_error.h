// The error zxrun reports for what the user gave it.
#ifndef ZXRUN_INPUT_ERROR_H
#define ZXRUN_INPUT_ERROR_H

#include <stdexcept>

namespace zxrun {

// An error in what the user gave (a file, a schema, a flag's value); zxrun
// ends with exit status 2.
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace zxrun

#endif
