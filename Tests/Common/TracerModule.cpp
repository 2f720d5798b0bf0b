// A stand-in for a deliverable: a shared library that links the common
// runtime and traces through it. Two copies are built, so that a test can load
// both into one process and see that each keeps its own tracer.
#include "Common/Tracer.h"

#define MODULE_EXPORT extern "C" __attribute__((visibility("default")))

MODULE_EXPORT HRESULT ModuleTraceInit(LPCWSTR name) { return CTracer::Init(name, TRACE_TO_FILE, u"UBRA"); }

MODULE_EXPORT HRESULT ModuleTraceWrite(LPCWSTR text)
{
    TraceLineT line{TRACE_TO_FILE | TRACE_SHORT, text, TRACE_LEVEL_INFO, 0, 0};
    return CTracer::Write(line);
}

MODULE_EXPORT HRESULT ModuleTraceUninit() { return CTracer::Uninit(u"UBRA"); }
