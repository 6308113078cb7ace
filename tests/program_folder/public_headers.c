/* Compiled as C: every public header of the program folder's libraries must
   stay usable from C, records and layout checks included. */
#include "brennix.h"
#include "daskoro.h"
#include "imgctl.h"
#include "unzip32.h"
#include "vexmur.h"
#include "wmaudsdk.h"
#include "zant.h"
#include "zip32j.h"

int kelvarroPublicHeadersCompileAsC(void);

int kelvarroPublicHeadersCompileAsC(void) {
    return 0;
}
