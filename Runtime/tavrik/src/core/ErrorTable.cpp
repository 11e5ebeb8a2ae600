#include "core/ErrorTable.h"

#include "core/ApiThreadState.h"

#include <tavrik5_errors.h>

namespace quon::runtime {
namespace {

struct ErrorRow {
    int32_t code;
    const char* text;
};

#define TAVRIK5_ERROR_ROW(name, code, text) {code, text},
// Searched front to back; the first matching row wins, the null row ends it.
constexpr ErrorRow errorTable[] = {TAVRIK5_ERROR_TABLE(TAVRIK5_ERROR_ROW){0, nullptr}};
#undef TAVRIK5_ERROR_ROW

}  // namespace

const char* describeError(int32_t code)
{
    if (code == ZU_ERR_APPLET_EXCEPTION) {
        const char* text = apiThreadState().exceptionText;
        if (text[0] != '\0')
            return text;
    }
    for (const ErrorRow* row = errorTable; row->text; ++row)
        if (row->code == code)
            return row->text;
    return "Unknown error";
}

}  // namespace quon::runtime
