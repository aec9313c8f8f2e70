// The one exception barrier shared by every export: Begin line, body, End line on every
// path, and no C++ exception ever reaches the host.
#pragma once

#include "QuorXmlLogger.h"
#include "binding/xml_runtime.h"
#include "trace/trace.h"

#include <mutex>

namespace qxl {

// One call at a time, whatever thread it comes from. Hosts are asked to call from one
// thread, but one that does not must get correct results, not a corrupted heap.
inline std::mutex g_exportLock;

// ioFailureCode: what a file failure inside body means for this export.
template <class Body>
ResultCode GuardExport(const char* beginLine, const char* endLine, ResultCode ioFailureCode,
                       Body&& body) noexcept {
    std::lock_guard<std::mutex> lock(g_exportLock);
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
    std::lock_guard<std::mutex> lock(g_exportLock);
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
