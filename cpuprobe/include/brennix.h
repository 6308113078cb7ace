/* brennix.h -- interface of the CPU probe library libBrennix.so

   The library runs the processor's CPUID and RDTSC instructions for callers
   that cannot, and hands the results back through plain C functions. It
   keeps no state: every call executes CPUID afresh, so the calls are
   re-entrant and may come from any thread; the values describe the
   processor the calling thread happens to run on.

   Text is written into caller-owned buffers together with their size in
   bytes. A function writes at most size - 1 characters and a terminating
   NUL. A NULL buffer or a size below 1 is refused: nothing is written and
   the function returns 0.

   Callers load the library by absolute path with dlopen() and resolve each
   function with dlsym(); the Brennix...Fn typedefs give the signatures.
*/
#ifndef BRENNIX_H
#define BRENNIX_H

#include <stddef.h>
#include <stdint.h>

#if defined(BRENNIX_BUILDING)
#define BRENNIX_EXPORT __attribute__((visibility("default")))
#else
#define BRENNIX_EXPORT
#endif

#ifdef __cplusplus
#define BRENNIX_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#else
#define BRENNIX_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* The four result registers of one CPUID execution. */
typedef struct CpuidRegisters {
    uint32_t Eax;
    uint32_t Ebx;
    uint32_t Ecx;
    uint32_t Edx;
} CpuidRegisters;

BRENNIX_STATIC_ASSERT(sizeof(CpuidRegisters) == 16, "CpuidRegisters is four 32-bit words");
BRENNIX_STATIC_ASSERT(offsetof(CpuidRegisters, Eax) == 0, "CpuidRegisters.Eax");
BRENNIX_STATIC_ASSERT(offsetof(CpuidRegisters, Ebx) == 4, "CpuidRegisters.Ebx");
BRENNIX_STATIC_ASSERT(offsetof(CpuidRegisters, Ecx) == 8, "CpuidRegisters.Ecx");
BRENNIX_STATIC_ASSERT(offsetof(CpuidRegisters, Edx) == 12, "CpuidRegisters.Edx");

/* The processor signature from CPUID leaf 1, each bit group shifted down
   to bit 0. Family and Model are the base fields only: the extended family
   and model bits are not included. */
typedef struct CpuSignature {
    uint32_t Stepping;      /* EAX bits 0-3 */
    uint32_t Model;         /* EAX bits 4-7 */
    uint32_t Family;        /* EAX bits 8-11 */
    uint32_t ProcessorType; /* EAX bits 12-13 */
    uint32_t BrandIndexLow; /* EBX bits 0-3 */
    uint32_t FeatureFlags;  /* EDX: bit 4 time-stamp counter, 18 serial number, 23 MMX */
} CpuSignature;

BRENNIX_STATIC_ASSERT(sizeof(CpuSignature) == 24, "CpuSignature is six 32-bit words");
BRENNIX_STATIC_ASSERT(offsetof(CpuSignature, Stepping) == 0, "CpuSignature.Stepping");
BRENNIX_STATIC_ASSERT(offsetof(CpuSignature, Model) == 4, "CpuSignature.Model");
BRENNIX_STATIC_ASSERT(offsetof(CpuSignature, Family) == 8, "CpuSignature.Family");
BRENNIX_STATIC_ASSERT(offsetof(CpuSignature, ProcessorType) == 12, "CpuSignature.ProcessorType");
BRENNIX_STATIC_ASSERT(offsetof(CpuSignature, BrandIndexLow) == 16, "CpuSignature.BrandIndexLow");
BRENNIX_STATIC_ASSERT(offsetof(CpuSignature, FeatureFlags) == 20, "CpuSignature.FeatureFlags");

/* Returns 1 if the processor has the CPUID instruction (the ID flag of the
   flags register can be toggled), else 0. Builds for processors other than
   x86 always return 0. Only this function checks for CPUID: the others
   execute it unconditionally, so call this one first. */
BRENNIX_EXPORT int32_t CpuIDsupport(void);

