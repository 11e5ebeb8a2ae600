#pragma once
// QUON_ADDRESS_SANITIZER is 1 in code built with AddressSanitizer, else 0.
// GCC says so with __SANITIZE_ADDRESS__, Clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define QUON_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUON_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef QUON_ADDRESS_SANITIZER
#define QUON_ADDRESS_SANITIZER 0
#endif
