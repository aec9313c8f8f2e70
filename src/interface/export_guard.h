// The one exception barrier shared by every export: Begin line, body, End line on every
// path, and no C++ exception ever reaches the host.
#pragma once

#include "QuorXmlLogger.h"
#include "binding/xml_runtime.h"
#include "trace/trace.h"

namespace qxl {

// ioFailureCode: what a file failure inside body means for this export.
template <class Body>
ResultCode GuardExport(const char* beginLine, const char* endLine, ResultCode ioFailureCode,
                       Body&& body) noexcept {
    trace::Trace(beginLine);
    ResultCode result;
    try {
        result = body();
    } catch (const binding::CLtException& e) {
        result = e.IsIoFailure() ? ioFailureCode : XL_ERR_INTERNAL;
    } catch (...) {
        result = XL_ERR_INTERNAL;
    }
    trace::Trace(endLine);
    return result;
}

template <class Body>
void GuardVoidExport(const char* beginLine, const char* endLine, Body&& body) noexcept {
    trace::Trace(beginLine);
    try {
        body();
    } catch (...) {
        // Nothing to report through: these exports return no code.
    }
    trace::Trace(endLine);
}

// A null text is the empty text.
inline const char* TextOrEmpty(const char* text) { return text ? text : ""; }

}  // namespace qxl
