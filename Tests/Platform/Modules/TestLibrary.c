/* A small library for the module tests: it notes in the file named by
   MODULES_TESTLIB_LOG when its constructor, destructor and DllMain run, so a
   test sees whether loading ran its code. Plain C: no C++ statics that would
   keep the dynamic loader from unloading it. */
#include <stdio.h>
#include <stdlib.h>

static void Note(const char* what)
{
    const char* log = getenv("MODULES_TESTLIB_LOG");
    if (!log) return;
    FILE* file = fopen(log, "a");
    if (!file) return;
    fputs(what, file);
    fputc('\n', file);
    fclose(file);
}

__attribute__((constructor)) static void Loaded(void) { Note("constructor"); }
__attribute__((destructor)) static void Unloaded(void) { Note("destructor"); }

static void* instance;

int DllMain(void* module, unsigned reason, void* reserved)
{
    (void)reserved;
    if (reason == 1) {
        instance = module;
        Note("attach");
        return getenv("MODULES_TESTLIB_FAIL_ATTACH") ? 0 : 1;
    }
    if (reason == 0) Note("detach");
    return 1;
}

int ModulesTestAdd(int a, int b) { return a + b; }

void* ModulesTestInstance(void) { return instance; }