/* Writes the 12-character vendor identification of CPUID leaf 0 (EBX, EDX,
   ECX as little-endian bytes, up to the first NUL) into buffer, truncated to
   size - 1 characters. Returns EAX of leaf 0, the highest standard leaf.
   Returns 0 and writes nothing if buffer is NULL or size < 1. */
BRENNIX_EXPORT int32_t VenderID(char* buffer, int32_t size);

/* Fills *signature from CPUID leaf 1. Returns 1, or 0 (nothing written) if
   signature is NULL. */
BRENNIX_EXPORT int32_t GetSignature(CpuSignature* signature);

/* Executes CPUID with EAX = leaf and ECX = 0 and stores EAX, EBX, ECX, EDX
   into *registers. Returns 0, or -1 (nothing written) if registers is
   NULL. */
BRENNIX_EXPORT int32_t CPUIDExecute(uint32_t leaf, CpuidRegisters* registers);

/* Writes the processor serial number as XXXX-XXXX-XXXX-XXXX-XXXX-XXXX
   (upper-case hexadecimal: the leaf-1 signature word, then leaf-3 EDX, then
   leaf-3 ECX, each as high and low 16 bits), truncated to size - 1
   characters. Returns the number of characters now in buffer (29 with a
   buffer of 30 bytes or more).
   Returns 0 and leaves buffer untouched if the processor has no serial
   number feature (leaf-1 EDX bit 18 clear), or if buffer is NULL or
   size < 1. Returns 0 with an empty text if the feature is present but the
   serial number is switched off (any of the three words is 0). */
BRENNIX_EXPORT int32_t SerialNumber(char* buffer, int32_t size);

/* Writes the processor brand string of CPUID leaves 0x80000002 to
   0x80000004 into buffer, truncated to size - 1 characters; each leaf's
   16 bytes contribute their text up to the first NUL, leading spaces kept.
   Returns EAX of leaf 0x80000000 (the highest extended leaf) if it is
   greater than 0x80000000, else 0. If the highest extended leaf is below
   0x80000004 the brand leaves do not exist and the text is empty.
   Returns 0 and writes nothing if buffer is NULL or size < 1. */
BRENNIX_EXPORT uint32_t BrandString(char* buffer, int32_t size);

/* Estimates the processor clock in kHz (time-stamp ticks per millisecond):
   sleeps for milliseconds and divides the time-stamp ticks by the elapsed
   milliseconds of the monotonic tick count (wrap-safe). Blocks the caller
   for about that long.
   Values below 0 sleep as 0.
   Returns 0 if the processor has no time-stamp counter, or if the tick
   count did not advance (a time shorter than its 1 ms resolution). */
BRENNIX_EXPORT int32_t GetCPUClock(int32_t milliseconds);

/* Estimates the processor clock in kHz precisely: raises the calling
   thread to real-time scheduling where it may (refusals are ignored),
   busy-waits at least milliseconds on CLOCK_MONOTONIC_RAW in calibrated
   stretches of about 10 ms, and divides the time-stamp ticks by the
   elapsed microseconds. The thread's scheduling policy, priority and nice
   value are restored before every return. Keeps one processor busy for the
   whole wait; values of 0 or below measure over the calibration run alone.
   Returns 0 if the processor has no time-stamp counter or the clock did not
   advance during calibration. */
BRENNIX_EXPORT int32_t GetCPUClockHi(int32_t milliseconds);

/* Signatures for dlsym(). */
typedef int32_t (*BrennixCpuIDsupportFn)(void);
typedef int32_t (*BrennixVenderIDFn)(char* buffer, int32_t size);
typedef int32_t (*BrennixGetSignatureFn)(CpuSignature* signature);
typedef int32_t (*BrennixCPUIDExecuteFn)(uint32_t leaf, CpuidRegisters* registers);
typedef int32_t (*BrennixSerialNumberFn)(char* buffer, int32_t size);
typedef uint32_t (*BrennixBrandStringFn)(char* buffer, int32_t size);
typedef int32_t (*BrennixGetCPUClockFn)(int32_t milliseconds);
typedef int32_t (*BrennixGetCPUClockHiFn)(int32_t milliseconds);

#ifdef __cplusplus
}
#endif

#endif /* BRENNIX_H */
