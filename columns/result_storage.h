// A value returned by the service stored into an output record's buffer,
// in host form.
#ifndef ZXSRV_COLUMNS_RESULT_STORAGE_H
#define ZXSRV_COLUMNS_RESULT_STORAGE_H

#include "columns/columns.h"

namespace zxsrv {

// Text fields: the text blank-padded to hostLength; a longer text is cut at
// the last whole character that fits (characters of UTF-8 when
// utf8HostEncoding, else bytes). Numeric fields: the text read as a boolean,
// integer, real or datetime, stored as 8 bytes or in the column's shorter
// form. False when the text is null, does not read, does not fit or the
// field's type is not one the service defines.
bool storeResultValue(OutputColumn& column, const char* text, bool utf8HostEncoding) noexcept;

}  // namespace zxsrv

#endif
