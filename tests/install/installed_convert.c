/* Converts an image to PNG through an installed libimgctl.so, bound by
   absolute path as the window binds it, and checks the library came from
   that folder.
   Usage: installed_convert <program folder> <input image> <output.png> */

#define _GNU_SOURCE /* dladdr */

#include "imgctl.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Looks up one exported function and ends the process with status 1, naming the symbol, if it is
   absent. */
static void* bindSymbol(void* library, const char* name) {
    void* symbol = dlsym(library, name);
    if (symbol == NULL) {
        fprintf(stderr, "%s: %s\n", name, dlerror());
        exit(1);
    }
    return symbol;
}

/* Exit status is 0 on success, 1 on any library failure and 2 on bad arguments. */
int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s <program folder> <input image> <output.png>\n", argv[0]);
        return 2;
    }
    char path[PATH_MAX];
    /* snprintf returns the length it wanted to write, so a value of at least the buffer size means
       the path was cut short. */
    if (snprintf(path, sizeof path, "%s/libimgctl.so", argv[1]) >= (int)sizeof path) {
        fprintf(stderr, "program folder path too long\n");
        return 2;
    }
    /* RTLD_NOW resolves every symbol at load, so a missing dependency fails here rather than at
       the first call. */
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    /* __typeof__ gives each pointer the exact prototype declared in imgctl.h. */
    __typeof__(ToDIB)* toDib = (__typeof__(ToDIB)*)bindSymbol(library, "ToDIB");
    __typeof__(DIBtoPNG)* toPng = (__typeof__(DIBtoPNG)*)bindSymbol(library, "DIBtoPNG");
    __typeof__(DeleteDIB)* deleteDib = (__typeof__(DeleteDIB)*)bindSymbol(library, "DeleteDIB");
    __typeof__(DIBLastError)* lastError =
        (__typeof__(DIBLastError)*)bindSymbol(library, "DIBLastError");

    Dl_info info;
    char loaded[PATH_MAX];
    char wanted[PATH_MAX];
    /* Both paths go through realpath before comparing, so links and relative parts cannot make one
       file look like two; a ToDIB found in another copy of the library fails. */
    if (dladdr((void*)toDib, &info) == 0 || realpath(info.dli_fname, loaded) == NULL ||
        realpath(path, wanted) == NULL || strcmp(loaded, wanted) != 0) {
        fprintf(stderr, "ToDIB does not come from %s\n", path);
        return 1;
    }

    const int32_t handle = toDib(argv[2]);
    if (handle == 0) {
        fprintf(stderr, "ToDIB: %s\n", lastError());
        return 1;
    }
    const int ok = toPng(argv[3], handle, 0) == 1;
    if (!ok) {
        fprintf(stderr, "DIBtoPNG: %s\n", lastError());
    }
    /* The handle is freed whether or not the export worked. */
    deleteDib(handle);
    return ok ? 0 : 1;
}
