#pragma once

// In a build with AddressSanitizer, the leak checker ignores what is allocated while an object of this class
// lives; elsewhere it does nothing. Only for the few places where a test makes the toolkit lose memory on
// purpose, such as an exception thrown through the toolkit's own frames to reach the last-resort handler at
// event dispatch (Qt does not release what those frames held).

#if defined(__SANITIZE_ADDRESS__)
#define TESSERA_COM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESSERA_COM_ASAN 1
#endif
#endif

#ifdef TESSERA_COM_ASAN
#include <sanitizer/lsan_interface.h>
#endif

class TSemRastreioDeVazamentos {
public:
#ifdef TESSERA_COM_ASAN
    TSemRastreioDeVazamentos() {
        __lsan_disable();
    }
    ~TSemRastreioDeVazamentos() {
        __lsan_enable();
    }
#else
    // Not trivial, so that a guard object is never an unused variable.
    TSemRastreioDeVazamentos() {}
    ~TSemRastreioDeVazamentos() {}
#endif
    TSemRastreioDeVazamentos(const TSemRastreioDeVazamentos&) = delete;
    TSemRastreioDeVazamentos& operator=(const TSemRastreioDeVazamentos&) = delete;
};
